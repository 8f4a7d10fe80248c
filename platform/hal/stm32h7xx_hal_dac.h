// DAC1: channel set-up, start and the data holding registers.
#pragma once

#include "stm32h7xx_hal_def.h"

typedef struct {
    uint32_t DAC_SampleAndHoldConfig_SampleTime;
    uint32_t DAC_SampleAndHoldConfig_HoldTime;
    uint32_t DAC_SampleAndHoldConfig_RefreshTime;
} DAC_SampleAndHoldConfTypeDef;

typedef struct {
    // HAL_DAC_ConfigChannel ORs this with DAC_OutputBuffer and the chip-connect bit into the
    // channel's MODE field of MCR.
    uint32_t DAC_SampleAndHold;            // DAC_SAMPLEANDHOLD_...
    uint32_t DAC_Trigger;                  // DAC_TRIGGER_...: TEN and TSEL of the channel
    uint32_t DAC_OutputBuffer;             // DAC_OUTPUTBUFFER_...
    uint32_t DAC_ConnectOnChipPeripheral;  // DAC_CHIPCONNECT_...
    uint32_t DAC_UserTrimming;             // DAC_TRIMMING_...
    uint32_t DAC_TrimmingValue;
    DAC_SampleAndHoldConfTypeDef DAC_SampleAndHoldConfig;
} DAC_ChannelConfTypeDef;

typedef enum {
    HAL_DAC_STATE_RESET = 0x00U,
    HAL_DAC_STATE_READY = 0x01U,
    HAL_DAC_STATE_BUSY = 0x02U,
    HAL_DAC_STATE_TIMEOUT = 0x03U,
    HAL_DAC_STATE_ERROR = 0x04U,
} HAL_DAC_StateTypeDef;

// ConfigChannel and Start take Lock and return HAL_BUSY while it is held. A State of
// HAL_DAC_STATE_RESET makes HAL_DAC_Init call HAL_DAC_MspInit.
typedef struct {
    DAC_TypeDef* Instance;
    volatile HAL_DAC_StateTypeDef State;
    HAL_LockTypeDef Lock;
    volatile uint32_t ErrorCode;
} DAC_HandleTypeDef;

#define HAL_DAC_ERROR_NONE 0x00U

// The channel value is both the register bit offset and, in HAL_DAC_SetValue, the choice between
// DHR12R1 and the register 12 bytes after it.
#define DAC_CHANNEL_1 0x00000000U
#define DAC_CHANNEL_2 0x00000010U  // bit offset of channel 2's fields
// These are byte offsets added to the channel's holding register address: channel 2 with
// DAC_ALIGN_12B_L writes to DHR12R1 + 12 + 4.
#define DAC_ALIGN_12B_R 0x00000000U
#define DAC_ALIGN_12B_L 0x00000004U
#define DAC_ALIGN_8B_R 0x00000008U

#define DAC_SAMPLEANDHOLD_DISABLE 0x00000000U
#define DAC_SAMPLEANDHOLD_ENABLE 0x00000004U  // MODE bit 2
#define DAC_OUTPUTBUFFER_ENABLE 0x00000000U
#define DAC_OUTPUTBUFFER_DISABLE 0x00000002U  // MODE bit 1
#define DAC_CHIPCONNECT_DISABLE 0x00000000U
#define DAC_CHIPCONNECT_ENABLE 0x00000001U    // MODE bit 0
#define DAC_TRIMMING_FACTORY 0x00000000U
#define DAC_TRIMMING_USER 0x00000001U
#define DAC_TRIGGER_NONE 0x00000000U
// HAL_DAC_Start compares the channel's TEN and TSEL with this value and, on a match, fires the
// software trigger once.
#define DAC_TRIGGER_SOFTWARE DAC_CR_TEN1      // TEN with TSEL 0

#ifdef __cplusplus
extern "C" {
#endif

HAL_StatusTypeDef HAL_DAC_Init(DAC_HandleTypeDef* hdac);
HAL_StatusTypeDef HAL_DAC_ConfigChannel(DAC_HandleTypeDef* hdac, DAC_ChannelConfTypeDef* sConfig, uint32_t Channel);
HAL_StatusTypeDef HAL_DAC_Start(DAC_HandleTypeDef* hdac, uint32_t Channel);
HAL_StatusTypeDef HAL_DAC_SetValue(DAC_HandleTypeDef* hdac, uint32_t Channel, uint32_t Alignment, uint32_t Data);
HAL_DAC_StateTypeDef HAL_DAC_GetState(const DAC_HandleTypeDef* hdac);
// The weak default does nothing; HAL_DAC_Init calls it only while the handle is in the reset
// state.
void HAL_DAC_MspInit(DAC_HandleTypeDef* hdac);

#ifdef __cplusplus
}
#endif
