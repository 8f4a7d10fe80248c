#include "main.h"

#include <stdio.h>

#include "clock_config.h"
#include "fatfs.h"
#include "gpio.h"
#include "mdma.h"
#include "sdmmc.h"
#include "usart.h"

extern "C" {

const uint32_t console_pin_speed = GPIO_SPEED_FREQ_LOW;

uint8_t wtext[33] = "This is STM32 working with FatFs";  // the zero byte is written too
char filename[14] = "Cardcheck.txt";
FATFS fs;
FIL fil;
uint32_t byteswritten;
// GCC lays this file's objects out in the reverse order of their
// definitions (in both builds), so bytesread, defined right before rtext,
// lies right after it: the memory beyond the read buffer holds a nonzero
// count when the read-back line is printed, and a line that ran past the
// buffer would show it.
uint32_t bytesread;
uint8_t rtext[100];

int main(void)
{
    image_setup(nullptr);

    printf("\r\n ****** FatFs Example ******\r\n\r\n");

    // Drive 0, delayed: nothing reaches the card until the first open.
    retSD = f_mount(&fs, "", 0);
    if (retSD != FR_OK) {
        printf(" mount error : %d \r\n", retSD);
        Error_Handler();
    } else {
        printf(" mount sucess!!! \r\n");
    }

    // Every step below runs whatever the one before returned; the verdict
    // needs all of them to have succeeded.
    uint32_t failed_steps = 0;
    retSD = f_open(&fil, filename, FA_CREATE_ALWAYS | FA_WRITE);
    if (retSD != FR_OK) {
        ++failed_steps;
        printf(" open file error : %d\r\n", retSD);
    } else {
        printf(" open file sucess!!! \r\n");
    }

    UINT count = 0;
    retSD = f_write(&fil, wtext, sizeof(wtext), &count);
    byteswritten = count;
    if (retSD != FR_OK) {
        ++failed_steps;
        printf(" write file error : %d\r\n", retSD);
    } else {
        printf(" write file sucess!!! \r\n");
        printf(" write Data : %s\r\n", wtext);
    }

    retSD = f_close(&fil);
    if (retSD != FR_OK) {
        ++failed_steps;
        printf(" close error : %d\r\n", retSD);
    } else {
        printf(" close sucess!!! \r\n");
    }

    retSD = f_open(&fil, filename, FA_READ);
    if (retSD != FR_OK) {
        ++failed_steps;
        printf(" open file error : %d\r\n", retSD);
    } else {
        printf(" open file sucess!!! \r\n");
    }

    count = 0;
    retSD = f_read(&fil, rtext, sizeof(rtext), &count);
    bytesread = count;
    if (retSD != FR_OK) {
        ++failed_steps;
        printf(" read error!!! %d\r\n", retSD);
    } else {
        printf(" read sucess!!! \r\n");
        // A file read back without a zero byte in its first 100 fills rtext
        // to the end: the text stops there.
        printf(" read Data : %.*s\r\n", static_cast<int>(sizeof(rtext)), rtext);
    }

    retSD = f_close(&fil);
    if (retSD != FR_OK) {
        ++failed_steps;
        printf(" close error!!! %d\r\n", retSD);
    } else {
        printf(" close sucess!!! \r\n");
    }

    // A pass in which a step failed, or which wrote or read back less than
    // the whole text, proves nothing about the file system: no verdict.
    if (failed_steps == 0 && byteswritten == sizeof(wtext) && bytesread == byteswritten) {
        printf(" FatFs is working well!!!\r\n");
    }

    for (;;) {
        // one pass per reset; nothing more to do
    }
}

void image_setup(void (*last)(void))
{
    // The card is read and written by the processor through the host FIFO,
    // never by DMA, so the caches need no maintenance around transfers.
    SCB_EnableICache();
    SCB_EnableDCache();

    HAL_Init();
    run_setup_steps<SystemClock_Config, MX_GPIO_Init, MX_MDMA_Init, MX_USART1_UART_Init, MX_SDMMC1_SD_Init,
                    MX_FATFS_Init>(last);
}

void SystemClock_Config(void) { BoardClock_Config(kClockTreeSDMMC); }

// Halts for good after saying so. Reached before the console is set up,
// the message is refused and the board stops silently.
void Error_Handler(void)
{
    printf("something wrong ....\r\n");
    for (;;) {
        // the tick keeps running; nothing else happens
    }
}

}  // extern "C"
