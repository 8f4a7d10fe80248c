// The board's Ethernet interface for lwIP: the MAC through the platform's
// ETH driver, the LAN8742 PHY over MDIO, and the frame path between the
// stack and the MAC's DMA (no copy in either direction for ordinary frames).
#pragma once

#include <stdint.h>

#include "lan8742.h"
#include "lwip/err.h"
#include "lwip/netif.h"
#include "lwip/pbuf.h"
#include "stm32h7xx_hal.h"

// The length of each receive buffer the DMA is told: the slot's 1528 bytes
// rounded down to a multiple of 4, as the DMA requires.
#define ETH_RX_BUFFER_SIZE 1524U

#ifdef __cplusplus
extern "C" {
#endif

// In D2 SRAM3 at fixed addresses on the chip; the start-up neither copies
// nor clears them.
extern ETH_DMADescTypeDef DMARxDscrTab[ETH_RX_DESC_CNT];
extern ETH_DMADescTypeDef DMATxDscrTab[ETH_TX_DESC_CNT];
extern uint8_t Rx_Buff[ETH_RX_DESC_CNT][ETH_MAX_PACKET_SIZE];

extern ETH_HandleTypeDef heth;
extern ETH_TxPacketConfig TxConfig;
// The records that wrap received frames, taken in turn.
extern struct pbuf_custom rx_pbuf[ETH_RX_DESC_CNT];
extern uint32_t current_pbuf_idx;
extern lan8742_Object_t LAN8742;
extern lan8742_IOCtx_t LAN8742_IOCtx;

// netif_add's init hook: interface fields, MAC and PHY set-up, first link check.
err_t ethernetif_init(struct netif* netif);
// Hands at most one received frame to the stack.
void ethernetif_input(struct netif* netif);
// Follows the PHY's link: stops the MAC and takes the interface down when the
// link is lost, sets speed and duplex, starts the MAC and brings the
// interface up when a link appears.
void ethernet_link_check_state(struct netif* netif);

int32_t ETH_PHY_IO_Init(void);
int32_t ETH_PHY_IO_DeInit(void);
int32_t ETH_PHY_IO_WriteReg(uint32_t DevAddr, uint32_t RegAddr, uint32_t RegVal);
int32_t ETH_PHY_IO_ReadReg(uint32_t DevAddr, uint32_t RegAddr, uint32_t* pRegVal);
int32_t ETH_PHY_IO_GetTick(void);

#ifdef __cplusplus
}
#endif
