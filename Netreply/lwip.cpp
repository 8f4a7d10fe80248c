// Network bring-up and the polling pass. Everything here runs in the main
// loop's context, the only one that ever enters the stack.
#include "lwip.h"

#include "ethernetif.h"
#include "lwip/init.h"
#include "lwip/timeouts.h"
#include "netif/ethernet.h"
#include "stm32h7xx_hal.h"

extern "C" {

struct netif gnetif;
uint8_t IP_ADDRESS[4];
uint8_t NETMASK_ADDRESS[4];
uint8_t GATEWAY_ADDRESS[4];
ip4_addr_t ipaddr;
ip4_addr_t netmask;
ip4_addr_t gw;
uint32_t EthernetLinkTimer;

}  // extern "C"

namespace {

// Link changes need no action of their own: the link check has already
// started or stopped the MAC and taken the interface up or down.
void ethernet_link_status_updated(struct netif* netif)
{
    (void)netif;
}

}  // namespace

extern "C" {

void MX_LWIP_Init(void)
{
    IP_ADDRESS[0] = 192;
    IP_ADDRESS[1] = 168;
    IP_ADDRESS[2] = 1;
    IP_ADDRESS[3] = 110;
    NETMASK_ADDRESS[0] = 255;
    NETMASK_ADDRESS[1] = 255;
    NETMASK_ADDRESS[2] = 255;
    NETMASK_ADDRESS[3] = 0;
    GATEWAY_ADDRESS[0] = 192;
    GATEWAY_ADDRESS[1] = 168;
    GATEWAY_ADDRESS[2] = 1;
    GATEWAY_ADDRESS[3] = 1;

    lwip_init();

    IP4_ADDR(&ipaddr, IP_ADDRESS[0], IP_ADDRESS[1], IP_ADDRESS[2], IP_ADDRESS[3]);
    IP4_ADDR(&netmask, NETMASK_ADDRESS[0], NETMASK_ADDRESS[1], NETMASK_ADDRESS[2], NETMASK_ADDRESS[3]);
    IP4_ADDR(&gw, GATEWAY_ADDRESS[0], GATEWAY_ADDRESS[1], GATEWAY_ADDRESS[2], GATEWAY_ADDRESS[3]);

    // Sets up the MAC and the PHY; when the PHY already reports a link, the
    // interface comes back up and with its link flag set.
    (void)netif_add(&gnetif, &ipaddr, &netmask, &gw, NULL, ethernetif_init, ethernet_input);
    netif_set_default(&gnetif);
    if (netif_is_link_up(&gnetif)) {
        netif_set_up(&gnetif);
    } else {
        netif_set_down(&gnetif);
    }
    netif_set_link_callback(&gnetif, ethernet_link_status_updated);
}

void MX_LWIP_Process(void)
{
    ethernetif_input(&gnetif);
    sys_check_timeouts();
    // Unsigned difference: the period holds across the tick's wrap.
    if (HAL_GetTick() - EthernetLinkTimer >= 100U) {
        EthernetLinkTimer = HAL_GetTick();
        ethernet_link_check_state(&gnetif);
    }
}

}  // extern "C"
