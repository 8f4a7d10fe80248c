// QUADSPI: host set-up, indirect commands with blocking data phases, and
// automatic status polling. Polled only: no interrupt, DMA or memory-mapped
// mode.
#pragma once

#include "stm32h7xx_hal_def.h"

// FifoThreshold is written at once; the other fields only once the host reads idle within Timeout.
typedef struct {
    // Example: a kernel clock of 200 MHz and ClockPrescaler 1 give 100 MHz.
    uint32_t ClockPrescaler;      // host clock = kernel clock / (ClockPrescaler + 1), 0 to 255
    // Stored as FifoThreshold - 1: 4 gives FTHRES 3.
    uint32_t FifoThreshold;       // 1 to 32 bytes
    uint32_t SampleShifting;      // QSPI_SAMPLE_SHIFTING_...
    // A 16 MiB chip holds 2^24 bytes, so FlashSize is 23.
    uint32_t FlashSize;           // the chip holds 2^(FlashSize + 1) bytes
    uint32_t ChipSelectHighTime;  // QSPI_CS_HIGH_TIME_...
    uint32_t ClockMode;           // QSPI_CLOCK_MODE_...
    uint32_t FlashID;             // QSPI_FLASH_ID_...
    uint32_t DualFlash;           // QSPI_DUALFLASH_...
} QSPI_InitTypeDef;

// ERROR follows a time-out in HAL_QSPI_Command or HAL_QSPI_AutoPolling; every call that needs
// READY then returns HAL_BUSY until HAL_QSPI_Init succeeds again.
typedef enum {
    HAL_QSPI_STATE_RESET = 0x00U,
    HAL_QSPI_STATE_READY = 0x01U,
    HAL_QSPI_STATE_BUSY = 0x02U,
    HAL_QSPI_STATE_BUSY_INDIRECT_TX = 0x12U,
    HAL_QSPI_STATE_BUSY_INDIRECT_RX = 0x22U,
    HAL_QSPI_STATE_BUSY_AUTO_POLLING = 0x42U,
    HAL_QSPI_STATE_BUSY_MEM_MAPPED = 0x82U,
    HAL_QSPI_STATE_ABORT = 0x08U,
    HAL_QSPI_STATE_ERROR = 0x04U,
} HAL_QSPI_StateTypeDef;

typedef struct {
    QUADSPI_TypeDef* Instance;
    QSPI_InitTypeDef Init;
    // Set from DLR + 1 at the start of a data phase; after a time-out while bytes are moving, the
    // count holds the bytes not yet moved.
    uint8_t* pTxBuffPtr;
    volatile uint32_t TxXferSize;
    volatile uint32_t TxXferCount;
    uint8_t* pRxBuffPtr;
    volatile uint32_t RxXferSize;
    volatile uint32_t RxXferCount;
    // Command and AutoPolling take it through __HAL_LOCK; a data phase returns HAL_BUSY while it
    // is held.
    HAL_LockTypeDef Lock;
    volatile HAL_QSPI_StateTypeDef State;
    // Cleared at the start of each command, poll or data phase; a time-out ORs in
    // HAL_QSPI_ERROR_TIMEOUT.
    volatile uint32_t ErrorCode;
    // Set to HAL_QSPI_TIMEOUT_DEFAULT_VALUE only when Init runs from the reset state; a later Init
    // keeps the stored value.
    uint32_t Timeout;  // ms; bounds the wait for an idle host in HAL_QSPI_Init
} QSPI_HandleTypeDef;

// One command: the phases whose mode is "none" are not sent, and their
// fields are not read.
typedef struct {
    // Only the low 8 bits reach CCR.
    uint32_t Instruction;         // 8-bit instruction
    uint32_t Address;
    uint32_t AlternateBytes;
    uint32_t AddressSize;         // QSPI_ADDRESS_..._BITS
    uint32_t AlternateBytesSize;  // QSPI_ALTERNATE_BYTES_..._BITS
    // Masked to the DCYC field, so larger values are cut.
    uint32_t DummyCycles;         // 0 to 31
    uint32_t InstructionMode;     // QSPI_INSTRUCTION_...
    uint32_t AddressMode;         // QSPI_ADDRESS_NONE or ..._LINE(S)
    uint32_t AlternateByteMode;   // QSPI_ALTERNATE_BYTES_NONE or ..._LINE(S)
    // With QSPI_DATA_NONE, HAL_QSPI_Command waits for the command to end; otherwise it returns
    // after writing the registers and a transmit or receive must follow.
    uint32_t DataMode;            // QSPI_DATA_NONE or ..._LINE(S)
    // Written to DLR less one and read back plus one by the data phase: a 256-byte read sets DLR
    // to 255. HAL_QSPI_AutoPolling overwrites it.
    uint32_t NbData;              // bytes of the data phase
    uint32_t DdrMode;             // QSPI_DDR_MODE_...
    uint32_t DdrHoldHalfCycle;    // QSPI_DDR_HHC_...
    uint32_t SIOOMode;            // QSPI_SIOO_...
} QSPI_CommandTypeDef;

typedef struct {
    uint32_t Match;            // expected value of the unmasked status bits
    uint32_t Mask;             // status bits compared
    // Masked to the PIR field.
    uint32_t Interval;         // host clock cycles between two status reads
    // Copied into the command's NbData, overwriting the caller's value.
    uint32_t StatusBytesSize;  // 1 to 4
    uint32_t MatchMode;        // QSPI_MATCH_MODE_...
    uint32_t AutomaticStop;    // QSPI_AUTOMATIC_STOP_...; HAL_QSPI_AutoPolling always stops on a match
} QSPI_AutoPollingTypeDef;

#define HAL_QSPI_ERROR_NONE 0x00000000U
#define HAL_QSPI_ERROR_TIMEOUT 0x00000001U
#define HAL_QSPI_ERROR_TRANSFER 0x00000002U
// Set when a transmit or receive gets a null buffer.
#define HAL_QSPI_ERROR_INVALID_PARAM 0x00000008U

#define HAL_QSPI_TIMEOUT_DEFAULT_VALUE 5000U  // ms

#define QSPI_SAMPLE_SHIFTING_NONE 0x00000000U
#define QSPI_SAMPLE_SHIFTING_HALFCYCLE QUADSPI_CR_SSHIFT

// The field holds the cycle count less one.
#define QSPI_CS_HIGH_TIME_1_CYCLE 0x00000000U
#define QSPI_CS_HIGH_TIME_2_CYCLE (1U << QUADSPI_DCR_CSHT_Pos)
#define QSPI_CS_HIGH_TIME_3_CYCLE (2U << QUADSPI_DCR_CSHT_Pos)
#define QSPI_CS_HIGH_TIME_4_CYCLE (3U << QUADSPI_DCR_CSHT_Pos)
#define QSPI_CS_HIGH_TIME_5_CYCLE (4U << QUADSPI_DCR_CSHT_Pos)
#define QSPI_CS_HIGH_TIME_6_CYCLE (5U << QUADSPI_DCR_CSHT_Pos)
#define QSPI_CS_HIGH_TIME_7_CYCLE (6U << QUADSPI_DCR_CSHT_Pos)
#define QSPI_CS_HIGH_TIME_8_CYCLE (7U << QUADSPI_DCR_CSHT_Pos)

#define QSPI_CLOCK_MODE_0 0x00000000U
#define QSPI_CLOCK_MODE_3 QUADSPI_DCR_CKMODE

#define QSPI_FLASH_ID_1 0x00000000U
#define QSPI_FLASH_ID_2 QUADSPI_CR_FSEL

#define QSPI_DUALFLASH_DISABLE 0x00000000U
#define QSPI_DUALFLASH_ENABLE QUADSPI_CR_DFM

#define QSPI_INSTRUCTION_NONE 0x00000000U
#define QSPI_INSTRUCTION_1_LINE (1U << QUADSPI_CCR_IMODE_Pos)
#define QSPI_INSTRUCTION_2_LINES (2U << QUADSPI_CCR_IMODE_Pos)
#define QSPI_INSTRUCTION_4_LINES (3U << QUADSPI_CCR_IMODE_Pos)

#define QSPI_ADDRESS_NONE 0x00000000U
#define QSPI_ADDRESS_1_LINE (1U << QUADSPI_CCR_ADMODE_Pos)
#define QSPI_ADDRESS_2_LINES (2U << QUADSPI_CCR_ADMODE_Pos)
#define QSPI_ADDRESS_4_LINES (3U << QUADSPI_CCR_ADMODE_Pos)

#define QSPI_ADDRESS_8_BITS 0x00000000U
#define QSPI_ADDRESS_16_BITS (1U << QUADSPI_CCR_ADSIZE_Pos)
#define QSPI_ADDRESS_24_BITS (2U << QUADSPI_CCR_ADSIZE_Pos)
#define QSPI_ADDRESS_32_BITS (3U << QUADSPI_CCR_ADSIZE_Pos)

#define QSPI_ALTERNATE_BYTES_NONE 0x00000000U
#define QSPI_ALTERNATE_BYTES_1_LINE (1U << QUADSPI_CCR_ABMODE_Pos)
#define QSPI_ALTERNATE_BYTES_2_LINES (2U << QUADSPI_CCR_ABMODE_Pos)
#define QSPI_ALTERNATE_BYTES_4_LINES (3U << QUADSPI_CCR_ABMODE_Pos)

#define QSPI_ALTERNATE_BYTES_8_BITS 0x00000000U
#define QSPI_ALTERNATE_BYTES_16_BITS (1U << QUADSPI_CCR_ABSIZE_Pos)
#define QSPI_ALTERNATE_BYTES_24_BITS (2U << QUADSPI_CCR_ABSIZE_Pos)
#define QSPI_ALTERNATE_BYTES_32_BITS (3U << QUADSPI_CCR_ABSIZE_Pos)

#define QSPI_DATA_NONE 0x00000000U
#define QSPI_DATA_1_LINE (1U << QUADSPI_CCR_DMODE_Pos)
#define QSPI_DATA_2_LINES (2U << QUADSPI_CCR_DMODE_Pos)
#define QSPI_DATA_4_LINES (3U << QUADSPI_CCR_DMODE_Pos)

#define QSPI_DDR_MODE_DISABLE 0x00000000U
#define QSPI_DDR_MODE_ENABLE QUADSPI_CCR_DDRM

#define QSPI_DDR_HHC_ANALOG_DELAY 0x00000000U
#define QSPI_DDR_HHC_HALF_CLK_DELAY QUADSPI_CCR_DHHC

#define QSPI_SIOO_INST_EVERY_CMD 0x00000000U
#define QSPI_SIOO_INST_ONLY_FIRST_CMD QUADSPI_CCR_SIOO

// AND signals a match when all compared bits match, OR when any one does.
#define QSPI_MATCH_MODE_AND 0x00000000U
#define QSPI_MATCH_MODE_OR QUADSPI_CR_PMM

#define QSPI_AUTOMATIC_STOP_DISABLE 0x00000000U
// HAL_QSPI_AutoPolling always writes this value.
#define QSPI_AUTOMATIC_STOP_ENABLE QUADSPI_CR_APMS

#ifdef __cplusplus
extern "C" {
#endif

HAL_StatusTypeDef HAL_QSPI_Init(QSPI_HandleTypeDef* hqspi);
void HAL_QSPI_MspInit(QSPI_HandleTypeDef* hqspi);
// After a time-out the handle stays in ERROR and refuses further calls until a new Init.
HAL_StatusTypeDef HAL_QSPI_Command(QSPI_HandleTypeDef* hqspi, QSPI_CommandTypeDef* cmd, uint32_t Timeout);
// Sends DLR + 1 bytes from pData; call after HAL_QSPI_Command with a data phase.
HAL_StatusTypeDef HAL_QSPI_Transmit(QSPI_HandleTypeDef* hqspi, uint8_t* pData, uint32_t Timeout);
// The command must have been issued by HAL_QSPI_Command, which leaves it set up as an indirect
// write; Receive switches it to a read.
HAL_StatusTypeDef HAL_QSPI_Receive(QSPI_HandleTypeDef* hqspi, uint8_t* pData, uint32_t Timeout);
HAL_StatusTypeDef HAL_QSPI_AutoPolling(QSPI_HandleTypeDef* hqspi, QSPI_CommandTypeDef* cmd,
                                       QSPI_AutoPollingTypeDef* cfg, uint32_t Timeout);
HAL_QSPI_StateTypeDef HAL_QSPI_GetState(const QSPI_HandleTypeDef* hqspi);
uint32_t HAL_QSPI_GetError(const QSPI_HandleTypeDef* hqspi);

#ifdef __cplusplus
}
#endif
