#include "main.h"

#include <stdio.h>
#include <string.h>

#include "bsp_qspi.h"
#include "clock_config.h"
#include "gpio.h"
#include "quadspi.h"
#include "usart.h"
#include "w25q128fv.h"

namespace {

// The chip's identification in its three bus widths and its JEDEC ID. The
// ID reads send address 0 and, on two and four lines, the mode byte 0x00.
struct IdRead {
    uint32_t instruction;
    uint32_t address_mode;
    uint32_t alternate_mode;
    uint32_t dummy_cycles;
    uint32_t data_mode;
    uint32_t bytes;
    const char* line;  // "%2X": a value below 0x10 shows as a space and one digit
};

const IdRead kIdReads[] = {
    {READ_ID_CMD, QSPI_ADDRESS_1_LINE, QSPI_ALTERNATE_BYTES_NONE, 0, QSPI_DATA_1_LINE, 2,
     "SPI  I/0 Read Device ID : 0x%2X 0x%2X\r\n"},
    {DUAL_READ_ID_CMD, QSPI_ADDRESS_2_LINES, QSPI_ALTERNATE_BYTES_2_LINES, 0, QSPI_DATA_2_LINES, 2,
     "Dual I/O Read Device ID : 0x%2X 0x%2X\r\n"},
    {QUAD_READ_ID_CMD, QSPI_ADDRESS_4_LINES, QSPI_ALTERNATE_BYTES_4_LINES, 4, QSPI_DATA_4_LINES, 2,
     "Quad I/O Read Device ID : 0x%2X 0x%2X\r\n"},
    {READ_JEDEC_ID_CMD, QSPI_ADDRESS_NONE, QSPI_ALTERNATE_BYTES_NONE, 0, QSPI_DATA_1_LINE, 3,
     "Read JEDEC ID :  0x%2X 0x%2X 0x%2X\r\n\r\n"},
};

}  // namespace

extern "C" {

const uint32_t console_pin_speed = GPIO_SPEED_FREQ_LOW;

int main(void)
{
    QSPI_CommandTypeDef s_command;
    // Shown as it is when an ID read fails; zero rather than stale stack.
    uint8_t pData[3] = {0, 0, 0};
    uint8_t wData[256];
    uint8_t rData[256];
    uint32_t i;

    image_setup(nullptr);

    printf("***************QuadSPi Example*******************************\r\n");
    BSP_QSPI_Init();

    // Results are not checked: each line shows what the chip answered.
    s_command.InstructionMode = QSPI_INSTRUCTION_1_LINE;
    s_command.AddressSize = QSPI_ADDRESS_24_BITS;
    s_command.Address = 0;
    s_command.AlternateBytes = 0x00;
    s_command.AlternateBytesSize = QSPI_ALTERNATE_BYTES_8_BITS;
    s_command.DdrMode = QSPI_DDR_MODE_DISABLE;
    s_command.DdrHoldHalfCycle = QSPI_DDR_HHC_ANALOG_DELAY;
    s_command.SIOOMode = QSPI_SIOO_INST_EVERY_CMD;
    for (const IdRead& r : kIdReads) {
        s_command.Instruction = r.instruction;
        s_command.AddressMode = r.address_mode;
        s_command.AlternateByteMode = r.alternate_mode;
        s_command.DummyCycles = r.dummy_cycles;
        s_command.DataMode = r.data_mode;
        s_command.NbData = r.bytes;
        HAL_QSPI_Command(&hqspi, &s_command, HAL_QSPI_TIMEOUT_DEFAULT_VALUE);
        HAL_QSPI_Receive(&hqspi, pData, HAL_QSPI_TIMEOUT_DEFAULT_VALUE);
        printf(r.line, pData[0], pData[1], pData[2]);
    }

    for (i = 0; i < 256; i++) {
        wData[i] = static_cast<uint8_t>(i);
        rData[i] = 0;
    }

    if (BSP_QSPI_Erase_Block(0) == QSPI_OK) {
        printf(" QSPI Erase Block ok\r\n");
    }
    if (BSP_QSPI_Write(wData, 0, 256) == QSPI_OK) {
        printf(" QSPI Write ok\r\n");
    }
    if (BSP_QSPI_Read(rData, 0, 256) == QSPI_OK) {
        printf(" QSPI Read ok\r\n\r\n");
    }

    printf("QSPI Read Data : \r\n");
    for (i = 0; i < 256; i++) {
        printf("0x%02X  ", rData[i]);
    }
    printf("\r\n\r\n");

    // Each differing byte as the byte written, then the byte read.
    for (i = 0; i < 256; i++) {
        if (rData[i] != wData[i]) {
            printf("0x%02X 0x%02X ", wData[i], rData[i]);
        }
    }
    printf("\r\n\r\n");

    if (memcmp(wData, rData, 256) != 0) {
        printf(" W25Q128FV QuadSPI Test False\r\n");
    } else {
        printf(" W25Q128FV QuadSPI Test OK\r\n");
    }

    for (;;) {
        // the test ran once; nothing more to do until reset
    }
}

void image_setup(void (*last)(void))
{
    HAL_Init();
    run_setup_steps<SystemClock_Config, MX_GPIO_Init, MX_QUADSPI_Init, MX_USART1_UART_Init>(last);
}

void SystemClock_Config(void) { BoardClock_Config(kClockTreeQuadSPI); }

}  // extern "C"
