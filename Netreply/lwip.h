// lwIP on the board's one Ethernet interface, without an operating system:
// brought up once, then polled from the main loop.
#pragma once

#include <stdint.h>

#include "lwip/ip4_addr.h"
#include "lwip/netif.h"

#ifdef __cplusplus
extern "C" {
#endif

extern struct netif gnetif;
extern uint8_t IP_ADDRESS[4];
extern uint8_t NETMASK_ADDRESS[4];
extern uint8_t GATEWAY_ADDRESS[4];
extern ip4_addr_t ipaddr;
extern ip4_addr_t netmask;
extern ip4_addr_t gw;
// HAL tick at which the main loop last ran the link check.
extern uint32_t EthernetLinkTimer;

// Static address 192.168.1.110/24, gateway 192.168.1.1; sets up the MAC and
// the PHY (with the PHY's 2 s start-up wait) and makes the first link check.
void MX_LWIP_Init(void);
// One pass of the main loop: at most one received frame, the stack's timers,
// and the link check when 100 ms have passed since the last one.
void MX_LWIP_Process(void);

#ifdef __cplusplus
}
#endif
