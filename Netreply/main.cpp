#include "main.h"

#include <stdio.h>

#include "clock_config.h"
#include "gpio.h"
#include "lwip.h"
#include "netreply.h"
#include "usart.h"

namespace {

// Region 0: the two descriptor rings, device memory (never cached, writes
// buffered), so the DMA and the core always see the same descriptors.
// Region 1: the upper half of D2 SRAM3, normal memory cached write-through.
// The receive buffers lie in neither and stay cached write-back: the glue
// keeps them coherent with cache maintenance.
void MPU_Config(void)
{
    MPU_Region_InitTypeDef MPU_InitStruct = {};

    HAL_MPU_Disable();

    MPU_InitStruct.Enable = MPU_REGION_ENABLE;
    MPU_InitStruct.Number = MPU_REGION_NUMBER0;
    MPU_InitStruct.BaseAddress = 0x30040000U;
    MPU_InitStruct.Size = MPU_REGION_SIZE_256B;
    MPU_InitStruct.SubRegionDisable = 0x00;
    MPU_InitStruct.TypeExtField = MPU_TEX_LEVEL0;
    MPU_InitStruct.AccessPermission = MPU_REGION_FULL_ACCESS;
    MPU_InitStruct.DisableExec = MPU_INSTRUCTION_ACCESS_ENABLE;
    MPU_InitStruct.IsShareable = MPU_ACCESS_NOT_SHAREABLE;
    MPU_InitStruct.IsCacheable = MPU_ACCESS_NOT_CACHEABLE;
    MPU_InitStruct.IsBufferable = MPU_ACCESS_BUFFERABLE;
    HAL_MPU_ConfigRegion(&MPU_InitStruct);

    MPU_InitStruct.Enable = MPU_REGION_ENABLE;
    MPU_InitStruct.Number = MPU_REGION_NUMBER1;
    MPU_InitStruct.BaseAddress = 0x30044000U;
    MPU_InitStruct.Size = MPU_REGION_SIZE_16KB;
    MPU_InitStruct.SubRegionDisable = 0x00;
    MPU_InitStruct.TypeExtField = MPU_TEX_LEVEL0;
    MPU_InitStruct.AccessPermission = MPU_REGION_FULL_ACCESS;
    MPU_InitStruct.DisableExec = MPU_INSTRUCTION_ACCESS_ENABLE;
    MPU_InitStruct.IsShareable = MPU_ACCESS_NOT_SHAREABLE;
    MPU_InitStruct.IsCacheable = MPU_ACCESS_CACHEABLE;
    MPU_InitStruct.IsBufferable = MPU_ACCESS_NOT_BUFFERABLE;
    HAL_MPU_ConfigRegion(&MPU_InitStruct);

    HAL_MPU_Enable(MPU_PRIVILEGED_DEFAULT);
}

}  // namespace

extern "C" {

const uint32_t console_pin_speed = GPIO_SPEED_FREQ_LOW;

int main(void)
{
    image_setup(nullptr);

    printf("ETH LwIP UDP_Client LAN8742 Test \r\n");
    netreply_connect();

    // The only context that enters the stack. Requests PI11 recorded before
    // the first pass, during start-up, are served by that pass.
    for (;;) {
        MX_LWIP_Process();
        netreply_serve_requests();
    }
}

void image_setup(void (*last)(void))
{
    MPU_Config();
    SCB_EnableICache();
    SCB_EnableDCache();

    HAL_Init();
    if (run_setup_steps<SystemClock_Config>(last)) {
        return;
    }
    // Before anything touches the descriptors and receive buffers placed there.
    __HAL_RCC_D2SRAM3_CLK_ENABLE();
    run_setup_steps<MX_GPIO_Init, MX_USART1_UART_Init, MX_LWIP_Init>(last);
}

void SystemClock_Config(void) { BoardClock_Config(kClockTreeBase); }

// Runs in the EXTI interrupt. It never enters the stack: it only reports the
// edge and leaves the datagram to the main loop.
void HAL_GPIO_EXTI_Callback(uint16_t GPIO_Pin)
{
    (void)GPIO_Pin;
    if (HAL_GPIO_ReadPin(GPIOI, GPIO_PIN_11) != GPIO_PIN_RESET) {
        return;  // back high already: not a press
    }
    printf("udp send\r\n");
    netreply_request_send();
}

// Reports the failed step and lets start-up go on with the next one. Before
// the console is set up the message is refused and nothing shows.
void Error_Handler(void)
{
    printf("Error_Handler\r\n");
}

}  // extern "C"
