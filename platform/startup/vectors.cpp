// The vector table and its weak bindings. Every handler name is a weak alias
// of one default handler; an image takes a vector over by defining a
// function of that name.
#include "vectors.h"

extern "C" {

// An enabled interrupt or exception without a handler of its own ends here,
// spinning: a handler of higher priority still runs, as it would on the chip.
void Default_Handler(void)
{
    // Every weak alias below resolves to this one function, so a debugger stopped in this loop
    // shows Default_Handler whatever vector fired; the active exception number in IPSR tells which
    // vector it was.
    for (;;) {
    }
}

// Each use declares a weak symbol whose address is Default_Handler's. A strong definition of the
// same name anywhere in the link replaces it in the table. These declarations sit inside extern
// "C", so a handler written in C++ must also be extern "C", or its mangled name will not match and
// the default stays.
#define WEAK_HANDLER(name) void name(void) __attribute__((weak, alias("Default_Handler")))

// Core exceptions in exception-number order, NMI being exception 2. Reset_Handler gets no weak
// alias here and is only declared in vectors.h, so its definition has to come from another part of
// the link.
WEAK_HANDLER(NMI_Handler);
WEAK_HANDLER(HardFault_Handler);
WEAK_HANDLER(MemManage_Handler);
WEAK_HANDLER(BusFault_Handler);
WEAK_HANDLER(UsageFault_Handler);
// SVC is exception 11. The table fills exceptions 7 to 10 with nullptr, and those slots have no
// name that an image could define.
WEAK_HANDLER(SVC_Handler);
WEAK_HANDLER(DebugMon_Handler);
// PendSV is exception 14. Slot 13, between DebugMon and PendSV, is nullptr in the table.
WEAK_HANDLER(PendSV_Handler);
WEAK_HANDLER(SysTick_Handler);
// Device interrupts start here in IRQ order. IRQ n is exception n + 16 and sits at handlers[n +
// 15]: WWDG (IRQ 0) is handlers[15], and USART1 (IRQ 37) is handlers[52], word 53 of the table,
// byte offset 212. Adding a vector takes both a line in this list and an entry at its number in
// the table.
WEAK_HANDLER(WWDG_IRQHandler);
WEAK_HANDLER(PVD_AVD_IRQHandler);
WEAK_HANDLER(TAMP_STAMP_IRQHandler);
WEAK_HANDLER(RTC_WKUP_IRQHandler);
WEAK_HANDLER(FLASH_IRQHandler);
WEAK_HANDLER(RCC_IRQHandler);
WEAK_HANDLER(EXTI0_IRQHandler);
WEAK_HANDLER(EXTI1_IRQHandler);
WEAK_HANDLER(EXTI2_IRQHandler);
WEAK_HANDLER(EXTI3_IRQHandler);
WEAK_HANDLER(EXTI4_IRQHandler);
WEAK_HANDLER(DMA1_Stream0_IRQHandler);
WEAK_HANDLER(DMA1_Stream1_IRQHandler);
WEAK_HANDLER(DMA1_Stream2_IRQHandler);
WEAK_HANDLER(DMA1_Stream3_IRQHandler);
WEAK_HANDLER(DMA1_Stream4_IRQHandler);
WEAK_HANDLER(DMA1_Stream5_IRQHandler);
WEAK_HANDLER(DMA1_Stream6_IRQHandler);
WEAK_HANDLER(ADC_IRQHandler);
WEAK_HANDLER(FDCAN1_IT0_IRQHandler);
WEAK_HANDLER(FDCAN2_IT0_IRQHandler);
WEAK_HANDLER(FDCAN1_IT1_IRQHandler);
WEAK_HANDLER(FDCAN2_IT1_IRQHandler);
WEAK_HANDLER(EXTI9_5_IRQHandler);
WEAK_HANDLER(TIM1_BRK_IRQHandler);
WEAK_HANDLER(TIM1_UP_IRQHandler);
WEAK_HANDLER(TIM1_TRG_COM_IRQHandler);
WEAK_HANDLER(TIM1_CC_IRQHandler);
WEAK_HANDLER(TIM2_IRQHandler);
WEAK_HANDLER(TIM3_IRQHandler);
WEAK_HANDLER(TIM4_IRQHandler);
WEAK_HANDLER(I2C1_EV_IRQHandler);
WEAK_HANDLER(I2C1_ER_IRQHandler);
WEAK_HANDLER(I2C2_EV_IRQHandler);
WEAK_HANDLER(I2C2_ER_IRQHandler);
WEAK_HANDLER(SPI1_IRQHandler);
WEAK_HANDLER(SPI2_IRQHandler);
WEAK_HANDLER(USART1_IRQHandler);
WEAK_HANDLER(USART2_IRQHandler);
WEAK_HANDLER(USART3_IRQHandler);
WEAK_HANDLER(EXTI15_10_IRQHandler);
// RTC_Alarm is IRQ 41. This list skips the table's reserved slot 42, so the next name,
// TIM8_BRK_TIM12, is IRQ 43 rather than 42. Counting lines in this list does not give IRQ numbers;
// the numbered comments in the table do.
WEAK_HANDLER(RTC_Alarm_IRQHandler);
WEAK_HANDLER(TIM8_BRK_TIM12_IRQHandler);
WEAK_HANDLER(TIM8_UP_TIM13_IRQHandler);
WEAK_HANDLER(TIM8_TRG_COM_TIM14_IRQHandler);
WEAK_HANDLER(TIM8_CC_IRQHandler);
WEAK_HANDLER(DMA1_Stream7_IRQHandler);
WEAK_HANDLER(FMC_IRQHandler);
WEAK_HANDLER(SDMMC1_IRQHandler);
WEAK_HANDLER(TIM5_IRQHandler);
WEAK_HANDLER(SPI3_IRQHandler);
WEAK_HANDLER(UART4_IRQHandler);
WEAK_HANDLER(UART5_IRQHandler);
WEAK_HANDLER(TIM6_DAC_IRQHandler);
WEAK_HANDLER(TIM7_IRQHandler);
WEAK_HANDLER(DMA2_Stream0_IRQHandler);
WEAK_HANDLER(DMA2_Stream1_IRQHandler);
WEAK_HANDLER(DMA2_Stream2_IRQHandler);
WEAK_HANDLER(DMA2_Stream3_IRQHandler);
WEAK_HANDLER(DMA2_Stream4_IRQHandler);
WEAK_HANDLER(ETH_IRQHandler);
WEAK_HANDLER(ETH_WKUP_IRQHandler);
// FDCAN_CAL is IRQ 63. The table leaves 64 to 67 as nullptr, so DMA2_Stream5 is IRQ 68.
WEAK_HANDLER(FDCAN_CAL_IRQHandler);
WEAK_HANDLER(DMA2_Stream5_IRQHandler);
WEAK_HANDLER(DMA2_Stream6_IRQHandler);
WEAK_HANDLER(DMA2_Stream7_IRQHandler);
WEAK_HANDLER(USART6_IRQHandler);
WEAK_HANDLER(I2C3_EV_IRQHandler);
WEAK_HANDLER(I2C3_ER_IRQHandler);
WEAK_HANDLER(OTG_HS_EP1_OUT_IRQHandler);
WEAK_HANDLER(OTG_HS_EP1_IN_IRQHandler);
WEAK_HANDLER(OTG_HS_WKUP_IRQHandler);
WEAK_HANDLER(OTG_HS_IRQHandler);
// DCMI is IRQ 78. Slot 79 is nullptr and RNG is IRQ 80.
WEAK_HANDLER(DCMI_IRQHandler);
WEAK_HANDLER(RNG_IRQHandler);
WEAK_HANDLER(FPU_IRQHandler);
WEAK_HANDLER(UART7_IRQHandler);
WEAK_HANDLER(UART8_IRQHandler);
WEAK_HANDLER(SPI4_IRQHandler);
WEAK_HANDLER(SPI5_IRQHandler);
WEAK_HANDLER(SPI6_IRQHandler);
WEAK_HANDLER(SAI1_IRQHandler);
WEAK_HANDLER(LTDC_IRQHandler);
WEAK_HANDLER(LTDC_ER_IRQHandler);
WEAK_HANDLER(DMA2D_IRQHandler);
WEAK_HANDLER(SAI2_IRQHandler);
WEAK_HANDLER(QUADSPI_IRQHandler);
WEAK_HANDLER(LPTIM1_IRQHandler);
WEAK_HANDLER(CEC_IRQHandler);
WEAK_HANDLER(I2C4_EV_IRQHandler);
WEAK_HANDLER(I2C4_ER_IRQHandler);
WEAK_HANDLER(SPDIF_RX_IRQHandler);
WEAK_HANDLER(OTG_FS_EP1_OUT_IRQHandler);
WEAK_HANDLER(OTG_FS_EP1_IN_IRQHandler);
WEAK_HANDLER(OTG_FS_WKUP_IRQHandler);
WEAK_HANDLER(OTG_FS_IRQHandler);
WEAK_HANDLER(DMAMUX1_OVR_IRQHandler);
WEAK_HANDLER(HRTIM1_Master_IRQHandler);
WEAK_HANDLER(HRTIM1_TIMA_IRQHandler);
WEAK_HANDLER(HRTIM1_TIMB_IRQHandler);
WEAK_HANDLER(HRTIM1_TIMC_IRQHandler);
WEAK_HANDLER(HRTIM1_TIMD_IRQHandler);
WEAK_HANDLER(HRTIM1_TIME_IRQHandler);
WEAK_HANDLER(HRTIM1_FLT_IRQHandler);
WEAK_HANDLER(DFSDM1_FLT0_IRQHandler);
WEAK_HANDLER(DFSDM1_FLT1_IRQHandler);
WEAK_HANDLER(DFSDM1_FLT2_IRQHandler);
WEAK_HANDLER(DFSDM1_FLT3_IRQHandler);
WEAK_HANDLER(SAI3_IRQHandler);
WEAK_HANDLER(SWPMI1_IRQHandler);
WEAK_HANDLER(TIM15_IRQHandler);
WEAK_HANDLER(TIM16_IRQHandler);
WEAK_HANDLER(TIM17_IRQHandler);
WEAK_HANDLER(MDIOS_WKUP_IRQHandler);
WEAK_HANDLER(MDIOS_IRQHandler);
WEAK_HANDLER(JPEG_IRQHandler);
// MDMA is IRQ 122. Slot 123 is nullptr, SDMMC2 is 124 and HSEM1 is 125; slot 126 is nullptr, so
// ADC3 is 127.
WEAK_HANDLER(MDMA_IRQHandler);
WEAK_HANDLER(SDMMC2_IRQHandler);
WEAK_HANDLER(HSEM1_IRQHandler);
WEAK_HANDLER(ADC3_IRQHandler);
WEAK_HANDLER(DMAMUX2_OVR_IRQHandler);
WEAK_HANDLER(BDMA_Channel0_IRQHandler);
WEAK_HANDLER(BDMA_Channel1_IRQHandler);
WEAK_HANDLER(BDMA_Channel2_IRQHandler);
WEAK_HANDLER(BDMA_Channel3_IRQHandler);
WEAK_HANDLER(BDMA_Channel4_IRQHandler);
WEAK_HANDLER(BDMA_Channel5_IRQHandler);
WEAK_HANDLER(BDMA_Channel6_IRQHandler);
WEAK_HANDLER(BDMA_Channel7_IRQHandler);
WEAK_HANDLER(COMP_IRQHandler);
WEAK_HANDLER(LPTIM2_IRQHandler);
WEAK_HANDLER(LPTIM3_IRQHandler);
WEAK_HANDLER(LPTIM4_IRQHandler);
WEAK_HANDLER(LPTIM5_IRQHandler);
WEAK_HANDLER(LPUART1_IRQHandler);
WEAK_HANDLER(WWDG_RST_IRQHandler);
// CRS is IRQ 144. Slots 145, 147 and 148 are nullptr around SAI4 (146), and WAKEUP_PIN (149) is
// the last entry: handlers[164], exception 165. The list holds 139 device names, which with 11
// reserved slots makes the 150 interrupts.
WEAK_HANDLER(CRS_IRQHandler);
WEAK_HANDLER(SAI4_IRQHandler);
WEAK_HANDLER(WAKEUP_PIN_IRQHandler);

__attribute__((section(".isr_vector"), used)) const VectorTable __Vectors = {
    &__initial_sp,
    {
        Reset_Handler,
        NMI_Handler,
        HardFault_Handler,
        MemManage_Handler,
        BusFault_Handler,
        UsageFault_Handler,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        SVC_Handler,
        DebugMon_Handler,
        nullptr,
        PendSV_Handler,
        SysTick_Handler,
        WWDG_IRQHandler,  // 0
        PVD_AVD_IRQHandler,  // 1
        TAMP_STAMP_IRQHandler,  // 2
        RTC_WKUP_IRQHandler,  // 3
        FLASH_IRQHandler,  // 4
        RCC_IRQHandler,  // 5
        EXTI0_IRQHandler,  // 6
        EXTI1_IRQHandler,  // 7
        EXTI2_IRQHandler,  // 8
        EXTI3_IRQHandler,  // 9
        EXTI4_IRQHandler,  // 10
        DMA1_Stream0_IRQHandler,  // 11
        DMA1_Stream1_IRQHandler,  // 12
        DMA1_Stream2_IRQHandler,  // 13
        DMA1_Stream3_IRQHandler,  // 14
        DMA1_Stream4_IRQHandler,  // 15
        DMA1_Stream5_IRQHandler,  // 16
        DMA1_Stream6_IRQHandler,  // 17
        ADC_IRQHandler,  // 18
        FDCAN1_IT0_IRQHandler,  // 19
        FDCAN2_IT0_IRQHandler,  // 20
        FDCAN1_IT1_IRQHandler,  // 21
        FDCAN2_IT1_IRQHandler,  // 22
        EXTI9_5_IRQHandler,  // 23
        TIM1_BRK_IRQHandler,  // 24
        TIM1_UP_IRQHandler,  // 25
        TIM1_TRG_COM_IRQHandler,  // 26
        TIM1_CC_IRQHandler,  // 27
        TIM2_IRQHandler,  // 28
        TIM3_IRQHandler,  // 29
        TIM4_IRQHandler,  // 30
        I2C1_EV_IRQHandler,  // 31
        I2C1_ER_IRQHandler,  // 32
        I2C2_EV_IRQHandler,  // 33
        I2C2_ER_IRQHandler,  // 34
        SPI1_IRQHandler,  // 35
        SPI2_IRQHandler,  // 36
        USART1_IRQHandler,  // 37
        USART2_IRQHandler,  // 38
        USART3_IRQHandler,  // 39
        EXTI15_10_IRQHandler,  // 40
        RTC_Alarm_IRQHandler,  // 41
        nullptr,  // 42
        TIM8_BRK_TIM12_IRQHandler,  // 43
        TIM8_UP_TIM13_IRQHandler,  // 44
        TIM8_TRG_COM_TIM14_IRQHandler,  // 45
        TIM8_CC_IRQHandler,  // 46
        DMA1_Stream7_IRQHandler,  // 47
        FMC_IRQHandler,  // 48
        SDMMC1_IRQHandler,  // 49
        TIM5_IRQHandler,  // 50
        SPI3_IRQHandler,  // 51
        UART4_IRQHandler,  // 52
        UART5_IRQHandler,  // 53
        TIM6_DAC_IRQHandler,  // 54
        TIM7_IRQHandler,  // 55
        DMA2_Stream0_IRQHandler,  // 56
        DMA2_Stream1_IRQHandler,  // 57
        DMA2_Stream2_IRQHandler,  // 58
        DMA2_Stream3_IRQHandler,  // 59
        DMA2_Stream4_IRQHandler,  // 60
        ETH_IRQHandler,  // 61
        ETH_WKUP_IRQHandler,  // 62
        FDCAN_CAL_IRQHandler,  // 63
        nullptr,  // 64
        nullptr,  // 65
        nullptr,  // 66
        nullptr,  // 67
        DMA2_Stream5_IRQHandler,  // 68
        DMA2_Stream6_IRQHandler,  // 69
        DMA2_Stream7_IRQHandler,  // 70
        USART6_IRQHandler,  // 71
        I2C3_EV_IRQHandler,  // 72
        I2C3_ER_IRQHandler,  // 73
        OTG_HS_EP1_OUT_IRQHandler,  // 74
        OTG_HS_EP1_IN_IRQHandler,  // 75
        OTG_HS_WKUP_IRQHandler,  // 76
        OTG_HS_IRQHandler,  // 77
        DCMI_IRQHandler,  // 78
        nullptr,  // 79
        RNG_IRQHandler,  // 80
        FPU_IRQHandler,  // 81
        UART7_IRQHandler,  // 82
        UART8_IRQHandler,  // 83
        SPI4_IRQHandler,  // 84
        SPI5_IRQHandler,  // 85
        SPI6_IRQHandler,  // 86
        SAI1_IRQHandler,  // 87
        LTDC_IRQHandler,  // 88
        LTDC_ER_IRQHandler,  // 89
        DMA2D_IRQHandler,  // 90
        SAI2_IRQHandler,  // 91
        QUADSPI_IRQHandler,  // 92
        LPTIM1_IRQHandler,  // 93
        CEC_IRQHandler,  // 94
        I2C4_EV_IRQHandler,  // 95
        I2C4_ER_IRQHandler,  // 96
        SPDIF_RX_IRQHandler,  // 97
        OTG_FS_EP1_OUT_IRQHandler,  // 98
        OTG_FS_EP1_IN_IRQHandler,  // 99
        OTG_FS_WKUP_IRQHandler,  // 100
        OTG_FS_IRQHandler,  // 101
        DMAMUX1_OVR_IRQHandler,  // 102
        HRTIM1_Master_IRQHandler,  // 103
        HRTIM1_TIMA_IRQHandler,  // 104
        HRTIM1_TIMB_IRQHandler,  // 105
        HRTIM1_TIMC_IRQHandler,  // 106
        HRTIM1_TIMD_IRQHandler,  // 107
        HRTIM1_TIME_IRQHandler,  // 108
        HRTIM1_FLT_IRQHandler,  // 109
        DFSDM1_FLT0_IRQHandler,  // 110
        DFSDM1_FLT1_IRQHandler,  // 111
        DFSDM1_FLT2_IRQHandler,  // 112
        DFSDM1_FLT3_IRQHandler,  // 113
        SAI3_IRQHandler,  // 114
        SWPMI1_IRQHandler,  // 115
        TIM15_IRQHandler,  // 116
        TIM16_IRQHandler,  // 117
        TIM17_IRQHandler,  // 118
        MDIOS_WKUP_IRQHandler,  // 119
        MDIOS_IRQHandler,  // 120
        JPEG_IRQHandler,  // 121
        MDMA_IRQHandler,  // 122
        nullptr,  // 123
        SDMMC2_IRQHandler,  // 124
        HSEM1_IRQHandler,  // 125
        nullptr,  // 126
        ADC3_IRQHandler,  // 127
        DMAMUX2_OVR_IRQHandler,  // 128
        BDMA_Channel0_IRQHandler,  // 129
        BDMA_Channel1_IRQHandler,  // 130
        BDMA_Channel2_IRQHandler,  // 131
        BDMA_Channel3_IRQHandler,  // 132
        BDMA_Channel4_IRQHandler,  // 133
        BDMA_Channel5_IRQHandler,  // 134
        BDMA_Channel6_IRQHandler,  // 135
        BDMA_Channel7_IRQHandler,  // 136
        COMP_IRQHandler,  // 137
        LPTIM2_IRQHandler,  // 138
        LPTIM3_IRQHandler,  // 139
        LPTIM4_IRQHandler,  // 140
        LPTIM5_IRQHandler,  // 141
        LPUART1_IRQHandler,  // 142
        WWDG_RST_IRQHandler,  // 143
        CRS_IRQHandler,  // 144
        nullptr,  // 145
        SAI4_IRQHandler,  // 146
        nullptr,  // 147
        nullptr,  // 148
        WAKEUP_PIN_IRQHandler,  // 149
    },
};

}  // extern "C"
