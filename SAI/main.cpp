#include "main.h"

#include <stdio.h>

#include "WM8960.h"
#include "clock_config.h"
#include "dma.h"
#include "gpio.h"
#include "i2c.h"
#include "sai.h"
#include "usart.h"
#include "wave_data.h"

namespace {
// Every pass plays the whole data chunk from its first sample (byte 58 of
// the clip, a frame boundary): the clip's left channel travels in slot 0,
// its right channel in slot 1, and a pass is a whole number of frames.
constexpr uint32_t kPlayStartWord = WAVE_DATA_CHUNK_OFFSET / 2;
constexpr uint32_t kPlayStartOffset = 0;
static_assert(WAVE_DATA_CHUNK_OFFSET % 2 == 0, "the data chunk starts on a 16-bit element");
}  // namespace

extern "C" {

const uint32_t console_pin_speed = GPIO_SPEED_FREQ_HIGH;

uint32_t WaveDataLength = 0;
volatile uint8_t XferCplt = 0;

int main(void)
{
    image_setup(nullptr);
    printf("****** SAI Example ******\r\n");

    const uint16_t res = WM8960_Init();
    if (res != 0) {
        printf("WM89060_Init fail ! Error code: %d\r\n", res);
        for (;;) {
            HAL_Delay(1000);
        }
    }
    printf("WM89060_Init complete !!\r\n");

    WaveDataLength = WAVE_DATA_CHUNK_BYTES;
    printf("WaveDataLength:%d\r\n", static_cast<int>(WaveDataLength));

    for (;;) {
        XferCplt = 0;
        // The DMA only reads the clip; the transfer calls take plain pointers.
        (void)AudioFlashPlay(const_cast<uint16_t*>(&WaveData[kPlayStartWord]), WaveDataLength, kPlayStartOffset);
        while (XferCplt != 1) {
            HAL_Delay(1);
        }
    }
}

void image_setup(void (*last)(void))
{
    HAL_Init();
    run_setup_steps<SystemClock_Config, MX_GPIO_Init, MX_DMA_Init, MX_USART1_UART_Init, MX_SAI1_Init,
                    MX_I2C1_Init>(last);
}

void SystemClock_Config(void) { BoardClock_Config(kClockTreeSAI); }

// Chains the region's transfers: the next one starts before anything is
// printed, so the FIFO never runs dry within a pass.
void HAL_SAI_TxCpltCallback(SAI_HandleTypeDef* hsai)
{
    (void)hsai;
    if (AudioRemSize != 0) {
        const uint32_t count = DMA_MAX(AudioRemSize);
        (void)HAL_SAI_Transmit_DMA(&hsai_BlockB1, reinterpret_cast<uint8_t*>(CurrentPos), static_cast<uint16_t>(count));
        AudioRemSize = AudioRemSize - count;
        CurrentPos = CurrentPos + count;
        printf("AudioRemSize:%d\r\n", static_cast<int>(AudioRemSize));
    } else {
        XferCplt = 1;
        printf("Data transmission to complete.\r\n\r\n");
    }
}

}  // extern "C"
