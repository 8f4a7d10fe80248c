// WM8960 audio codec, control side: write-only register access over I2C1
// and the start-up that sets the codec up as an I2S slave with 16-bit words,
// clocked by the master clock the SAI drives.
#pragma once

#include <stdint.h>

#include "stm32h7xx_hal.h"

#define WM8960_ADDRESS 0x1A  // 7-bit; the bus call takes it shifted left by one

#ifdef __cplusplus
// Samples one DMA transfer takes out of x: the platform's transfer count is
// 16 bits wide.
constexpr uint32_t DMA_MAX(uint32_t x) { return x < 0x10000U ? x : 0xFFFFU; }
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Sends one register message (7-bit register number, 9-bit value) and, once
// the codec has taken it, records the value in the driver's shadow. Returns
// the transfer's HAL_StatusTypeDef. A register number above 55 does not fit
// the codec's map or the shadow: HAL_ERROR, and nothing is sent.
uint8_t WM8960_Write_Reg(uint8_t reg, uint16_t dat);

// Resets the codec and sets it up for playback. 0 on success; otherwise the
// status of the failed reset write, or the 8-bit sum of the three power-write
// statuses.
uint8_t WM8960_Init(void);

// Streaming state of the region being played, shared with the DMA
// completion path: samples not yet handed to the DMA, and where the next
// transfer starts.
extern volatile uint32_t AudioRemSize;
extern uint16_t* volatile CurrentPos;

// Plays the bytes of a clip from StartAdd to FullSize: the region at
// pBuffer, FullSize - StartAdd bytes long. Always 0; the end of the region
// shows in XferCplt alone.
uint32_t AudioFlashPlay(uint16_t* pBuffer, uint32_t FullSize, uint32_t StartAdd);

// Starts the first transfer of a region of Size bytes (a trailing odd byte
// is not sent) and books the rest for the completion path. Returns the
// platform's status of that start.
uint32_t AUDIO_Play(uint16_t* pBuffer, uint32_t Size);

#ifdef __cplusplus
}
#endif
