// Netreply: lwIP over the Ethernet MAC and the LAN8742 PHY. Each falling edge
// on PI11 sends one UDP datagram to the echo service at 192.168.1.206 port 7;
// the datagram tells how many replies the service has sent back so far.
#pragma once

#include "stm32h7xx_hal.h"
#include "image_hooks.h"
