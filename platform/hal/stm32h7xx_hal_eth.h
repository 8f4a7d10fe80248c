// ETH: the Ethernet MAC with its DMA, polled. Set-up (RMII, MAC, MTL, DMA,
// descriptor rings), frame reception through a ring of receive descriptors
// that the caller gives buffers to, frame transmission from a list of
// buffers without copying, start and stop, the MAC configuration, the
// interrupt dispatcher, and MDIO access to the PHY (clock range, one
// Clause-22 register read or write per call).
//
// Descriptors are memory shared with the DMA, not registers: they hold
// 32-bit chip addresses and are read and written by the DMA as it runs.
#pragma once

#include "stm32h7xx_hal_def.h"

// ---- Configuration ----------------------------------------------------------------------
#define ETH_TX_DESC_CNT 4U
#define ETH_RX_DESC_CNT 4U
#define ETH_MAX_PACKET_SIZE 1528U

// Longest wait for the software reset at set-up, from the call's start (ms).
#define ETH_SWRESET_TIMEOUT 500U
// Longest wait for one MDIO transaction, from the call's start (ms).
#define ETH_MDIO_BUS_TIMEOUT 1000U

// ---- States and errors ------------------------------------------------------------------
typedef enum {
    HAL_ETH_STATE_RESET = 0x00U,
    HAL_ETH_STATE_READY = 0x10U,
    HAL_ETH_STATE_BUSY = 0x23U,
    HAL_ETH_STATE_BUSY_RX = 0x22U,
    HAL_ETH_STATE_ERROR = 0xE0U,
} HAL_ETH_StateTypeDef;

#define HAL_ETH_ERROR_NONE 0x00000000U
#define HAL_ETH_ERROR_PARAM 0x00000001U    // an argument, or a handle whose rings were never set up
#define HAL_ETH_ERROR_BUSY 0x00000002U     // a transmit descriptor still belongs to the DMA
#define HAL_ETH_ERROR_TIMEOUT 0x00000004U  // the reset, or a transmitted frame, did not end in time
#define HAL_ETH_ERROR_DMA 0x00000008U      // DMA fatal bus error (or an abnormal DMA event)
#define HAL_ETH_ERROR_MAC 0x00000010U      // MAC receive or transmit error status

// ---- Descriptors --------------------------------------------------------------------------
// Four words in the DMA's format followed by two the driver keeps for
// itself; the DMA is told to skip those two, so descriptors lie 24 bytes
// apart. The DMA's write-back replaces the buffer addresses in DESC0 to
// DESC2, which is why the driver keeps its own copies.
typedef struct {
    volatile uint32_t DESC0;
    volatile uint32_t DESC1;
    volatile uint32_t DESC2;
    volatile uint32_t DESC3;
    uint32_t BackupAddr0;  // buffer 1 as a 32-bit chip address
    uint32_t BackupAddr1;  // buffer 2, 0 when the descriptor has none
} ETH_DMADescTypeDef;

#ifdef __cplusplus
static_assert(sizeof(ETH_DMADescTypeDef) == 24, "ETH_DMADescTypeDef is the 24-byte descriptor slot");
static_assert(offsetof(ETH_DMADescTypeDef, DESC3) == 12, "ETH_DMADescTypeDef hardware words");
static_assert(offsetof(ETH_DMADescTypeDef, BackupAddr0) == 16, "ETH_DMADescTypeDef driver words");
#endif

// Receive descriptor as the driver arms it (read format), DESC3.
#define ETH_DMARXNDESCRF_OWN (1U << 31)
#define ETH_DMARXNDESCRF_IOC (1U << 30)
#define ETH_DMARXNDESCRF_BUF2V (1U << 25)
#define ETH_DMARXNDESCRF_BUF1V (1U << 24)
// Receive descriptor as the DMA gives it back (write-back format), DESC3.
#define ETH_DMARXNDESCWBF_OWN (1U << 31)
#define ETH_DMARXNDESCWBF_CTXT (1U << 30)
#define ETH_DMARXNDESCWBF_FD (1U << 29)
#define ETH_DMARXNDESCWBF_LD (1U << 28)
#define ETH_DMARXNDESCWBF_ES (1U << 15)
#define ETH_DMARXNDESCWBF_PL 0x00007FFFU
// DESC1 of a written-back receive descriptor: checksum offload results.
#define ETH_DMARXNDESCWBF_IPHE (1U << 3)
#define ETH_DMARXNDESCWBF_IPCE (1U << 7)

// Transmit descriptor as the driver prepares it (read format).
#define ETH_DMATXNDESCRF_B1L 0x00003FFFU           // DESC2 13:0 buffer 1 length
#define ETH_DMATXNDESCRF_B2L (0x3FFFU << 16)       // DESC2 29:16 buffer 2 length
#define ETH_DMATXNDESCRF_B2L_Pos 16U
#define ETH_DMATXNDESCRF_IOC (1U << 31)            // DESC2: completion interrupt
#define ETH_DMATXNDESCRF_OWN (1U << 31)            // DESC3 from here on
#define ETH_DMATXNDESCRF_CTXT (1U << 30)
#define ETH_DMATXNDESCRF_FD (1U << 29)
#define ETH_DMATXNDESCRF_LD (1U << 28)
#define ETH_DMATXNDESCRF_CPC (3U << 26)            // CRC and pad control
#define ETH_DMATXNDESCRF_SAIC (7U << 23)           // source address control
#define ETH_DMATXNDESCRF_CIC (3U << 16)            // checksum insertion control
#define ETH_DMATXNDESCRF_FL 0x00007FFFU            // frame length
// Status of a transmit descriptor the DMA gave back, DESC3.
#define ETH_DMATXNDESCWBF_ES (1U << 15)

// ---- Buffers and transmit description ---------------------------------------------------
typedef struct ETH_BufferTypeDef_s {
    uint8_t* buffer;
    uint32_t len;
    struct ETH_BufferTypeDef_s* next;
} ETH_BufferTypeDef;

typedef struct {
    uint32_t Attributes;       // ETH_TX_PACKETS_FEATURES_x that apply to this frame
    uint32_t Length;           // the whole frame, all buffers together
    ETH_BufferTypeDef* TxBuffer;
    uint32_t SrcAddrCtrl;      // with ..._SAIC: descriptor field SAIC, in place
    uint32_t CRCPadCtrl;       // with ..._CRCPAD: ETH_CRC_PAD_x
    uint32_t ChecksumCtrl;     // with ..._CSUM: ETH_CHECKSUM_x
    uint32_t MaxSegmentSize;   // segmentation, VLAN: not supported, must not be asked for
    uint32_t PayloadLen;
    uint32_t TCPHeaderLen;
    uint32_t VlanTag;
    uint32_t VlanCtrl;
    uint32_t InnerVlanTag;
    uint32_t InnerVlanCtrl;
} ETH_TxPacketConfig;

#define ETH_TX_PACKETS_FEATURES_CSUM 0x00000001U
#define ETH_TX_PACKETS_FEATURES_SAIC 0x00000002U
#define ETH_TX_PACKETS_FEATURES_VLANTAG 0x00000004U
#define ETH_TX_PACKETS_FEATURES_INNERVLANTAG 0x00000008U
#define ETH_TX_PACKETS_FEATURES_TSO 0x00000010U
#define ETH_TX_PACKETS_FEATURES_CRCPAD 0x00000020U

// CRCPadCtrl: the descriptor's CPC field, in place.
#define ETH_CRC_PAD_INSERT 0x00000000U   // CRC appended, short frames padded
#define ETH_CRC_INSERT 0x04000000U       // CRC appended, no padding
#define ETH_CRC_PAD_DISABLE 0x08000000U  // neither
#define ETH_CRC_REPLACE 0x0C000000U      // last four bytes replaced by the CRC
// ChecksumCtrl: the descriptor's CIC field, in place.
#define ETH_CHECKSUM_DISABLE 0x00000000U
#define ETH_CHECKSUM_IPHDR_INSERT 0x00010000U
#define ETH_CHECKSUM_IPHDR_PAYLOAD_INSERT 0x00020000U
#define ETH_CHECKSUM_IPHDR_PAYLOAD_INSERT_PHDR_CALC 0x00030000U

// ---- Handle -----------------------------------------------------------------------------------
typedef enum {
    HAL_ETH_MII_MODE = 0x00U,
    HAL_ETH_RMII_MODE = 0x01U,
} ETH_MediaInterfaceTypeDef;

// SYSCFG_PMCR interface selection for each mode.
#define SYSCFG_ETH_MII (0U << SYSCFG_PMCR_EPIS_SEL_Pos)
#define SYSCFG_ETH_RMII (4U << SYSCFG_PMCR_EPIS_SEL_Pos)

typedef struct {
    uint8_t* MACAddr;                          // six bytes, first byte sent first
    ETH_MediaInterfaceTypeDef MediaInterface;
    ETH_DMADescTypeDef* TxDesc;                // ETH_TX_DESC_CNT descriptors, in memory the DMA reaches
    ETH_DMADescTypeDef* RxDesc;                // ETH_RX_DESC_CNT descriptors, likewise
    uint32_t RxBuffLen;                        // receive buffer length in bytes, a multiple of 4
} ETH_InitTypeDef;

typedef struct {
    ETH_DMADescTypeDef* TxDesc[ETH_TX_DESC_CNT];  // null until a set-up succeeded
    uint32_t CurTxDesc;                           // next descriptor a frame goes into
} ETH_TxDescListTypeDef;

typedef struct {
    ETH_DMADescTypeDef* RxDesc[ETH_RX_DESC_CNT];  // null until a set-up succeeded
    uint32_t CurRxDesc;       // next descriptor to look at
    uint32_t FirstAppDesc;    // first descriptor of the frame handed over
    uint32_t AppDescNbr;      // its descriptor count; 0 when no frame is held
    uint32_t AppContextDesc;  // 1 when a context descriptor follows the held frame
    uint32_t ItMode;          // 1: descriptors armed with a completion interrupt
} ETH_RxDescListTypeDef;

typedef struct {
    ETH_TypeDef* Instance;
    ETH_InitTypeDef Init;
    ETH_TxDescListTypeDef TxDescList;
    ETH_RxDescListTypeDef RxDescList;
    volatile HAL_ETH_StateTypeDef gState;
    volatile HAL_ETH_StateTypeDef RxState;
    volatile uint32_t ErrorCode;     // HAL_ETH_ERROR_x
    volatile uint32_t DMAErrorCode;  // DMACSR as it was at the last DMA error
    volatile uint32_t MACErrorCode;  // MACRXTXSR as it was at the last MAC error
    volatile uint32_t MACWakeUpEvent;  // MACPCSR wake-up bits at the last power management event
    volatile uint32_t MACLPIEvent;     // MACLCSR event bits at the last low-power idle event
    HAL_LockTypeDef Lock;
} ETH_HandleTypeDef;

// ---- MAC configuration ------------------------------------------------------------------------
// What HAL_ETH_GetMACConfig reads back and HAL_ETH_SetMACConfig writes:
// the MAC configuration register, flow control and the MTL queue modes.
// Fields hold register field values in place unless noted.
typedef struct {
    uint32_t SourceAddrControl;          // ETH_SOURCEADDRESS_x (MACCR SARC)
    uint32_t ChecksumOffload;            // ENABLE/DISABLE: receive checksum offload (IPC)
    uint32_t InterPacketGapVal;          // ETH_INTERPACKETGAP_x (MACCR IPG)
    uint32_t GiantPacketSizeLimitControl;  // ENABLE/DISABLE (GPSLCE)
    uint32_t Support2KPacket;            // ENABLE/DISABLE (S2KP)
    uint32_t CRCStripTypePacket;         // ENABLE/DISABLE (CST)
    uint32_t AutomaticPadCRCStrip;       // ENABLE/DISABLE (ACS)
    uint32_t Watchdog;                   // ENABLE/DISABLE: receive watchdog (WD clear when enabled)
    uint32_t Jabber;                     // ENABLE/DISABLE: jabber timer (JD clear when enabled)
    uint32_t JumboPacket;                // ENABLE/DISABLE (JE)
    uint32_t Speed;                      // ETH_SPEED_10M or ETH_SPEED_100M
    uint32_t DuplexMode;                 // ETH_HALFDUPLEX_MODE or ETH_FULLDUPLEX_MODE
    uint32_t LoopbackMode;               // ENABLE/DISABLE (LM)
    uint32_t CarrierSenseBeforeTransmit; // ENABLE/DISABLE (ECRSFD)
    uint32_t ReceiveOwn;                 // ENABLE/DISABLE (DO clear when enabled)
    uint32_t CarrierSenseDuringTransmit; // ENABLE/DISABLE (DCRS clear when enabled)
    uint32_t RetryTransmission;          // ENABLE/DISABLE (DR clear when enabled)
    uint32_t BackOffLimit;               // ETH_BACKOFFLIMIT_x (MACCR BL)
    uint32_t DeferralCheck;              // ENABLE/DISABLE (DC)
    uint32_t PreambleLength;             // ETH_PREAMBLELENGTH_x (MACCR PRELEN)
    uint32_t TransmitFlowControl;        // ENABLE/DISABLE (MACQTXFCR TFE)
    uint32_t PauseTime;                  // 0 to 0xFFFF slot times
    uint32_t ReceiveFlowControl;         // ENABLE/DISABLE (MACRXFCR RFE)
    uint32_t UnicastPausePacketDetect;   // ENABLE/DISABLE (MACRXFCR UP)
    uint32_t TransmitQueueMode;          // ETH_TRANSMITSTOREFORWARD or ETH_TRANSMITTHRESHOLD_x
    uint32_t ReceiveQueueMode;           // ETH_RECEIVESTOREFORWARD or ETH_RECEIVETHRESHOLD_x
    uint32_t DropTCPIPChecksumErrorPacket;  // ENABLE/DISABLE (DIS_TCP_EF clear when enabled)
    uint32_t ForwardRxErrorPacket;       // ENABLE/DISABLE (FEP)
    uint32_t ForwardRxUndersizedGoodPacket;  // ENABLE/DISABLE (FUP)
} ETH_MACConfigTypeDef;

#define ETH_SPEED_10M 0x00000000U
#define ETH_SPEED_100M ETH_MACCR_FES
#define ETH_HALFDUPLEX_MODE 0x00000000U
#define ETH_FULLDUPLEX_MODE ETH_MACCR_DM

#define ETH_SOURCEADDRESS_DISABLE 0x00000000U
#define ETH_SOURCEADDRESS_INSERT_ADDR0 (2U << ETH_MACCR_SARC_Pos)
#define ETH_SOURCEADDRESS_REPLACE_ADDR0 (3U << ETH_MACCR_SARC_Pos)
#define ETH_SOURCEADDRESS_INSERT_ADDR1 (6U << ETH_MACCR_SARC_Pos)
#define ETH_SOURCEADDRESS_REPLACE_ADDR1 (7U << ETH_MACCR_SARC_Pos)

#define ETH_INTERPACKETGAP_96BIT 0x00000000U
#define ETH_INTERPACKETGAP_40BIT (7U << ETH_MACCR_IPG_Pos)
#define ETH_BACKOFFLIMIT_10 0x00000000U
#define ETH_BACKOFFLIMIT_1 (3U << ETH_MACCR_BL_Pos)
#define ETH_PREAMBLELENGTH_7 0x00000000U
#define ETH_PREAMBLELENGTH_5 (1U << ETH_MACCR_PRELEN_Pos)
#define ETH_PREAMBLELENGTH_3 (2U << ETH_MACCR_PRELEN_Pos)

#define ETH_TRANSMITSTOREFORWARD ETH_MTLTXQOMR_TSF
#define ETH_TRANSMITTHRESHOLD_32 (0U << ETH_MTLTXQOMR_TTC_Pos)
#define ETH_TRANSMITTHRESHOLD_64 (1U << ETH_MTLTXQOMR_TTC_Pos)
#define ETH_TRANSMITTHRESHOLD_512 (7U << ETH_MTLTXQOMR_TTC_Pos)
#define ETH_RECEIVESTOREFORWARD ETH_MTLRXQOMR_RSF
#define ETH_RECEIVETHRESHOLD8_64 (0U << ETH_MTLRXQOMR_RTC_Pos)
#define ETH_RECEIVETHRESHOLD8_32 (1U << ETH_MTLRXQOMR_RTC_Pos)
#define ETH_RECEIVETHRESHOLD8_96 (2U << ETH_MTLRXQOMR_RTC_Pos)
#define ETH_RECEIVETHRESHOLD8_128 (3U << ETH_MTLRXQOMR_RTC_Pos)

#ifdef __cplusplus
extern "C" {
#endif

// ---- Set-up ------------------------------------------------------------------------------------
// Runs HAL_ETH_MspInit on a handle still in the reset state, selects the
// media interface, resets MAC, MTL and DMA (waiting at most
// ETH_SWRESET_TIMEOUT), applies the default MAC and DMA set-up, clears and
// links both descriptor rings and programs MAC address 0. HAL_ERROR with
// ErrorCode HAL_ETH_ERROR_TIMEOUT or HAL_ETH_ERROR_PARAM and state error on
// failure; the descriptor lists in the handle then stay null.
HAL_StatusTypeDef HAL_ETH_Init(ETH_HandleTypeDef* heth);
void HAL_ETH_MspInit(ETH_HandleTypeDef* heth);  // weak, empty

// ---- Reception ------------------------------------------------------------------------------------
// Gives receive descriptor Index the buffer(s) and hands it to the DMA.
HAL_StatusTypeDef HAL_ETH_DescAssignMemory(ETH_HandleTypeDef* heth, uint32_t Index, uint8_t* pBuffer1,
                                           uint8_t* pBuffer2);
// 1 when a whole frame is ready (one the MAC flagged as in error is given
// back to the DMA unreported); it is then held (reported once) until
// HAL_ETH_BuildRxDescriptors gives its descriptors back.
uint8_t HAL_ETH_IsRxDataAvailable(ETH_HandleTypeDef* heth);
// The held frame as a list of buffers along RxBuffer's `next` links.
HAL_StatusTypeDef HAL_ETH_GetRxDataBuffer(ETH_HandleTypeDef* heth, ETH_BufferTypeDef* RxBuffer);
HAL_StatusTypeDef HAL_ETH_GetRxDataLength(ETH_HandleTypeDef* heth, uint32_t* Length);
// Re-arms the held frame's descriptors with their buffers and ends the hold.
HAL_StatusTypeDef HAL_ETH_BuildRxDescriptors(ETH_HandleTypeDef* heth);

// ---- Transmission ---------------------------------------------------------------------------------
// Queues one frame from pTxConfig->TxBuffer (two buffers per descriptor) and
// waits up to Timeout ms for the DMA to take it (0: no wait).
HAL_StatusTypeDef HAL_ETH_Transmit(ETH_HandleTypeDef* heth, ETH_TxPacketConfig* pTxConfig, uint32_t Timeout);

// ---- Control ------------------------------------------------------------------------------------
HAL_StatusTypeDef HAL_ETH_Start(ETH_HandleTypeDef* heth);
HAL_StatusTypeDef HAL_ETH_Stop(ETH_HandleTypeDef* heth);
HAL_StatusTypeDef HAL_ETH_GetMACConfig(ETH_HandleTypeDef* heth, ETH_MACConfigTypeDef* macconf);
HAL_StatusTypeDef HAL_ETH_SetMACConfig(ETH_HandleTypeDef* heth, ETH_MACConfigTypeDef* macconf);
HAL_ETH_StateTypeDef HAL_ETH_GetState(const ETH_HandleTypeDef* heth);
uint32_t HAL_ETH_GetError(const ETH_HandleTypeDef* heth);
uint32_t HAL_ETH_GetDMAError(const ETH_HandleTypeDef* heth);
uint32_t HAL_ETH_GetMACError(const ETH_HandleTypeDef* heth);

// ---- Interrupt ------------------------------------------------------------------------------------
void HAL_ETH_IRQHandler(ETH_HandleTypeDef* heth);
void HAL_ETH_TxCpltCallback(ETH_HandleTypeDef* heth);    // weak, empty
void HAL_ETH_RxCpltCallback(ETH_HandleTypeDef* heth);    // weak, empty
void HAL_ETH_DMAErrorCallback(ETH_HandleTypeDef* heth);  // weak, empty
void HAL_ETH_MACErrorCallback(ETH_HandleTypeDef* heth);  // weak, empty
void HAL_ETH_PMTCallback(ETH_HandleTypeDef* heth);       // weak, empty
void HAL_ETH_EEECallback(ETH_HandleTypeDef* heth);       // weak, empty
void HAL_ETH_WakeUpCallback(ETH_HandleTypeDef* heth);    // weak, empty

// ---- MDIO -------------------------------------------------------------------------------------------
// Sets the MDC divider from the AHB clock that runs now.
void HAL_ETH_SetMDIOClockRange(ETH_HandleTypeDef* heth);
// HAL_ERROR when the MDIO bus is busy at the call, the transaction has not
// ended within ETH_MDIO_BUS_TIMEOUT, or the address or register is beyond 31.
HAL_StatusTypeDef HAL_ETH_ReadPHYRegister(ETH_HandleTypeDef* heth, uint32_t PHYAddr, uint32_t PHYReg,
                                          uint32_t* pRegValue);
HAL_StatusTypeDef HAL_ETH_WritePHYRegister(const ETH_HandleTypeDef* heth, uint32_t PHYAddr, uint32_t PHYReg,
                                           uint32_t RegValue);

#ifdef __cplusplus
}
#endif
