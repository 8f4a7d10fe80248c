/*
 * Configures GPIO pins and their EXTI lines, and sets, reads and toggles pin levels. HAL_GPIO_Init
 * handles each bit set in the 16-bit pin mask the same way. For each pin it writes the fields in
 * OSPEEDR, OTYPER, PUPDR, AFR and MODER. When the mode has an EXTI bit, it also routes that line
 * to the port and sets the line's trigger and mask bits. HAL_GPIO_EXTI_IRQHandler clears the
 * pending lines and then calls the weak HAL_GPIO_EXTI_Callback.
 */
#include "stm32h7xx_hal.h"

namespace {

// MODER values.
constexpr uint32_t kModeOutput = 1U;
constexpr uint32_t kModeAlternate = 2U;
constexpr uint32_t kModeAnalog = 3U;

// Ports lie GPIO_PORT_STRIDE bytes apart from GPIOA_BASE, so this gives 0 for GPIOA, 1 for GPIOB
// and so on, which is the value an EXTICR field selects.
uint32_t port_index(const GPIO_TypeDef* port)
{
    return static_cast<uint32_t>((reinterpret_cast<uintptr_t>(port) - GPIOA_BASE) / GPIO_PORT_STRIDE);
}

void configure_exti_line(const GPIO_TypeDef* port, uint32_t pin, uint32_t mode)
{
    const uint32_t line = 1U << pin;
    // Each EXTICR word holds four 4-bit port fields. For example, pin 6 goes to EXTICR[1] at shift
    // 8.
    const uint32_t shift = 4U * (pin & 3U);
    MODIFY_REG(SYSCFG->EXTICR[pin >> 2], 0xFU << shift, port_index(port) << shift);

    // Only this line's bit changes. Each of the four registers follows its own mode bit, so a
    // trigger or mask that is not asked for is cleared.
    auto apply = [line](reg32& r, bool on) {
        uint32_t v = r;
        v = on ? (v | line) : (v & ~line);
        r = v;
    };
    apply(EXTI->RTSR1, (mode & GPIO_MODE_TRIGGER_RISING) != 0U);
    apply(EXTI->FTSR1, (mode & GPIO_MODE_TRIGGER_FALLING) != 0U);
    apply(EXTI->CPUEMR1, (mode & GPIO_MODE_EXTI_EVT) != 0U);
    apply(EXTI->CPUIMR1, (mode & GPIO_MODE_EXTI_IT) != 0U);
}

}  // namespace

extern "C" {

// Order matters for outputs: speed, type, pull and alternate function are
// set before the mode, so the pin starts driving with everything in place
// and with the level already in ODR.
void HAL_GPIO_Init(GPIO_TypeDef* GPIOx, GPIO_InitTypeDef* GPIO_Init)
{
    const uint32_t mode = GPIO_Init->Mode;
    const uint32_t moder = mode & GPIO_MODE_MODER_Msk;
    for (uint32_t pin = 0; pin < 16U; ++pin) {
        if ((GPIO_Init->Pin & (1U << pin)) == 0U) {
            continue;
        }
        const uint32_t two = 2U * pin;
        // Speed and output type matter only when the pin drives.
        if (moder == kModeOutput || moder == kModeAlternate) {
            MODIFY_REG(GPIOx->OSPEEDR, 3U << two, (GPIO_Init->Speed & 3U) << two);
            MODIFY_REG(GPIOx->OTYPER, 1U << pin, ((mode & GPIO_MODE_OD_Msk) ? 1U : 0U) << pin);
        }
        // Analog pins keep their pull field as it was.
        if (moder != kModeAnalog) {
            MODIFY_REG(GPIOx->PUPDR, 3U << two, (GPIO_Init->Pull & 3U) << two);
        }
        if (moder == kModeAlternate) {
            const uint32_t shift = 4U * (pin & 7U);
            MODIFY_REG(GPIOx->AFR[pin >> 3], 0xFU << shift, (GPIO_Init->Alternate & 0xFU) << shift);
        }
        MODIFY_REG(GPIOx->MODER, 3U << two, moder << two);
        if ((mode & (GPIO_MODE_EXTI_IT | GPIO_MODE_EXTI_EVT)) != 0U) {
            configure_exti_line(GPIOx, pin, mode);
        }
    }
}

void HAL_GPIO_WritePin(GPIO_TypeDef* GPIOx, uint16_t GPIO_Pin, GPIO_PinState PinState)
{
    // The low half of BSRR sets pins and the high half resets them, so one write changes only the
    // pins in GPIO_Pin.
    GPIOx->BSRR = (PinState != GPIO_PIN_RESET) ? static_cast<uint32_t>(GPIO_Pin)
                                              : static_cast<uint32_t>(GPIO_Pin) << 16;
}

GPIO_PinState HAL_GPIO_ReadPin(GPIO_TypeDef* GPIOx, uint16_t GPIO_Pin)
{
    return (GPIOx->IDR & GPIO_Pin) != 0U ? GPIO_PIN_SET : GPIO_PIN_RESET;
}

void HAL_GPIO_TogglePin(GPIO_TypeDef* GPIOx, uint16_t GPIO_Pin)
{
    const uint32_t odr = GPIOx->ODR;
    // Pins that are high now go to the reset half and pins that are low go to the set half. With
    // pin 3 high and pin 5 low, toggling both writes bits 19 and 5.
    GPIOx->BSRR = ((odr & GPIO_Pin) << 16) | (~odr & GPIO_Pin);
}

void HAL_GPIO_EXTI_IRQHandler(uint16_t GPIO_Pin)
{
    // The callback runs only when at least one of the given lines is pending. Writing the mask
    // back clears them before the callback, so an edge during the callback pends again.
    if ((EXTI->CPUPR1 & GPIO_Pin) != 0U) {
        EXTI->CPUPR1 = GPIO_Pin;
        HAL_GPIO_EXTI_Callback(GPIO_Pin);
    }
}

__weak void HAL_GPIO_EXTI_Callback(uint16_t GPIO_Pin) { UNUSED(GPIO_Pin); }

}  // extern "C"
