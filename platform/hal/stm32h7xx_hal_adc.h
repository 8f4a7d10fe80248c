// ADC1/ADC2: set-up, channel and multimode configuration, offset
// calibration and continuous conversion into a circular DMA buffer.
#pragma once

#include "stm32h7xx_hal_def.h"
#include "stm32h7xx_hal_dma.h"

typedef struct {
    uint32_t Ratio;
    uint32_t RightBitShift;
    uint32_t TriggeredMode;
    uint32_t OversamplingStopReset;
} ADC_OversamplingTypeDef;

typedef struct {
    uint32_t ClockPrescaler;            // ADC_CLOCK_...: CKMODE and PRESC of the common register
    uint32_t Resolution;                // ADC_RESOLUTION_...
    uint32_t ScanConvMode;              // ADC_SCAN_...
    uint32_t EOCSelection;              // ADC_EOC_...
    uint32_t LowPowerAutoWait;          // ENABLE or DISABLE
    uint32_t ContinuousConvMode;        // ENABLE or DISABLE
    uint32_t NbrOfConversion;           // regular sequence length, 1 to 16
    uint32_t DiscontinuousConvMode;     // ENABLE or DISABLE
    uint32_t NbrOfDiscConversion;
    uint32_t ExternalTrigConv;          // ADC_SOFTWARE_START or a trigger
    uint32_t ExternalTrigConvEdge;      // ADC_EXTERNALTRIGCONVEDGE_...
    uint32_t ConversionDataManagement;  // ADC_CONVERSIONDATA_...
    uint32_t Overrun;                   // ADC_OVR_...
    uint32_t LeftBitShift;              // ADC_LEFTBITSHIFT_...
    uint32_t BoostMode;                 // ENABLE or DISABLE
    uint32_t OversamplingMode;          // ENABLE or DISABLE
    ADC_OversamplingTypeDef Oversampling;
} ADC_InitTypeDef;

typedef struct {
    uint32_t Channel;                 // ADC_CHANNEL_n
    uint32_t Rank;                    // ADC_REGULAR_RANK_n
    uint32_t SamplingTime;            // ADC_SAMPLETIME_...
    uint32_t SingleDiff;              // ADC_SINGLE_ENDED or ADC_DIFFERENTIAL_ENDED
    uint32_t OffsetNumber;            // ADC_OFFSET_NONE or ADC_OFFSET_1..4
    uint32_t Offset;
    uint32_t OffsetRightShift;        // ENABLE or DISABLE
    uint32_t OffsetSignedSaturation;  // ENABLE or DISABLE
} ADC_ChannelConfTypeDef;

typedef struct {
    uint32_t Mode;              // ADC_MODE_...
    uint32_t DualModeData;      // ADC_DUALMODEDATAFORMAT_...
    uint32_t TwoSamplingDelay;  // ADC_TWOSAMPLINGDELAY_...
} ADC_MultiModeTypeDef;

typedef struct __ADC_HandleTypeDef {
    ADC_TypeDef* Instance;
    ADC_InitTypeDef Init;
    DMA_HandleTypeDef* DMA_Handle;
    HAL_LockTypeDef Lock;
    volatile uint32_t State;  // HAL_ADC_STATE_... bits
    volatile uint32_t ErrorCode;
} ADC_HandleTypeDef;

// Handle state: a set of bits, as the driver tracks the ADC and its
// regular group separately.
#define HAL_ADC_STATE_RESET 0x00000000U
#define HAL_ADC_STATE_READY 0x00000001U
#define HAL_ADC_STATE_BUSY_INTERNAL 0x00000002U
#define HAL_ADC_STATE_TIMEOUT 0x00000004U
#define HAL_ADC_STATE_ERROR_INTERNAL 0x00000010U
#define HAL_ADC_STATE_ERROR_CONFIG 0x00000020U
#define HAL_ADC_STATE_ERROR_DMA 0x00000040U
#define HAL_ADC_STATE_REG_BUSY 0x00000100U
#define HAL_ADC_STATE_REG_EOC 0x00000200U
#define HAL_ADC_STATE_REG_OVR 0x00000400U

#define HAL_ADC_ERROR_NONE 0x00U
#define HAL_ADC_ERROR_INTERNAL 0x01U
#define HAL_ADC_ERROR_OVR 0x02U
#define HAL_ADC_ERROR_DMA 0x04U

#define ADC_CLOCK_ASYNC_DIV1 0x00000000U
#define ADC_CLOCK_ASYNC_DIV2 0x00040000U
#define ADC_CLOCK_ASYNC_DIV4 0x00080000U
#define ADC_CLOCK_SYNC_PCLK_DIV1 0x00010000U
#define ADC_CLOCK_SYNC_PCLK_DIV2 0x00020000U
#define ADC_CLOCK_SYNC_PCLK_DIV4 0x00030000U

#define ADC_RESOLUTION_16B 0x00000000U
#define ADC_RESOLUTION_14B 0x00000004U
#define ADC_RESOLUTION_12B 0x00000008U
#define ADC_RESOLUTION_10B 0x0000000CU
#define ADC_RESOLUTION_8B 0x00000010U

#define ADC_SCAN_DISABLE 0x00000000U
#define ADC_SCAN_ENABLE 0x00000001U
#define ADC_EOC_SINGLE_CONV ADC_ISR_EOC
#define ADC_EOC_SEQ_CONV ADC_ISR_EOS
#define ADC_SOFTWARE_START 0x00000001U  // no hardware trigger; not an EXTSEL value
#define ADC_EXTERNALTRIGCONVEDGE_NONE 0x00000000U
#define ADC_CONVERSIONDATA_DR 0x00000000U
#define ADC_CONVERSIONDATA_DMA_ONESHOT 0x00000001U
#define ADC_CONVERSIONDATA_DMA_CIRCULAR 0x00000003U
#define ADC_OVR_DATA_PRESERVED 0x00000000U
#define ADC_OVR_DATA_OVERWRITTEN ADC_CFGR_OVRMOD
#define ADC_LEFTBITSHIFT_NONE 0x00000000U

#define ADC_CHANNEL_3 3U
#define ADC_REGULAR_RANK_1 1U
#define ADC_SAMPLETIME_1CYCLE_5 0x00000000U
#define ADC_SAMPLETIME_2CYCLES_5 0x00000001U
#define ADC_SAMPLETIME_8CYCLES_5 0x00000002U
#define ADC_SAMPLETIME_16CYCLES_5 0x00000003U
#define ADC_SAMPLETIME_32CYCLES_5 0x00000004U
#define ADC_SAMPLETIME_64CYCLES_5 0x00000005U
#define ADC_SAMPLETIME_387CYCLES_5 0x00000006U
#define ADC_SAMPLETIME_810CYCLES_5 0x00000007U
#define ADC_SINGLE_ENDED 0x00000000U
#define ADC_DIFFERENTIAL_ENDED 0x00000001U
#define ADC_OFFSET_NONE 0x00000000U

#define ADC_MODE_INDEPENDENT 0x00000000U

#define ADC_CALIB_OFFSET 0x00000000U
#define ADC_CALIB_OFFSET_LINEARITY ADC_CR_ADCALLIN

// Polls of the calibration flag before a calibration counts as failed.
#define ADC_CALIBRATION_POLLS 64000U
#define ADC_ENABLE_TIMEOUT 2U          // ms for the ADC to report ready
#define ADC_REGULATOR_STARTUP_US 10U

#ifdef __cplusplus
extern "C" {
#endif

HAL_StatusTypeDef HAL_ADC_Init(ADC_HandleTypeDef* hadc);
HAL_StatusTypeDef HAL_ADC_ConfigChannel(ADC_HandleTypeDef* hadc, ADC_ChannelConfTypeDef* sConfig);
HAL_StatusTypeDef HAL_ADCEx_MultiModeConfigChannel(ADC_HandleTypeDef* hadc, ADC_MultiModeTypeDef* multimode);
HAL_StatusTypeDef HAL_ADCEx_Calibration_Start(ADC_HandleTypeDef* hadc, uint32_t CalibrationMode,
                                              uint32_t SingleDiff);
HAL_StatusTypeDef HAL_ADC_Start_DMA(ADC_HandleTypeDef* hadc, uint32_t* pData, uint32_t Length);
uint32_t HAL_ADC_GetState(const ADC_HandleTypeDef* hadc);
uint32_t HAL_ADC_GetError(const ADC_HandleTypeDef* hadc);
void HAL_ADC_MspInit(ADC_HandleTypeDef* hadc);
void HAL_ADC_ConvCpltCallback(ADC_HandleTypeDef* hadc);
void HAL_ADC_ConvHalfCpltCallback(ADC_HandleTypeDef* hadc);
void HAL_ADC_ErrorCallback(ADC_HandleTypeDef* hadc);

#ifdef __cplusplus
}
#endif
