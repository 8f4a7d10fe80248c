// OPAMP1/OPAMP2: mode set-up, offset self-calibration and start.
#pragma once

#include "stm32h7xx_hal_def.h"

// Read by HAL_OPAMP_Init; HAL_OPAMP_SelfCalibrate writes back the trims and UserTrimming.
typedef struct {
    uint32_t PowerMode;                // OPAMP_POWERMODE_...
    // Decides which extra fields Init reads: InvertingInput for standalone, PgaGain and PgaConnect
    // for PGA, neither for follower.
    uint32_t Mode;                     // OPAMP_..._MODE: VM_SEL
    uint32_t InvertingInput;           // standalone mode only
    uint32_t NonInvertingInput;        // OPAMP_NONINVERTINGINPUT_...: VP_SEL
    uint32_t PgaGain;                  // OPAMP_PGA_GAIN_...
    uint32_t PgaConnect;               // OPAMP_PGA_CONNECT_...
    // With user trimming, Init loads both trim pairs into OTR and HSOTR.
    uint32_t UserTrimming;             // OPAMP_TRIMMING_...
    // Each trim is 5 bits, 0 to 31; SelfCalibrate fills the pair that matches PowerMode.
    uint32_t TrimmingValueP;           // normal-mode trims
    uint32_t TrimmingValueN;
    uint32_t TrimmingValuePHighSpeed;  // high-speed-mode trims
    uint32_t TrimmingValueNHighSpeed;
} OPAMP_InitTypeDef;

// Init refuses CALIBBUSY and BUSYLOCKED; SelfCalibrate and Start need READY; Start moves to BUSY.
typedef enum {
    HAL_OPAMP_STATE_RESET = 0x00U,
    HAL_OPAMP_STATE_READY = 0x01U,
    HAL_OPAMP_STATE_CALIBBUSY = 0x02U,
    HAL_OPAMP_STATE_BUSY = 0x04U,
    HAL_OPAMP_STATE_BUSYLOCKED = 0x05U,
} HAL_OPAMP_StateTypeDef;

typedef struct {
    OPAMP_TypeDef* Instance;
    OPAMP_InitTypeDef Init;
    // Cleared by the first Init from the reset state.
    HAL_LockTypeDef Lock;
    volatile HAL_OPAMP_StateTypeDef State;
} OPAMP_HandleTypeDef;

#define OPAMP_POWERMODE_NORMAL 0x00000000U
#define OPAMP_POWERMODE_HIGHSPEED OPAMP_CSR_OPAHSM
#define OPAMP_STANDALONE_MODE 0x00000000U
#define OPAMP_PGA_MODE 0x00000040U        // VM_SEL 10: internal feedback resistors
#define OPAMP_FOLLOWER_MODE 0x00000060U   // VM_SEL 11
#define OPAMP_NONINVERTINGINPUT_IO0 0x00000000U
#define OPAMP_NONINVERTINGINPUT_DAC_CH 0x00000004U
#define OPAMP_INVERTINGINPUT_IO0 0x00000000U
#define OPAMP_INVERTINGINPUT_IO1 0x00000020U
#define OPAMP_PGA_GAIN_2_OR_MINUS_1 0x00000000U
#define OPAMP_PGA_GAIN_4_OR_MINUS_3 0x00004000U
#define OPAMP_PGA_GAIN_8_OR_MINUS_7 0x00008000U
#define OPAMP_PGA_GAIN_16_OR_MINUS_15 0x0000C000U
#define OPAMP_PGA_CONNECT_INVERTINGINPUT_NO 0x00000000U
#define OPAMP_PGA_CONNECT_INVERTINGINPUT_IO0 0x00010000U
#define OPAMP_PGA_CONNECT_INVERTINGINPUT_IO0_BIAS 0x00020000U
#define OPAMP_PGA_CONNECT_INVERTINGINPUT_IO0_IO1_BIAS 0x00030000U
// Factory trimming leaves OTR and HSOTR as they are.
#define OPAMP_TRIMMING_FACTORY 0x00000000U
#define OPAMP_TRIMMING_USER OPAMP_CSR_USERTRIM

// Each side takes five probes, so one self-calibration waits at least 20 ms.
#define OPAMP_TRIMMING_DELAY 2U  // ms for the comparator to settle after a trim step

#ifdef __cplusplus
extern "C" {
#endif

HAL_StatusTypeDef HAL_OPAMP_Init(OPAMP_HandleTypeDef* hopamp);
// Leaves the amplifier disabled with user trimming selected; a Start must follow.
HAL_StatusTypeDef HAL_OPAMP_SelfCalibrate(OPAMP_HandleTypeDef* hopamp);
HAL_StatusTypeDef HAL_OPAMP_Start(OPAMP_HandleTypeDef* hopamp);
HAL_OPAMP_StateTypeDef HAL_OPAMP_GetState(const OPAMP_HandleTypeDef* hopamp);
void HAL_OPAMP_MspInit(OPAMP_HandleTypeDef* hopamp);

#ifdef __cplusplus
}
#endif
