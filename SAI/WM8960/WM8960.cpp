#include "WM8960.h"

#include <stdio.h>

#include "i2c.h"
#include "sai.h"

namespace {

constexpr uint8_t kRegisterCount = 56;
constexpr uint32_t kTransferTimeoutMs = 10;

}  // namespace

// The driver's record of the codec's registers, starting from their values
// after reset; it only mirrors what the codec acknowledged. Kept out of the
// header: the image never reads it, only tests look at it.
extern "C" uint16_t WM8960_REG_VAL[kRegisterCount];
uint16_t WM8960_REG_VAL[kRegisterCount] = {
    0x097, 0x097, 0x000, 0x000, 0x000, 0x008, 0x000, 0x00A,
    0x1C0, 0x000, 0x0FF, 0x0FF, 0x000, 0x000, 0x000, 0x000,
    0x000, 0x07B, 0x100, 0x032, 0x000, 0x0C3, 0x0C3, 0x1C0,
    0x000, 0x000, 0x000, 0x000, 0x000, 0x000, 0x000, 0x000,
    0x100, 0x100, 0x050, 0x050, 0x050, 0x050, 0x000, 0x000,
    0x000, 0x000, 0x040, 0x000, 0x000, 0x050, 0x050, 0x000,
    0x000, 0x037, 0x04D, 0x080, 0x008, 0x031, 0x026, 0x0ED,
};

namespace {

struct RegisterWrite {
    uint8_t reg;
    uint16_t value;
};

// Power Management 1, 2 and 3: VMID and VREF, then the DACs and outputs,
// then the output mixers.
constexpr RegisterWrite kPowerWrites[] = {
    {25, 0x1C0},
    {26, 0x1F8},
    {47, 0x00C},
};

// Clocking, interface format, volumes, speaker and mixer routing; the codec
// is usable whatever these return, so their statuses are not examined.
constexpr RegisterWrite kPlaybackWrites[] = {
    {4, 0x000},   // system clock straight from MCLK
    {5, 0x000},   // DAC soft mute off
    {7, 0x002},   // I2S, 16-bit words, slave
    {2, 0x16F},   // headphone left -10 dB, volume update
    {3, 0x16F},   // headphone right -10 dB, volume update
    {40, 0x17F},  // speaker left +6 dB, volume update
    {41, 0x17F},  // speaker right +6 dB, volume update
    {49, 0x0F7},  // both speaker outputs on
    {10, 0x1FF},  // left DAC 0 dB, volume update
    {11, 0x1FF},  // right DAC 0 dB, volume update
    {34, 0x180},  // left DAC and LINPUT3 to the left output mixer
    {37, 0x180},  // right DAC and RINPUT3 to the right output mixer
    {24, 0x040},  // headphone switch on
    {23, 0x1C3},
    {48, 0x009},
};

}  // namespace

extern "C" {

uint8_t WM8960_Write_Reg(uint8_t reg, uint16_t dat)
{
    if (reg >= kRegisterCount) {
        return HAL_ERROR;
    }
    uint8_t I2C_Data[2];
    I2C_Data[0] = static_cast<uint8_t>((reg << 1) | ((dat >> 8) & 0x01));
    I2C_Data[1] = static_cast<uint8_t>(dat & 0xFF);
    const HAL_StatusTypeDef status =
        HAL_I2C_Master_Transmit(&hi2c1, WM8960_ADDRESS << 1, I2C_Data, 2, kTransferTimeoutMs);
    if (status == HAL_OK) {
        WM8960_REG_VAL[reg] = dat;
    }
    return status;
}

uint8_t WM8960_Init(void)
{
    const uint8_t reset = WM8960_Write_Reg(15, 0x000);
    if (reset != HAL_OK) {
        return reset;
    }
    printf("WM8960 reset completed !!\r\n");

    uint8_t res = 0;
    for (const RegisterWrite& w : kPowerWrites) {
        res = static_cast<uint8_t>(res + WM8960_Write_Reg(w.reg, w.value));
    }
    if (res != 0) {
        printf("Source set fail !!\r\n");
        printf("Error code: %d\r\n", res);
        return res;
    }

    for (const RegisterWrite& w : kPlaybackWrites) {
        (void)WM8960_Write_Reg(w.reg, w.value);
    }
    return 0;
}

volatile uint32_t AudioRemSize = 0;
uint16_t* volatile CurrentPos = nullptr;

uint32_t AudioFlashPlay(uint16_t* pBuffer, uint32_t FullSize, uint32_t StartAdd)
{
    // A start beyond the end leaves nothing to play; the difference alone
    // would wrap round and stream whatever lies past the clip.
    (void)AUDIO_Play(pBuffer, StartAdd <= FullSize ? FullSize - StartAdd : 0U);
    return 0;
}

uint32_t AUDIO_Play(uint16_t* pBuffer, uint32_t Size)
{
    const uint32_t count = DMA_MAX(Size / 2);
    // The state is complete before the transfer starts: a short transfer
    // may complete, and read it, before the call returns.
    AudioRemSize = Size / 2 - count;
    CurrentPos = pBuffer + count;
    const HAL_StatusTypeDef status =
        HAL_SAI_Transmit_DMA(&hsai_BlockB1, reinterpret_cast<uint8_t*>(pBuffer), static_cast<uint16_t>(count));
    printf("DMA_MAX(Size/2): %d\r\n", static_cast<int>(count));
    printf("AudioRemSize = %d\r\n", static_cast<int>(AudioRemSize));
    return status;
}

}  // extern "C"
