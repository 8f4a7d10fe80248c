// Ethernet interface glue: joins the MAC (platform ETH driver, RMII, four
// receive and four transmit DMA descriptors) and the LAN8742 PHY to lwIP.
//
// Reception is polled, one frame per call. A received frame reaches the stack
// in its DMA buffer, wrapped in one of the rx_pbuf records; transmission
// hands the stack's own pbufs to the DMA, which inserts checksums, pad and
// CRC. Two ownership rules keep the DMA and the stack off each other's
// memory:
//
// Receive: a receive buffer goes back to the DMA only once the stack has let
// go of the frame in it. Nearly every frame is released before the stack's
// input call returns, and its descriptor is re-armed right after that call.
// The stack keeps a frame beyond the call when it is an IPv4 fragment held
// for reassembly: fragments are therefore copied into pool pbufs (a full
// frame takes three) before they are handed over, and their DMA buffer is
// re-armed at once; the 4-record ring is then never waited on for a datagram
// still being reassembled. (A packet waiting for its peer's hardware address
// is held as a copy in the heap, see lwipopts.h.) Should the stack
// still hold a wrapped frame after the call all the same, its descriptor
// stays out of the DMA's hands and reception pauses until the free hook sees
// the frame released and re-arms it.
//
// Transmit: low_level_output waits, for at most ETH_TX_DONE_TIMEOUT ms, until
// the DMA has given back the frame's last descriptor, so the stack may free
// or reuse its pbufs as soon as the call returns (at 100 Mbit/s a full frame
// takes about 0.12 ms). A frame the DMA has not read by then is parked: it
// keeps a reference on its pbufs until its descriptor comes back.
#include "ethernetif.h"

#include <stdio.h>
#include <string.h>

#include "image_hooks.h"
#include "lwip/etharp.h"
#include "lwip/prot/ethernet.h"
#include "lwip/prot/ip4.h"
#include "lwip/sys.h"

static_assert(sizeof(ETH_DMADescTypeDef) == 24U, "descriptor layout the DMA walks with a two-word skip");

// How long a transmit may keep the DMA busy before its frame is parked.
#define ETH_TX_DONE_TIMEOUT 10U  // ms

// A broken call into the glue is reported in lwIP's assertion format. The
// location printed is fixed and names the check, not this file's current
// layout: the glue's path in the firmware's source tree and the check's line
// there, as the console has always shown it.
#define ETHERNETIF_SOURCE_PATH "../Src/ethernetif.cpp"
#define ETHERNETIF_ASSERT(message, assertion, line)                                                   \
    do {                                                                                              \
        if (!(assertion)) {                                                                           \
            printf("Assertion \"%s\" failed at line %d in %s\n", (message), (line), ETHERNETIF_SOURCE_PATH); \
        }                                                                                             \
    } while (0)

#define IFNAME0 's'
#define IFNAME1 't'

extern "C" {

__attribute__((section(".eth_rx_descriptors"))) ETH_DMADescTypeDef DMARxDscrTab[ETH_RX_DESC_CNT];
__attribute__((section(".eth_tx_descriptors"))) ETH_DMADescTypeDef DMATxDscrTab[ETH_TX_DESC_CNT];
__attribute__((section(".eth_rx_buffers"), aligned(4))) uint8_t Rx_Buff[ETH_RX_DESC_CNT][ETH_MAX_PACKET_SIZE];

static_assert(sizeof(DMARxDscrTab) == 96U && sizeof(DMATxDscrTab) == 96U, "four descriptors per ring");
static_assert(sizeof(Rx_Buff) == 6112U, "four 1528-byte receive buffers");

ETH_HandleTypeDef heth;
ETH_TxPacketConfig TxConfig;
struct pbuf_custom rx_pbuf[ETH_RX_DESC_CNT];
uint32_t current_pbuf_idx;
lan8742_Object_t LAN8742;
lan8742_IOCtx_t LAN8742_IOCtx = {ETH_PHY_IO_Init, ETH_PHY_IO_DeInit, ETH_PHY_IO_WriteReg, ETH_PHY_IO_ReadReg,
                                 ETH_PHY_IO_GetTick};

}  // extern "C"

namespace {

// Set when HAL_ETH_Init failed: the driver then never set up its descriptor
// lists, so nothing may go through them, and the MAC is never started.
bool eth_init_failed;

// The record wrapping the frame low_level_input returned last; null when
// that frame was a copy.
struct pbuf_custom* rx_wrapping;
// The record of a frame the stack kept beyond its input call: its
// descriptor is re-armed only when the free hook releases it.
struct pbuf_custom* rx_held_record;

// The pieces of the frame being queued; the driver reads the list only
// during its transmit call.
ETH_BufferTypeDef Txbuffer[ETH_TX_DESC_CNT];

// Frames the DMA had not read when low_level_output stopped waiting for them.
// Each owns at least one descriptor, so there are always fewer of them than
// descriptors.
struct ParkedFrame {
    struct pbuf* frame;
    const ETH_DMADescTypeDef* last;  // released by the DMA once it has read the frame
};
ParkedFrame tx_parked[ETH_TX_DESC_CNT];

bool dma_owns(const ETH_DMADescTypeDef* desc)
{
    return (desc->DESC3 & ETH_DMATXNDESCRF_OWN) != 0U;
}

// Drops the reference of every parked frame the DMA has finished with.
// Called from the receive poll, never from inside a transmit, which may run
// deep in the stack's layers.
void release_sent_frames()
{
    for (ParkedFrame& parked : tx_parked) {
        if (parked.frame != NULL && !dma_owns(parked.last)) {
            struct pbuf* frame = parked.frame;
            parked.frame = NULL;
            pbuf_free(frame);
        }
    }
}

// An IPv4 fragment: the stack keeps it until its datagram is complete.
bool is_ipv4_fragment(const uint8_t* frame, uint32_t length)
{
    if (length < SIZEOF_ETH_HDR + IP_HLEN) {
        return false;
    }
    const uint32_t type = (static_cast<uint32_t>(frame[12]) << 8) | frame[13];
    const uint8_t* ip = frame + SIZEOF_ETH_HDR;
    const uint32_t offset_field = (static_cast<uint32_t>(ip[6]) << 8) | ip[7];
    return type == ETHTYPE_IP && (offset_field & (IP_MF | IP_OFFMASK)) != 0U;
}

// A fragment that carries no data: its total length is no more than its
// header. It adds nothing to its datagram, and the stack would chain an
// empty piece into the reassembled one, which its ARP queue then takes for
// a queue of packets: an assertion report on the console when the reply to
// such a ping waits for the sender's hardware address.
bool is_empty_fragment(const uint8_t* frame)
{
    const uint8_t* ip = frame + SIZEOF_ETH_HDR;
    const uint32_t total = (static_cast<uint32_t>(ip[2]) << 8) | ip[3];
    return total <= (ip[0] & 0x0FU) * 4U;
}

// Where the stack hands a wrapped frame back.
void pbuf_free_custom(struct pbuf* p)
{
    if (p == NULL) {
        return;
    }
    p->flags = 0;
    p->next = NULL;
    p->ref = 0;
    p->payload = NULL;
    p->tot_len = 0;
    p->len = 0;
    if (rx_held_record != NULL && p == &rx_held_record->pbuf) {
        rx_held_record = NULL;
        // The stack may have written into the buffer (a reply built in
        // place): no dirty line of it may reach memory after the DMA has
        // written the next frame there.
        SCB_CleanInvalidateDCache();
        (void)HAL_ETH_BuildRxDescriptors(&heth);
    }
}

void low_level_init(struct netif* netif)
{
    HAL_StatusTypeDef hal_eth_init_status;
    // Kept after the set-up, so that the handle never points at a dead frame.
    static uint8_t MACAddr[6] = {0x00, 0x80, 0xE1, 0x00, 0x00, 0x00};

    heth.Instance = ETH;
    heth.Init.MACAddr = &MACAddr[0];
    heth.Init.MediaInterface = HAL_ETH_RMII_MODE;
    heth.Init.TxDesc = DMATxDscrTab;
    heth.Init.RxDesc = DMARxDscrTab;
    heth.Init.RxBuffLen = ETH_RX_BUFFER_SIZE;

    hal_eth_init_status = HAL_ETH_Init(&heth);
    eth_init_failed = hal_eth_init_status != HAL_OK;

    memset(&TxConfig, 0, sizeof(TxConfig));
    TxConfig.Attributes = ETH_TX_PACKETS_FEATURES_CSUM | ETH_TX_PACKETS_FEATURES_CRCPAD;
    TxConfig.ChecksumCtrl = ETH_CHECKSUM_IPHDR_PAYLOAD_INSERT_PHDR_CALC;
    TxConfig.CRCPadCtrl = ETH_CRC_PAD_INSERT;

    for (uint32_t idx = 0; idx < ETH_RX_DESC_CNT; ++idx) {
        if (!eth_init_failed) {
            (void)HAL_ETH_DescAssignMemory(&heth, idx, Rx_Buff[idx], NULL);
        }
        rx_pbuf[idx].custom_free_function = pbuf_free_custom;
    }

    netif->hwaddr_len = ETH_HWADDR_LEN;
    for (uint32_t i = 0; i < ETH_HWADDR_LEN; ++i) {
        netif->hwaddr[i] = heth.Init.MACAddr[i];
    }
    netif->mtu = 1500;
    netif->flags |= NETIF_FLAG_BROADCAST | NETIF_FLAG_ETHARP;

    // Results ignored: a PHY that does not answer simply never reports a link.
    (void)LAN8742_RegisterBusIO(&LAN8742, &LAN8742_IOCtx);
    (void)LAN8742_Init(&LAN8742);

    if (hal_eth_init_status == HAL_OK) {
        ethernet_link_check_state(netif);
    } else {
        Error_Handler();
    }
}

// The next received frame as a pbuf, or null when none is ready or the frame
// was dropped (a dropped frame's descriptors go straight back to the DMA).
// Kept out of line: its buffer list is gone from the stack before the frame
// travels up through the stack's layers.
[[gnu::noinline]] struct pbuf* low_level_input(struct netif* netif)
{
    (void)netif;
    struct pbuf* p = NULL;
    ETH_BufferTypeDef RxBuff[ETH_RX_DESC_CNT];
    uint32_t framelength = 0;

    rx_wrapping = NULL;
    if (rx_pbuf[current_pbuf_idx].pbuf.ref != 0U) {
        return NULL;  // the record is still with the stack: the frame waits in its buffer
    }
    if (HAL_ETH_IsRxDataAvailable(&heth) == 0U) {
        return NULL;
    }
    // No cached line of the buffer may hide what the DMA wrote.
    SCB_CleanInvalidateDCache();

    // A frame spread over several buffers fills one entry per descriptor.
    for (uint32_t i = 0; i < ETH_RX_DESC_CNT; ++i) {
        RxBuff[i].buffer = NULL;
        RxBuff[i].len = 0;
        RxBuff[i].next = i + 1U < ETH_RX_DESC_CNT ? &RxBuff[i + 1U] : NULL;
    }
    const bool found = HAL_ETH_GetRxDataBuffer(&heth, RxBuff) == HAL_OK;
    (void)HAL_ETH_GetRxDataLength(&heth, &framelength);

    if (found && framelength <= ETH_RX_BUFFER_SIZE) {
        if (is_ipv4_fragment(RxBuff[0].buffer, framelength)) {
            // The stack keeps fragments for reassembly: it gets a copy in its
            // own pool, and the DMA buffer goes back at once.
            if (!is_empty_fragment(RxBuff[0].buffer)) {
                p = pbuf_alloc(PBUF_RAW, static_cast<u16_t>(framelength), PBUF_POOL);
            }
            if (p != NULL) {
                (void)pbuf_take(p, RxBuff[0].buffer, static_cast<u16_t>(framelength));
                return p;
            }
        } else {
            struct pbuf_custom* record = &rx_pbuf[current_pbuf_idx];
            p = pbuf_alloced_custom(PBUF_RAW, static_cast<u16_t>(framelength), PBUF_POOL, record,
                                    RxBuff[0].buffer, static_cast<u16_t>(framelength));
            rx_wrapping = record;
            current_pbuf_idx = current_pbuf_idx < ETH_RX_DESC_CNT - 1U ? current_pbuf_idx + 1U : 0U;
            return p;
        }
    }
    // Longer than one buffer, a fragment without data, or no pool pbuf for a
    // fragment's copy: dropped.
    (void)HAL_ETH_BuildRxDescriptors(&heth);
    return NULL;
}

err_t low_level_output(struct netif* netif, struct pbuf* p)
{
    (void)netif;
    uint32_t i = 0;
    uint32_t framelen = 0;

    for (struct pbuf* q = p; q != NULL; q = q->next) {
        if (i >= ETH_TX_DESC_CNT) {
            return ERR_IF;  // two pieces per descriptor, four descriptors: nothing is queued
        }
        Txbuffer[i].buffer = static_cast<uint8_t*>(q->payload);
        Txbuffer[i].len = q->len;
        Txbuffer[i].next = NULL;
        if (i > 0U) {
            Txbuffer[i - 1U].next = &Txbuffer[i];
        }
        framelen += q->len;
        ++i;
    }
    if (eth_init_failed) {
        return ERR_IF;  // the driver has no descriptor lists
    }

    TxConfig.Length = framelen;
    TxConfig.TxBuffer = Txbuffer;
    // Everything the stack wrote into the frame must be in memory before the
    // DMA reads it.
    SCB_CleanInvalidateDCache();

    const uint32_t first = heth.TxDescList.CurTxDesc;
    (void)HAL_ETH_Transmit(&heth, &TxConfig, 0);
    const uint32_t next = heth.TxDescList.CurTxDesc;
    if (next == first) {
        // Refused (a descriptor still busy, parked frames included, or the
        // driver not ready): nothing queued.
        return ERR_IF;
    }

    // The frame uses one or two descriptors; the last one is handed back
    // once the DMA has read every buffer of the frame.
    const ETH_DMADescTypeDef* last = heth.TxDescList.TxDesc[(next + ETH_TX_DESC_CNT - 1U) % ETH_TX_DESC_CNT];
    const uint32_t start = HAL_GetTick();
    while (dma_owns(last)) {
        if (HAL_GetTick() - start >= ETH_TX_DONE_TIMEOUT) {
            for (ParkedFrame& parked : tx_parked) {
                if (parked.frame == NULL) {
                    pbuf_ref(p);
                    parked.frame = p;
                    parked.last = last;
                    break;
                }
            }
            break;
        }
    }
    return ERR_OK;
}

}  // namespace

extern "C" {

err_t ethernetif_init(struct netif* netif)
{
    ETHERNETIF_ASSERT("netif != NULL", (netif != NULL), 539);
    if (netif == NULL) {
        return ERR_ARG;  // nothing to set up
    }
    netif->output = etharp_output;
    netif->linkoutput = low_level_output;
    netif->name[0] = IFNAME0;
    netif->name[1] = IFNAME1;
    low_level_init(netif);
    return ERR_OK;
}

void ethernetif_input(struct netif* netif)
{
    release_sent_frames();
    if (eth_init_failed || rx_held_record != NULL) {
        return;  // no descriptor lists, or the DMA's next buffer is still with the stack
    }
    struct pbuf* p = low_level_input(netif);
    if (p == NULL) {
        return;
    }
    struct pbuf_custom* record = rx_wrapping;
    if (netif->input(p, netif) != ERR_OK) {
        pbuf_free(p);
    }
    if (record != NULL && record->pbuf.ref != 0U) {
        rx_held_record = record;  // the free hook re-arms
        return;
    }
    (void)HAL_ETH_BuildRxDescriptors(&heth);
}

void ethernet_link_check_state(struct netif* netif)
{
    ETH_MACConfigTypeDef MACConf;
    uint32_t PHYLinkState;
    uint32_t linkchanged = 0U;
    uint32_t speed = 0U;
    uint32_t duplex = 0U;

    if (eth_init_failed) {
        return;  // a MAC without descriptor lists is never started; the interface stays down
    }
    // Negative codes (read errors) compare above every link code once unsigned.
    PHYLinkState = static_cast<uint32_t>(LAN8742_GetLinkState(&LAN8742));

    if (netif_is_link_up(netif) && PHYLinkState <= static_cast<uint32_t>(LAN8742_STATUS_LINK_DOWN)) {
        (void)HAL_ETH_Stop(&heth);
        netif_set_down(netif);
        netif_set_link_down(netif);
    } else if (!netif_is_link_up(netif) && PHYLinkState > static_cast<uint32_t>(LAN8742_STATUS_LINK_DOWN)) {
        switch (PHYLinkState) {
        case LAN8742_STATUS_100MBITS_FULLDUPLEX:
            duplex = ETH_FULLDUPLEX_MODE;
            speed = ETH_SPEED_100M;
            linkchanged = 1U;
            break;
        case LAN8742_STATUS_100MBITS_HALFDUPLEX:
            duplex = ETH_HALFDUPLEX_MODE;
            speed = ETH_SPEED_100M;
            linkchanged = 1U;
            break;
        case LAN8742_STATUS_10MBITS_FULLDUPLEX:
            duplex = ETH_FULLDUPLEX_MODE;
            speed = ETH_SPEED_10M;
            linkchanged = 1U;
            break;
        case LAN8742_STATUS_10MBITS_HALFDUPLEX:
            duplex = ETH_HALFDUPLEX_MODE;
            speed = ETH_SPEED_10M;
            linkchanged = 1U;
            break;
        default:
            break;  // auto-negotiation not done, or a read error: a later check decides
        }
        if (linkchanged != 0U) {
            (void)HAL_ETH_GetMACConfig(&heth, &MACConf);
            MACConf.DuplexMode = duplex;
            MACConf.Speed = speed;
            (void)HAL_ETH_SetMACConfig(&heth, &MACConf);
            (void)HAL_ETH_Start(&heth);
            netif_set_up(netif);
            netif_set_link_up(netif);
        }
    }
}

void HAL_ETH_MspInit(ETH_HandleTypeDef* ethHandle)
{
    GPIO_InitTypeDef GPIO_InitStruct = {};
    if (ethHandle->Instance != ETH) {
        return;
    }
    __HAL_RCC_ETH1MAC_CLK_ENABLE();
    __HAL_RCC_ETH1TX_CLK_ENABLE();
    __HAL_RCC_ETH1RX_CLK_ENABLE();

    // RMII, alternate function 11. The port clocks are already on.
    GPIO_InitStruct.Mode = GPIO_MODE_AF_PP;
    GPIO_InitStruct.Pull = GPIO_NOPULL;
    GPIO_InitStruct.Alternate = 11;

    GPIO_InitStruct.Pin = GPIO_PIN_1;  // MDC
    GPIO_InitStruct.Speed = GPIO_SPEED_FREQ_LOW;
    HAL_GPIO_Init(GPIOC, &GPIO_InitStruct);

    GPIO_InitStruct.Speed = GPIO_SPEED_FREQ_VERY_HIGH;
    GPIO_InitStruct.Pin = GPIO_PIN_1 | GPIO_PIN_2 | GPIO_PIN_7;  // REF_CLK, MDIO, CRS_DV
    HAL_GPIO_Init(GPIOA, &GPIO_InitStruct);
    GPIO_InitStruct.Pin = GPIO_PIN_4 | GPIO_PIN_5;  // RXD0, RXD1
    HAL_GPIO_Init(GPIOC, &GPIO_InitStruct);
    GPIO_InitStruct.Pin = GPIO_PIN_11;  // TX_EN
    HAL_GPIO_Init(GPIOB, &GPIO_InitStruct);
    GPIO_InitStruct.Pin = GPIO_PIN_13 | GPIO_PIN_14;  // TXD0, TXD1
    HAL_GPIO_Init(GPIOG, &GPIO_InitStruct);

    // Installed, but no ETH interrupt source is ever enabled: reception is polled.
    HAL_NVIC_SetPriority(ETH_IRQn, 0, 0);
    HAL_NVIC_EnableIRQ(ETH_IRQn);
}

int32_t ETH_PHY_IO_Init(void)
{
    HAL_ETH_SetMDIOClockRange(&heth);
    return 0;
}

int32_t ETH_PHY_IO_DeInit(void)
{
    return 0;
}

int32_t ETH_PHY_IO_WriteReg(uint32_t DevAddr, uint32_t RegAddr, uint32_t RegVal)
{
    return HAL_ETH_WritePHYRegister(&heth, DevAddr, RegAddr, RegVal) != HAL_OK ? -1 : 0;
}

int32_t ETH_PHY_IO_ReadReg(uint32_t DevAddr, uint32_t RegAddr, uint32_t* pRegVal)
{
    return HAL_ETH_ReadPHYRegister(&heth, DevAddr, RegAddr, pRegVal) != HAL_OK ? -1 : 0;
}

int32_t ETH_PHY_IO_GetTick(void)
{
    return static_cast<int32_t>(HAL_GetTick());
}

u32_t sys_now(void)
{
    return HAL_GetTick();
}

}  // extern "C"
