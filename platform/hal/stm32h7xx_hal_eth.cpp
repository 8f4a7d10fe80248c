// ETH: the MAC, its DMA and the descriptor rings, and MDIO access to the PHY.
//
// Sections: descriptor and address helpers, MAC configuration, set-up,
// reception, transmission, control, interrupt, MDIO.
//
// Both rings use the DMA's tail pointer: the DMA works on descriptors from
// its current one up to, not including, the tail, and stops when the two
// meet. So one descriptor of each ring is always kept out of the DMA's
// reach: the receive tail sits on the descriptor given back last, and a
// frame is only queued for transmission when the descriptor after it is
// free, since that descriptor becomes the tail.
//
// The handle's descriptor lists are filled only by a set-up that succeeded.
// Every call that works on the rings checks them first, so after a failed
// set-up nothing goes through a null list and the MAC never starts.
//
// A transaction that times out on MDIO is left running in the MAC: the busy
// bit stays set until the MAC ends it, and every call before then fails at
// once instead of overwriting the command of the transaction in flight.
#include "stm32h7xx_hal.h"

namespace {

// ---- Descriptors and addresses ---------------------------------------------------------

// The two driver words of each descriptor, skipped by the DMA. The skip is
// counted in 32-bit words here, which gives the 24-byte spacing of
// ETH_DMADescTypeDef; the virtual board's DMA counts it the same way. (If
// the chip's DMA counted 64-bit bus words, DSL would have to be 1.)
constexpr uint32_t kDescriptorSkipWords = 2U;
constexpr uint32_t kBurstBeats = 32U;
constexpr uint32_t kMaxSegmentSize = 536U;
constexpr uint32_t kMaxRxBuffLen = 0x3FFCU;  // largest multiple of 4 in the RBSZ field
// At most this many descriptors hold frames for the DMA at once: the one
// after them is the tail.
constexpr uint32_t kMaxTxDescPerFrame = ETH_TX_DESC_CNT - 1U;
constexpr uint32_t kUnsupportedTxFeatures =
    ETH_TX_PACKETS_FEATURES_VLANTAG | ETH_TX_PACKETS_FEATURES_INNERVLANTAG | ETH_TX_PACKETS_FEATURES_TSO;
constexpr uint32_t kDmaAbnormalEvents = ETH_DMACSR_TPS | ETH_DMACSR_RBU | ETH_DMACSR_RPS | ETH_DMACSR_RWT |
                                        ETH_DMACSR_ETI | ETH_DMACSR_FBE | ETH_DMACSR_CDE;

// The DMA takes 32-bit chip addresses; on the host every object handed to
// it lies below 4 GB.
uint32_t chip_address(const volatile void* p)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

uint8_t* buffer_at(uint32_t address)
{
    return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(address));
}

uint32_t rx_next(uint32_t index, uint32_t step = 1U) { return (index + step) % ETH_RX_DESC_CNT; }
uint32_t tx_next(uint32_t index, uint32_t step = 1U) { return (index + step) % ETH_TX_DESC_CNT; }

bool rx_ring_ready(const ETH_HandleTypeDef* heth)
{
    return heth != nullptr && heth->RxDescList.RxDesc[0] != nullptr;
}

bool tx_ring_ready(const ETH_HandleTypeDef* heth)
{
    return heth != nullptr && heth->TxDescList.TxDesc[0] != nullptr;
}

bool rings_ready(const ETH_HandleTypeDef* heth) { return rx_ring_ready(heth) && tx_ring_ready(heth); }

void forget_rings(ETH_HandleTypeDef* heth)
{
    heth->TxDescList = ETH_TxDescListTypeDef{};
    heth->RxDescList = ETH_RxDescListTypeDef{};
}

// Gives a receive descriptor its buffers again and hands it to the DMA. The
// addresses are written before the ownership bit, so the DMA never takes a
// descriptor whose buffers it cannot see yet.
void arm_rx(ETH_DMADescTypeDef* d, bool completion_interrupt)
{
    uint32_t desc3 = ETH_DMARXNDESCRF_BUF1V;
    d->DESC0 = d->BackupAddr0;
    d->DESC1 = 0U;
    d->DESC2 = d->BackupAddr1;
    if (d->BackupAddr1 != 0U) {
        desc3 |= ETH_DMARXNDESCRF_BUF2V;
    }
    if (completion_interrupt) {
        desc3 |= ETH_DMARXNDESCRF_IOC;
    }
    __DMB();
    d->DESC3 = desc3 | ETH_DMARXNDESCRF_OWN;
}

// Hands `count` released descriptors from `first` back to the DMA and moves
// the tail onto the last of them.
void rearm_rx_run(ETH_HandleTypeDef* heth, uint32_t first, uint32_t count, bool completion_interrupt)
{
    ETH_RxDescListTypeDef& list = heth->RxDescList;
    uint32_t index = first;
    uint32_t last = first;
    for (uint32_t n = 0U; n < count; ++n) {
        arm_rx(list.RxDesc[index], completion_interrupt);
        last = index;
        index = rx_next(index);
    }
    __DSB();
    heth->Instance->DMACRXDTPR = chip_address(list.RxDesc[last]);
}

// ---- MAC configuration -------------------------------------------------------------------

constexpr uint32_t kMaccrConfigBits =
    ETH_MACCR_SARC | ETH_MACCR_IPC | ETH_MACCR_IPG | ETH_MACCR_GPSLCE | ETH_MACCR_S2KP | ETH_MACCR_CST |
    ETH_MACCR_ACS | ETH_MACCR_WD | ETH_MACCR_JD | ETH_MACCR_JE | ETH_MACCR_FES | ETH_MACCR_DM | ETH_MACCR_LM |
    ETH_MACCR_ECRSFD | ETH_MACCR_DO | ETH_MACCR_DCRS | ETH_MACCR_DR | ETH_MACCR_BL | ETH_MACCR_DC |
    ETH_MACCR_PRELEN;

uint32_t bit_if(uint32_t on, uint32_t bit) { return on != 0U ? bit : 0U; }
uint32_t is_set(uint32_t reg, uint32_t bit) { return (reg & bit) != 0U ? ENABLE : DISABLE; }
uint32_t is_clear(uint32_t reg, uint32_t bit) { return (reg & bit) == 0U ? ENABLE : DISABLE; }

// The MAC as the set-up leaves it: 100 Mbit/s full duplex until the link
// says otherwise, checksums checked on receive and frames failing them
// dropped, CRC stripped from received frames, whole frames buffered both
// ways, and the source address of every frame sent set to MAC address 0.
ETH_MACConfigTypeDef default_mac_config()
{
    ETH_MACConfigTypeDef c{};
    c.SourceAddrControl = ETH_SOURCEADDRESS_REPLACE_ADDR0;
    c.ChecksumOffload = ENABLE;
    c.InterPacketGapVal = ETH_INTERPACKETGAP_96BIT;
    c.GiantPacketSizeLimitControl = DISABLE;
    c.Support2KPacket = DISABLE;
    c.CRCStripTypePacket = ENABLE;
    c.AutomaticPadCRCStrip = ENABLE;
    c.Watchdog = ENABLE;
    c.Jabber = ENABLE;
    c.JumboPacket = DISABLE;
    c.Speed = ETH_SPEED_100M;
    c.DuplexMode = ETH_FULLDUPLEX_MODE;
    c.LoopbackMode = DISABLE;
    c.CarrierSenseBeforeTransmit = DISABLE;
    c.ReceiveOwn = ENABLE;
    c.CarrierSenseDuringTransmit = ENABLE;
    c.RetryTransmission = ENABLE;
    c.BackOffLimit = ETH_BACKOFFLIMIT_10;
    c.DeferralCheck = DISABLE;
    c.PreambleLength = ETH_PREAMBLELENGTH_7;
    c.TransmitFlowControl = DISABLE;
    c.PauseTime = 0U;
    c.ReceiveFlowControl = DISABLE;
    c.UnicastPausePacketDetect = DISABLE;
    c.TransmitQueueMode = ETH_TRANSMITSTOREFORWARD;
    c.ReceiveQueueMode = ETH_RECEIVESTOREFORWARD;
    c.DropTCPIPChecksumErrorPacket = ENABLE;
    c.ForwardRxErrorPacket = DISABLE;
    c.ForwardRxUndersizedGoodPacket = DISABLE;
    return c;
}

void write_mac_config(ETH_TypeDef* eth, const ETH_MACConfigTypeDef& c)
{
    const uint32_t maccr =
        (c.SourceAddrControl & ETH_MACCR_SARC) | bit_if(c.ChecksumOffload, ETH_MACCR_IPC) |
        (c.InterPacketGapVal & ETH_MACCR_IPG) | bit_if(c.GiantPacketSizeLimitControl, ETH_MACCR_GPSLCE) |
        bit_if(c.Support2KPacket, ETH_MACCR_S2KP) | bit_if(c.CRCStripTypePacket, ETH_MACCR_CST) |
        bit_if(c.AutomaticPadCRCStrip, ETH_MACCR_ACS) | bit_if(!c.Watchdog, ETH_MACCR_WD) |
        bit_if(!c.Jabber, ETH_MACCR_JD) | bit_if(c.JumboPacket, ETH_MACCR_JE) | (c.Speed & ETH_MACCR_FES) |
        (c.DuplexMode & ETH_MACCR_DM) | bit_if(c.LoopbackMode, ETH_MACCR_LM) |
        bit_if(c.CarrierSenseBeforeTransmit, ETH_MACCR_ECRSFD) | bit_if(!c.ReceiveOwn, ETH_MACCR_DO) |
        bit_if(!c.CarrierSenseDuringTransmit, ETH_MACCR_DCRS) | bit_if(!c.RetryTransmission, ETH_MACCR_DR) |
        (c.BackOffLimit & ETH_MACCR_BL) | bit_if(c.DeferralCheck, ETH_MACCR_DC) |
        (c.PreambleLength & ETH_MACCR_PRELEN);
    MODIFY_REG(eth->MACCR, kMaccrConfigBits, maccr);

    MODIFY_REG(eth->MACQTXFCR, ETH_MACQTXFCR_PT | ETH_MACQTXFCR_TFE,
               ((c.PauseTime << ETH_MACQTXFCR_PT_Pos) & ETH_MACQTXFCR_PT) |
                   bit_if(c.TransmitFlowControl, ETH_MACQTXFCR_TFE));
    MODIFY_REG(eth->MACRXFCR, ETH_MACRXFCR_RFE | ETH_MACRXFCR_UP,
               bit_if(c.ReceiveFlowControl, ETH_MACRXFCR_RFE) | bit_if(c.UnicastPausePacketDetect, ETH_MACRXFCR_UP));

    // FTQ is left 0 in what is written back: a flush still running must not
    // be started again.
    const uint32_t txq = eth->MTLTXQOMR & ~(ETH_MTLTXQOMR_FTQ | ETH_MTLTXQOMR_TSF | ETH_MTLTXQOMR_TTC);
    eth->MTLTXQOMR = txq | (c.TransmitQueueMode & (ETH_MTLTXQOMR_TSF | ETH_MTLTXQOMR_TTC));
    MODIFY_REG(eth->MTLRXQOMR,
               ETH_MTLRXQOMR_RSF | ETH_MTLRXQOMR_RTC | ETH_MTLRXQOMR_DIS_TCP_EF | ETH_MTLRXQOMR_FEP |
                   ETH_MTLRXQOMR_FUP,
               (c.ReceiveQueueMode & (ETH_MTLRXQOMR_RSF | ETH_MTLRXQOMR_RTC)) |
                   bit_if(!c.DropTCPIPChecksumErrorPacket, ETH_MTLRXQOMR_DIS_TCP_EF) |
                   bit_if(c.ForwardRxErrorPacket, ETH_MTLRXQOMR_FEP) |
                   bit_if(c.ForwardRxUndersizedGoodPacket, ETH_MTLRXQOMR_FUP));
}

void read_mac_config(ETH_TypeDef* eth, ETH_MACConfigTypeDef& c)
{
    const uint32_t maccr = eth->MACCR;
    c.SourceAddrControl = maccr & ETH_MACCR_SARC;
    c.ChecksumOffload = is_set(maccr, ETH_MACCR_IPC);
    c.InterPacketGapVal = maccr & ETH_MACCR_IPG;
    c.GiantPacketSizeLimitControl = is_set(maccr, ETH_MACCR_GPSLCE);
    c.Support2KPacket = is_set(maccr, ETH_MACCR_S2KP);
    c.CRCStripTypePacket = is_set(maccr, ETH_MACCR_CST);
    c.AutomaticPadCRCStrip = is_set(maccr, ETH_MACCR_ACS);
    c.Watchdog = is_clear(maccr, ETH_MACCR_WD);
    c.Jabber = is_clear(maccr, ETH_MACCR_JD);
    c.JumboPacket = is_set(maccr, ETH_MACCR_JE);
    c.Speed = maccr & ETH_MACCR_FES;
    c.DuplexMode = maccr & ETH_MACCR_DM;
    c.LoopbackMode = is_set(maccr, ETH_MACCR_LM);
    c.CarrierSenseBeforeTransmit = is_set(maccr, ETH_MACCR_ECRSFD);
    c.ReceiveOwn = is_clear(maccr, ETH_MACCR_DO);
    c.CarrierSenseDuringTransmit = is_clear(maccr, ETH_MACCR_DCRS);
    c.RetryTransmission = is_clear(maccr, ETH_MACCR_DR);
    c.BackOffLimit = maccr & ETH_MACCR_BL;
    c.DeferralCheck = is_set(maccr, ETH_MACCR_DC);
    c.PreambleLength = maccr & ETH_MACCR_PRELEN;

    const uint32_t txfc = eth->MACQTXFCR;
    c.TransmitFlowControl = is_set(txfc, ETH_MACQTXFCR_TFE);
    c.PauseTime = (txfc & ETH_MACQTXFCR_PT) >> ETH_MACQTXFCR_PT_Pos;
    const uint32_t rxfc = eth->MACRXFCR;
    c.ReceiveFlowControl = is_set(rxfc, ETH_MACRXFCR_RFE);
    c.UnicastPausePacketDetect = is_set(rxfc, ETH_MACRXFCR_UP);

    c.TransmitQueueMode = eth->MTLTXQOMR & (ETH_MTLTXQOMR_TSF | ETH_MTLTXQOMR_TTC);
    const uint32_t rxq = eth->MTLRXQOMR;
    c.ReceiveQueueMode = rxq & (ETH_MTLRXQOMR_RSF | ETH_MTLRXQOMR_RTC);
    c.DropTCPIPChecksumErrorPacket = is_clear(rxq, ETH_MTLRXQOMR_DIS_TCP_EF);
    c.ForwardRxErrorPacket = is_set(rxq, ETH_MTLRXQOMR_FEP);
    c.ForwardRxUndersizedGoodPacket = is_set(rxq, ETH_MTLRXQOMR_FUP);
}

// ---- Set-up steps ------------------------------------------------------------------------

bool init_arguments_valid(const ETH_InitTypeDef& init)
{
    return init.MACAddr != nullptr && init.TxDesc != nullptr && init.RxDesc != nullptr && init.RxBuffLen != 0U &&
           init.RxBuffLen <= kMaxRxBuffLen && (init.RxBuffLen % 4U) == 0U;
}

void configure_dma(ETH_TypeDef* eth, uint32_t rx_buffer_length)
{
    MODIFY_REG(eth->DMASBMR, ETH_DMASBMR_FB | ETH_DMASBMR_AAL | ETH_DMASBMR_MB | ETH_DMASBMR_RB, ETH_DMASBMR_AAL);
    MODIFY_REG(eth->DMACCR, ETH_DMACCR_DSL | ETH_DMACCR_PBLX8 | ETH_DMACCR_MSS,
               (kDescriptorSkipWords << ETH_DMACCR_DSL_Pos) | kMaxSegmentSize);
    MODIFY_REG(eth->DMACTXCR, ETH_DMACTXCR_TXPBL | ETH_DMACTXCR_OSF | ETH_DMACTXCR_TSE,
               (kBurstBeats << ETH_DMACTXCR_TXPBL_Pos) | ETH_DMACTXCR_OSF);
    MODIFY_REG(eth->DMACRXCR, ETH_DMACRXCR_RXPBL | ETH_DMACRXCR_RBSZ | ETH_DMACRXCR_RPF,
               (kBurstBeats << ETH_DMACRXCR_RXPBL_Pos) | (rx_buffer_length << ETH_DMACRXCR_RBSZ_Pos));
}

// Both rings cleared and linked, nothing owned by the DMA yet: the transmit
// tail on descriptor 0 (nothing to send), the receive tail on the last
// descriptor (the DMA may fill the others once they get buffers).
void set_up_rings(ETH_HandleTypeDef* heth)
{
    ETH_TypeDef* eth = heth->Instance;
    ETH_TxDescListTypeDef& tx = heth->TxDescList;
    for (uint32_t i = 0U; i < ETH_TX_DESC_CNT; ++i) {
        ETH_DMADescTypeDef* d = &heth->Init.TxDesc[i];
        d->DESC0 = 0U;
        d->DESC1 = 0U;
        d->DESC2 = 0U;
        d->DESC3 = 0U;
        tx.TxDesc[i] = d;
    }
    tx.CurTxDesc = 0U;
    eth->DMACTXRLR = ETH_TX_DESC_CNT - 1U;
    eth->DMACTXDLAR = chip_address(tx.TxDesc[0]);
    eth->DMACTXDTPR = chip_address(tx.TxDesc[0]);

    ETH_RxDescListTypeDef& rx = heth->RxDescList;
    for (uint32_t i = 0U; i < ETH_RX_DESC_CNT; ++i) {
        ETH_DMADescTypeDef* d = &heth->Init.RxDesc[i];
        d->DESC0 = 0U;
        d->DESC1 = 0U;
        d->DESC2 = 0U;
        d->DESC3 = 0U;
        d->BackupAddr0 = 0U;
        d->BackupAddr1 = 0U;
        rx.RxDesc[i] = d;
    }
    rx.CurRxDesc = 0U;
    rx.FirstAppDesc = 0U;
    rx.AppDescNbr = 0U;
    rx.AppContextDesc = 0U;
    rx.ItMode = 0U;
    eth->DMACRXRLR = ETH_RX_DESC_CNT - 1U;
    eth->DMACRXDLAR = chip_address(rx.RxDesc[0]);
    eth->DMACRXDTPR = chip_address(rx.RxDesc[ETH_RX_DESC_CNT - 1U]);
}

// Bytes 4 and 5 go high, 0 to 3 low; the high half is written first, as the
// write of the low half is what makes the MAC take the pair.
void set_mac_address(ETH_TypeDef* eth, const uint8_t* a)
{
    eth->MACA0HR = (static_cast<uint32_t>(a[5]) << 8) | a[4];
    eth->MACA0LR = (static_cast<uint32_t>(a[3]) << 24) | (static_cast<uint32_t>(a[2]) << 16) |
                   (static_cast<uint32_t>(a[1]) << 8) | a[0];
}

HAL_StatusTypeDef init_failed(ETH_HandleTypeDef* heth, uint32_t error)
{
    forget_rings(heth);
    heth->ErrorCode = error;
    heth->gState = HAL_ETH_STATE_ERROR;
    return HAL_ERROR;
}

// ---- Transmission steps ------------------------------------------------------------------

// Fills the descriptors of one frame and hands them to the DMA. Every
// descriptor the frame needs, and the one after it, is checked free before
// anything is written, so a refused frame leaves the ring as it was.
// Returns the error code (HAL_ETH_ERROR_NONE when queued) and the frame's
// last descriptor.
uint32_t queue_frame(ETH_HandleTypeDef* heth, const ETH_TxPacketConfig& cfg, ETH_DMADescTypeDef** last)
{
    if (cfg.TxBuffer == nullptr || cfg.Length > ETH_DMATXNDESCRF_FL ||
        (cfg.Attributes & kUnsupportedTxFeatures) != 0U) {
        return HAL_ETH_ERROR_PARAM;
    }
    uint32_t buffers = 0U;
    for (const ETH_BufferTypeDef* b = cfg.TxBuffer; b != nullptr; b = b->next) {
        if (b->buffer == nullptr || b->len > ETH_DMATXNDESCRF_B1L || ++buffers > 2U * kMaxTxDescPerFrame) {
            return HAL_ETH_ERROR_PARAM;
        }
    }
    const uint32_t needed = (buffers + 1U) / 2U;

    ETH_TxDescListTypeDef& list = heth->TxDescList;
    const uint32_t first = list.CurTxDesc;
    for (uint32_t n = 0U; n <= needed; ++n) {
        if ((list.TxDesc[tx_next(first, n)]->DESC3 & ETH_DMATXNDESCRF_OWN) != 0U) {
            return HAL_ETH_ERROR_BUSY;
        }
    }

    uint32_t every = cfg.Length & ETH_DMATXNDESCRF_FL;
    if ((cfg.Attributes & ETH_TX_PACKETS_FEATURES_CSUM) != 0U) {
        every |= cfg.ChecksumCtrl & ETH_DMATXNDESCRF_CIC;
    }
    uint32_t first_only = ETH_DMATXNDESCRF_FD;
    if ((cfg.Attributes & ETH_TX_PACKETS_FEATURES_CRCPAD) != 0U) {
        first_only |= cfg.CRCPadCtrl & ETH_DMATXNDESCRF_CPC;
    }
    if ((cfg.Attributes & ETH_TX_PACKETS_FEATURES_SAIC) != 0U) {
        first_only |= cfg.SrcAddrCtrl & ETH_DMATXNDESCRF_SAIC;
    }

    uint32_t desc3[kMaxTxDescPerFrame] = {};
    const ETH_BufferTypeDef* b = cfg.TxBuffer;
    for (uint32_t n = 0U; n < needed; ++n) {
        ETH_DMADescTypeDef* d = list.TxDesc[tx_next(first, n)];
        uint32_t desc2 = b->len & ETH_DMATXNDESCRF_B1L;
        d->DESC0 = chip_address(b->buffer);
        b = b->next;
        if (b != nullptr) {
            d->DESC1 = chip_address(b->buffer);
            desc2 |= (b->len << ETH_DMATXNDESCRF_B2L_Pos) & ETH_DMATXNDESCRF_B2L;
            b = b->next;
        } else {
            d->DESC1 = 0U;
        }
        d->DESC2 = desc2;
        desc3[n] = every | (n == 0U ? first_only : 0U) | (n + 1U == needed ? ETH_DMATXNDESCRF_LD : 0U);
        d->DESC3 = desc3[n];
    }

    // The first descriptor goes to the DMA last: until then the DMA cannot
    // start on a frame whose other descriptors are not its own yet.
    __DMB();
    for (uint32_t n = needed - 1U; n > 0U; --n) {
        list.TxDesc[tx_next(first, n)]->DESC3 = desc3[n] | ETH_DMATXNDESCRF_OWN;
    }
    __DMB();
    list.TxDesc[first]->DESC3 = desc3[0] | ETH_DMATXNDESCRF_OWN;
    __DSB();

    list.CurTxDesc = tx_next(first, needed);
    heth->Instance->DMACTXDTPR = chip_address(list.TxDesc[list.CurTxDesc]);
    *last = list.TxDesc[tx_next(first, needed - 1U)];
    return HAL_ETH_ERROR_NONE;
}

}  // namespace

extern "C" {

// ---- Set-up ------------------------------------------------------------------------------------

HAL_StatusTypeDef HAL_ETH_Init(ETH_HandleTypeDef* heth)
{
    const uint32_t tickstart = HAL_GetTick();
    if (heth == nullptr) {
        return HAL_ERROR;
    }
    if (heth->Instance == nullptr) {
        return init_failed(heth, HAL_ETH_ERROR_PARAM);
    }
    if (heth->gState == HAL_ETH_STATE_RESET) {
        heth->Lock = HAL_UNLOCKED;
        HAL_ETH_MspInit(heth);
    }
    heth->gState = HAL_ETH_STATE_BUSY;
    heth->RxState = HAL_ETH_STATE_RESET;
    heth->ErrorCode = HAL_ETH_ERROR_NONE;
    heth->DMAErrorCode = 0U;
    heth->MACErrorCode = 0U;
    forget_rings(heth);
    ETH_TypeDef* eth = heth->Instance;

    // The interface is chosen before the reset, which latches it.
    __HAL_RCC_SYSCFG_CLK_ENABLE();
    MODIFY_REG(SYSCFG->PMCR, SYSCFG_PMCR_EPIS_SEL,
               heth->Init.MediaInterface == HAL_ETH_RMII_MODE ? SYSCFG_ETH_RMII : SYSCFG_ETH_MII);
    const volatile uint32_t selected = SYSCFG->PMCR;  // read back: the write has landed
    (void)selected;

    // The reset only ends with the PHY's reference clock running.
    SET_BIT(eth->DMAMR, ETH_DMAMR_SWR);
    while ((eth->DMAMR & ETH_DMAMR_SWR) != 0U) {
        if ((HAL_GetTick() - tickstart) > ETH_SWRESET_TIMEOUT) {
            return init_failed(heth, HAL_ETH_ERROR_TIMEOUT);
        }
    }

    HAL_ETH_SetMDIOClockRange(heth);
    eth->MAC1USTCR = (HAL_RCC_GetHCLKFreq() / 1000000U - 1U) & 0xFFFU;
    write_mac_config(eth, default_mac_config());

    if (!init_arguments_valid(heth->Init)) {
        return init_failed(heth, HAL_ETH_ERROR_PARAM);
    }
    configure_dma(eth, heth->Init.RxBuffLen);
    set_up_rings(heth);
    set_mac_address(eth, heth->Init.MACAddr);

    heth->gState = HAL_ETH_STATE_READY;
    heth->RxState = HAL_ETH_STATE_READY;
    return HAL_OK;
}

__weak void HAL_ETH_MspInit(ETH_HandleTypeDef* heth) { UNUSED(heth); }

// ---- Reception ------------------------------------------------------------------------------------

HAL_StatusTypeDef HAL_ETH_DescAssignMemory(ETH_HandleTypeDef* heth, uint32_t Index, uint8_t* pBuffer1,
                                           uint8_t* pBuffer2)
{
    if (heth == nullptr) {
        return HAL_ERROR;
    }
    if (!rx_ring_ready(heth) || Index >= ETH_RX_DESC_CNT || pBuffer1 == nullptr) {
        heth->ErrorCode = heth->ErrorCode | HAL_ETH_ERROR_PARAM;
        return HAL_ERROR;
    }
    ETH_DMADescTypeDef* d = heth->RxDescList.RxDesc[Index];
    d->BackupAddr0 = chip_address(pBuffer1);
    d->BackupAddr1 = pBuffer2 != nullptr ? chip_address(pBuffer2) : 0U;
    arm_rx(d, heth->RxDescList.ItMode != 0U);
    return HAL_OK;
}

// Looks at the descriptors the DMA has released, from the current one on.
// A run that does not form a whole frame (its start or its end missing) is
// given back to the DMA at once: the frame is lost, the ring keeps going.
uint8_t HAL_ETH_IsRxDataAvailable(ETH_HandleTypeDef* heth)
{
    if (!rx_ring_ready(heth)) {
        return 0U;
    }
    ETH_RxDescListTypeDef& list = heth->RxDescList;
    if (list.AppDescNbr != 0U) {
        return 0U;  // the frame reported before is still held
    }
    const bool irq = list.ItMode != 0U;
    uint32_t index = list.CurRxDesc;
    uint32_t first = index;
    uint32_t count = 0U;      // descriptors of the run being collected
    bool has_start = false;   // the run begins with a first-descriptor mark
    for (uint32_t scanned = 0U; scanned < ETH_RX_DESC_CNT; ++scanned) {
        const uint32_t desc3 = list.RxDesc[index]->DESC3;
        // A descriptor never given a buffer is outside the ring's traffic:
        // handing it to the DMA would give it address 0 to write to.
        if ((desc3 & ETH_DMARXNDESCWBF_OWN) != 0U || list.RxDesc[index]->BackupAddr0 == 0U) {
            break;
        }
        const bool fd = (desc3 & ETH_DMARXNDESCWBF_FD) != 0U;
        if (count != 0U && fd) {
            rearm_rx_run(heth, first, count, irq);  // a new frame starts before the last one ended
            count = 0U;
        }
        if (count == 0U) {
            first = index;
            has_start = fd;
        }
        ++count;
        index = rx_next(index);
        if ((desc3 & ETH_DMARXNDESCWBF_LD) == 0U) {
            continue;
        }
        if (!has_start) {
            rearm_rx_run(heth, first, count, irq);  // the end of a frame whose start was given back
            count = 0U;
            continue;
        }
        if ((desc3 & ETH_DMARXNDESCWBF_ES) != 0U) {
            // The MAC stored the frame but flagged an error in it (a giant,
            // longer than the largest Ethernet frame, or one the receive
            // watchdog cut): no caller could trust it, so it goes back.
            rearm_rx_run(heth, first, count, irq);
            count = 0U;
            continue;
        }
        list.FirstAppDesc = first;
        list.AppDescNbr = count;
        list.AppContextDesc = 0U;
        const uint32_t after = list.RxDesc[index]->DESC3;
        if ((after & ETH_DMARXNDESCWBF_OWN) == 0U && (after & ETH_DMARXNDESCWBF_CTXT) != 0U) {
            list.AppContextDesc = 1U;
            index = rx_next(index);
        }
        list.CurRxDesc = index;
        return 1U;
    }
    if (count != 0U) {
        rearm_rx_run(heth, first, count, irq);  // the frame's last part is missing
    }
    list.CurRxDesc = index;
    return 0U;
}

// Every descriptor but the last holds full buffers; the last holds what is
// left of the packet length.
HAL_StatusTypeDef HAL_ETH_GetRxDataBuffer(ETH_HandleTypeDef* heth, ETH_BufferTypeDef* RxBuffer)
{
    if (!rx_ring_ready(heth) || RxBuffer == nullptr || heth->RxDescList.AppDescNbr == 0U) {
        return HAL_ERROR;
    }
    const ETH_RxDescListTypeDef& list = heth->RxDescList;
    const uint32_t full = heth->Init.RxBuffLen;
    const uint32_t count = list.AppDescNbr;
    uint32_t remaining = list.RxDesc[rx_next(list.FirstAppDesc, count - 1U)]->DESC3 & ETH_DMARXNDESCWBF_PL;
    ETH_BufferTypeDef* out = RxBuffer;
    bool first_piece = true;
    for (uint32_t n = 0U; n < count; ++n) {
        const ETH_DMADescTypeDef* d = list.RxDesc[rx_next(list.FirstAppDesc, n)];
        const bool last_desc = n + 1U == count;
        const uint32_t addresses[2] = {d->BackupAddr0, d->BackupAddr1};
        for (uint32_t k = 0U; k < 2U; ++k) {
            if (addresses[k] == 0U || (k == 1U && last_desc && remaining == 0U)) {
                break;
            }
            if (!first_piece) {
                out = out->next;
                if (out == nullptr) {
                    return HAL_ERROR;
                }
            }
            first_piece = false;
            const bool final_piece = last_desc && (k == 1U || addresses[1] == 0U || remaining <= full);
            const uint32_t len = (final_piece || remaining < full) ? remaining : full;
            out->buffer = buffer_at(addresses[k]);
            out->len = len;
            remaining -= len;
        }
    }
    return HAL_OK;
}

HAL_StatusTypeDef HAL_ETH_GetRxDataLength(ETH_HandleTypeDef* heth, uint32_t* Length)
{
    if (!rx_ring_ready(heth) || Length == nullptr || heth->RxDescList.AppDescNbr == 0U) {
        return HAL_ERROR;
    }
    const ETH_RxDescListTypeDef& list = heth->RxDescList;
    *Length = list.RxDesc[rx_next(list.FirstAppDesc, list.AppDescNbr - 1U)]->DESC3 & ETH_DMARXNDESCWBF_PL;
    return HAL_OK;
}

HAL_StatusTypeDef HAL_ETH_BuildRxDescriptors(ETH_HandleTypeDef* heth)
{
    if (!rx_ring_ready(heth) || heth->RxDescList.AppDescNbr == 0U) {
        return HAL_ERROR;
    }
    ETH_RxDescListTypeDef& list = heth->RxDescList;
    rearm_rx_run(heth, list.FirstAppDesc, list.AppDescNbr + list.AppContextDesc, false);
    list.AppDescNbr = 0U;
    list.AppContextDesc = 0U;
    return HAL_OK;
}

// ---- Transmission ---------------------------------------------------------------------------------

HAL_StatusTypeDef HAL_ETH_Transmit(ETH_HandleTypeDef* heth, ETH_TxPacketConfig* pTxConfig, uint32_t Timeout)
{
    const uint32_t tickstart = HAL_GetTick();
    if (heth == nullptr) {
        return HAL_ERROR;
    }
    if (pTxConfig == nullptr) {
        heth->ErrorCode = heth->ErrorCode | HAL_ETH_ERROR_PARAM;
        return HAL_ERROR;
    }
    __HAL_LOCK(heth);
    if (heth->gState != HAL_ETH_STATE_READY || !tx_ring_ready(heth)) {
        __HAL_UNLOCK(heth);
        return HAL_ERROR;
    }
    heth->gState = HAL_ETH_STATE_BUSY;

    ETH_DMADescTypeDef* last = nullptr;
    const uint32_t refused = queue_frame(heth, *pTxConfig, &last);
    if (refused != HAL_ETH_ERROR_NONE) {
        heth->ErrorCode = heth->ErrorCode | refused;
        heth->gState = HAL_ETH_STATE_READY;
        __HAL_UNLOCK(heth);
        return HAL_ERROR;
    }

    // The frame is queued whatever follows; what is left is to see the DMA
    // take it, within Timeout (0: one look only).
    ETH_TypeDef* eth = heth->Instance;
    HAL_StatusTypeDef status = HAL_OK;
    for (;;) {
        const uint32_t dmacsr = eth->DMACSR;
        if ((dmacsr & ETH_DMACSR_FBE) != 0U) {
            // The DMA stops on a bus error and stays stopped: the driver too.
            heth->DMAErrorCode = dmacsr;
            eth->DMACSR = ETH_DMACSR_FBE | ETH_DMACSR_AIS;
            heth->ErrorCode = heth->ErrorCode | HAL_ETH_ERROR_DMA;
            heth->gState = HAL_ETH_STATE_ERROR;
            __HAL_UNLOCK(heth);
            return HAL_ERROR;
        }
        if ((last->DESC3 & ETH_DMATXNDESCRF_OWN) == 0U) {
            break;
        }
        if (Timeout != HAL_MAX_DELAY && (Timeout == 0U || (HAL_GetTick() - tickstart) > Timeout)) {
            heth->ErrorCode = heth->ErrorCode | HAL_ETH_ERROR_TIMEOUT;
            status = HAL_ERROR;
            break;
        }
    }
    heth->gState = HAL_ETH_STATE_READY;
    __HAL_UNLOCK(heth);
    return status;
}

// ---- Control ------------------------------------------------------------------------------------

// No interrupt source is enabled: reception and transmission are polled.
HAL_StatusTypeDef HAL_ETH_Start(ETH_HandleTypeDef* heth)
{
    if (heth == nullptr) {
        return HAL_ERROR;
    }
    __HAL_LOCK(heth);
    if (heth->gState != HAL_ETH_STATE_READY || heth->RxState != HAL_ETH_STATE_READY || !rings_ready(heth)) {
        __HAL_UNLOCK(heth);
        return HAL_ERROR;
    }
    heth->gState = HAL_ETH_STATE_BUSY;
    ETH_TypeDef* eth = heth->Instance;
    SET_BIT(eth->MACCR, ETH_MACCR_TE | ETH_MACCR_RE);
    SET_BIT(eth->MTLTXQOMR, ETH_MTLTXQOMR_FTQ);
    SET_BIT(eth->DMACTXCR, ETH_DMACTXCR_ST);
    SET_BIT(eth->DMACRXCR, ETH_DMACRXCR_SR);
    // The stopped flags of the reset or of the last stop are history now.
    eth->DMACSR = ETH_DMACSR_TPS | ETH_DMACSR_RPS;
    heth->RxState = HAL_ETH_STATE_BUSY_RX;
    heth->gState = HAL_ETH_STATE_READY;
    __HAL_UNLOCK(heth);
    return HAL_OK;
}

// The DMA keeps its place in both rings: a later start goes on from there.
HAL_StatusTypeDef HAL_ETH_Stop(ETH_HandleTypeDef* heth)
{
    if (heth == nullptr) {
        return HAL_ERROR;
    }
    __HAL_LOCK(heth);
    if (!rings_ready(heth)) {
        __HAL_UNLOCK(heth);
        return HAL_ERROR;
    }
    heth->gState = HAL_ETH_STATE_BUSY;
    ETH_TypeDef* eth = heth->Instance;
    CLEAR_BIT(eth->DMACTXCR, ETH_DMACTXCR_ST);
    CLEAR_BIT(eth->DMACRXCR, ETH_DMACRXCR_SR);
    CLEAR_BIT(eth->MACCR, ETH_MACCR_RE);
    SET_BIT(eth->MTLTXQOMR, ETH_MTLTXQOMR_FTQ);
    CLEAR_BIT(eth->MACCR, ETH_MACCR_TE);
    heth->RxState = HAL_ETH_STATE_READY;
    heth->gState = HAL_ETH_STATE_READY;
    __HAL_UNLOCK(heth);
    return HAL_OK;
}

HAL_StatusTypeDef HAL_ETH_GetMACConfig(ETH_HandleTypeDef* heth, ETH_MACConfigTypeDef* macconf)
{
    if (heth == nullptr || heth->Instance == nullptr || macconf == nullptr) {
        return HAL_ERROR;
    }
    read_mac_config(heth->Instance, *macconf);
    return HAL_OK;
}

// Only while the receive side is stopped: the MAC takes speed and duplex
// changes safely only then.
HAL_StatusTypeDef HAL_ETH_SetMACConfig(ETH_HandleTypeDef* heth, ETH_MACConfigTypeDef* macconf)
{
    if (heth == nullptr || macconf == nullptr) {
        return HAL_ERROR;
    }
    __HAL_LOCK(heth);
    if (heth->RxState != HAL_ETH_STATE_READY || !rings_ready(heth)) {
        __HAL_UNLOCK(heth);
        return HAL_ERROR;
    }
    write_mac_config(heth->Instance, *macconf);
    __HAL_UNLOCK(heth);
    return HAL_OK;
}

HAL_ETH_StateTypeDef HAL_ETH_GetState(const ETH_HandleTypeDef* heth) { return heth->gState; }
uint32_t HAL_ETH_GetError(const ETH_HandleTypeDef* heth) { return heth->ErrorCode; }
uint32_t HAL_ETH_GetDMAError(const ETH_HandleTypeDef* heth) { return heth->DMAErrorCode; }
uint32_t HAL_ETH_GetMACError(const ETH_HandleTypeDef* heth) { return heth->MACErrorCode; }

// ---- Interrupt ------------------------------------------------------------------------------------

// Reads each status once, clears what it serves, then calls back. DMA
// events count only where their interrupt source is enabled; the MAC's
// error, power management and low-power idle events whenever pending. A
// power management event that reports a received magic or wake-up packet
// is also the wake-up event.
void HAL_ETH_IRQHandler(ETH_HandleTypeDef* heth)
{
    ETH_TypeDef* eth = heth->Instance;
    const uint32_t dmacsr = eth->DMACSR;
    const uint32_t events = dmacsr & eth->DMACIER;
    uint32_t clear = 0U;
    const bool received = (events & ETH_DMACSR_RI) != 0U;
    const bool sent = (events & ETH_DMACSR_TI) != 0U;
    const bool dma_error = (events & ETH_DMACSR_AIS) != 0U;
    if (received || sent) {
        clear |= (received ? ETH_DMACSR_RI : 0U) | (sent ? ETH_DMACSR_TI : 0U) | ETH_DMACSR_NIS;
    }
    if (dma_error) {
        heth->ErrorCode = heth->ErrorCode | HAL_ETH_ERROR_DMA;
        heth->DMAErrorCode = dmacsr;
        if ((dmacsr & ETH_DMACSR_FBE) != 0U) {
            heth->gState = HAL_ETH_STATE_ERROR;
        }
        clear |= (dmacsr & kDmaAbnormalEvents) | ETH_DMACSR_AIS;
    }
    if (clear != 0U) {
        eth->DMACSR = clear;
    }

    const uint32_t macisr = eth->MACISR;
    const bool mac_error = (macisr & (ETH_MACISR_RXSTSIS | ETH_MACISR_TXSTSIS)) != 0U;
    const bool pmt = (macisr & ETH_MACISR_PMTIS) != 0U;
    const bool lpi = (macisr & ETH_MACISR_LPIIS) != 0U;
    if (mac_error) {
        heth->ErrorCode = heth->ErrorCode | HAL_ETH_ERROR_MAC;
        heth->MACErrorCode = eth->MACRXTXSR;  // the read clears it
    }
    if (pmt) {
        heth->MACWakeUpEvent = eth->MACPCSR & (ETH_MACPCSR_MGKPRCVD | ETH_MACPCSR_RWKPRCVD);
    }
    if (lpi) {
        heth->MACLPIEvent = eth->MACLCSR & ETH_MACLCSR_LPIEVENTS;
    }

    if (received) {
        HAL_ETH_RxCpltCallback(heth);
    }
    if (sent) {
        HAL_ETH_TxCpltCallback(heth);
    }
    if (dma_error) {
        HAL_ETH_DMAErrorCallback(heth);
    }
    if (mac_error) {
        HAL_ETH_MACErrorCallback(heth);
    }
    if (pmt) {
        HAL_ETH_PMTCallback(heth);
        if (heth->MACWakeUpEvent != 0U) {
            HAL_ETH_WakeUpCallback(heth);
        }
    }
    if (lpi) {
        HAL_ETH_EEECallback(heth);
    }
}

__weak void HAL_ETH_TxCpltCallback(ETH_HandleTypeDef* heth) { UNUSED(heth); }
__weak void HAL_ETH_RxCpltCallback(ETH_HandleTypeDef* heth) { UNUSED(heth); }
__weak void HAL_ETH_DMAErrorCallback(ETH_HandleTypeDef* heth) { UNUSED(heth); }
__weak void HAL_ETH_MACErrorCallback(ETH_HandleTypeDef* heth) { UNUSED(heth); }
__weak void HAL_ETH_PMTCallback(ETH_HandleTypeDef* heth) { UNUSED(heth); }
__weak void HAL_ETH_EEECallback(ETH_HandleTypeDef* heth) { UNUSED(heth); }
__weak void HAL_ETH_WakeUpCallback(ETH_HandleTypeDef* heth) { UNUSED(heth); }

}  // extern "C"

// ---- MDIO ---------------------------------------------------------------------------------------------

namespace {

constexpr uint32_t kMaxMdioField = 31U;

// Starts one frame at the divider already set and waits for its end.
HAL_StatusTypeDef mdio_transaction(ETH_TypeDef* eth, uint32_t phy, uint32_t reg, uint32_t operation,
                                   uint32_t tickstart)
{
    const uint32_t command = (eth->MACMDIOAR & ETH_MACMDIOAR_CR) | (phy << ETH_MACMDIOAR_PA_Pos) |
                             (reg << ETH_MACMDIOAR_RDA_Pos) | operation | ETH_MACMDIOAR_MB;
    eth->MACMDIOAR = command;
    while ((eth->MACMDIOAR & ETH_MACMDIOAR_MB) != 0U) {
        if ((HAL_GetTick() - tickstart) > ETH_MDIO_BUS_TIMEOUT) {
            return HAL_ERROR;
        }
    }
    return HAL_OK;
}

bool mdio_usable(ETH_TypeDef* eth, uint32_t phy, uint32_t reg)
{
    return phy <= kMaxMdioField && reg <= kMaxMdioField && (eth->MACMDIOAR & ETH_MACMDIOAR_MB) == 0U;
}

}  // namespace

extern "C" {

void HAL_ETH_SetMDIOClockRange(ETH_HandleTypeDef* heth)
{
    const uint32_t hclk = HAL_RCC_GetHCLKFreq();
    uint32_t range = ETH_MACMDIOAR_CR_DIV102;
    if (hclk >= 20000000U && hclk < 35000000U) {
        range = ETH_MACMDIOAR_CR_DIV16;
    } else if (hclk >= 35000000U && hclk < 60000000U) {
        range = ETH_MACMDIOAR_CR_DIV26;
    } else if (hclk >= 60000000U && hclk < 100000000U) {
        range = ETH_MACMDIOAR_CR_DIV42;
    } else if (hclk >= 100000000U && hclk < 150000000U) {
        range = ETH_MACMDIOAR_CR_DIV62;
    }
    MODIFY_REG(heth->Instance->MACMDIOAR, ETH_MACMDIOAR_CR, range);
}

HAL_StatusTypeDef HAL_ETH_ReadPHYRegister(ETH_HandleTypeDef* heth, uint32_t PHYAddr, uint32_t PHYReg,
                                          uint32_t* pRegValue)
{
    const uint32_t tickstart = HAL_GetTick();
    ETH_TypeDef* eth = heth->Instance;
    if (pRegValue == nullptr || !mdio_usable(eth, PHYAddr, PHYReg)) {
        return HAL_ERROR;
    }
    if (mdio_transaction(eth, PHYAddr, PHYReg, ETH_MACMDIOAR_MOC_RD, tickstart) != HAL_OK) {
        return HAL_ERROR;
    }
    *pRegValue = eth->MACMDIODR & ETH_MACMDIODR_MD;
    return HAL_OK;
}

HAL_StatusTypeDef HAL_ETH_WritePHYRegister(const ETH_HandleTypeDef* heth, uint32_t PHYAddr, uint32_t PHYReg,
                                           uint32_t RegValue)
{
    const uint32_t tickstart = HAL_GetTick();
    ETH_TypeDef* eth = heth->Instance;
    if (!mdio_usable(eth, PHYAddr, PHYReg)) {
        return HAL_ERROR;
    }
    eth->MACMDIODR = RegValue & ETH_MACMDIODR_MD;
    return mdio_transaction(eth, PHYAddr, PHYReg, ETH_MACMDIOAR_MOC_WR, tickstart);
}

}  // extern "C"
