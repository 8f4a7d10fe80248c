// Register values an image's set-up must leave, as a table read back right
// after the set-up calls: for settings the board runs the same with or
// without (pin speeds and pulls, interrupt priorities, preload bits, fields
// of a clock nothing uses), reading them back is the only way to see them.
// Include after the firmware's device headers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace board_test {

struct RegCheck {
    std::string name;
    uint32_t value;     // as read back
    uint32_t mask;
    uint32_t expected;  // under the mask
};

inline void expect_registers(const std::vector<RegCheck>& checks)
{
    for (const RegCheck& c : checks) {
        EXPECT_EQ(c.value & c.mask, c.expected) << c.name << ": read 0x" << std::hex << c.value << ", mask 0x"
                                                << c.mask;
    }
}

inline void add(std::vector<RegCheck>& to, const std::vector<RegCheck>& more)
{
    to.insert(to.end(), more.begin(), more.end());
}

// How a pin is set up: the four fields of its port registers that hold it.
struct PinForm {
    uint32_t mode;   // 0 input, 1 output, 2 alternate function, 3 analog
    uint32_t otype;  // 0 push-pull, 1 open drain
    uint32_t speed;  // 0 low, 1 medium, 2 high, 3 very high
    uint32_t pull;   // 0 none, 1 up, 2 down
    uint32_t af;     // alternate function number
};

inline std::vector<RegCheck> pin_checks(const std::string& name, GPIO_TypeDef* port, uint32_t pin, const PinForm& f)
{
    const uint32_t two = 2U * pin, four = 4U * (pin % 8U);
    return {
        {name + " mode", port->MODER, 3U << two, f.mode << two},
        {name + " output type", port->OTYPER, 1U << pin, f.otype << pin},
        {name + " speed", port->OSPEEDR, 3U << two, f.speed << two},
        {name + " pull", port->PUPDR, 3U << two, f.pull << two},
        {name + " alternate function", port->AFR[pin / 8U], 0xFU << four, f.af << four},
    };
}

// A device interrupt's priority byte (4 implemented bits) and its enable.
inline std::vector<RegCheck> irq_checks(const std::string& name, int irq, uint32_t preempt, bool enabled)
{
    const uint32_t bit = 1U << (irq % 32);
    return {
        {name + " priority", NVIC->IP[irq], 0xFFU, preempt << 4},
        {name + " enabled", NVIC->ISER[irq / 32], bit, enabled ? bit : 0U},
    };
}

// What every image's bring-up and console leave: the board clock tree with
// the image's PLL1 Q divider, two flash wait states at scale 1, four
// preemption bits with the tick at priority 0, and the console on PA9/PA10
// (alternate function 7, the output speed of the image's form) at 115200
// baud 8N1 with neither FIFO nor flow control.
inline std::vector<RegCheck> board_checks(uint32_t pll1_q, uint32_t console_speed)
{
    const PinForm console = {2U, 0U, console_speed, 0U, 7U};
    std::vector<RegCheck> checks = {
        {"PWR CR3 supply update enable", PWR->CR3, 1U << 2, 0U},
        {"PWR D3CR voltage scale 1", PWR->D3CR, PWR_D3CR_VOS, 3U << PWR_D3CR_VOS_Pos},
        {"FLASH ACR two wait states", FLASH->ACR, FLASH_ACR_LATENCY, 2U},
        {"RCC PLLCKSELR HSE, M1 4", RCC->PLLCKSELR, RCC_PLLCKSELR_PLLSRC | RCC_PLLCKSELR_DIVM1,
         2U | (4U << RCC_PLLCKSELR_DIVM1_Pos)},
        {"RCC PLL1DIVR N 400, P 2, Q, R 2", RCC->PLL1DIVR, 0x7F7FFFFFU,
         (399U << RCC_PLLDIVR_N_Pos) | (1U << RCC_PLLDIVR_P_Pos) | ((pll1_q - 1U) << RCC_PLLDIVR_Q_Pos) |
             (1U << RCC_PLLDIVR_R_Pos)},
        {"RCC PLLCFGR PLL1 2-4 MHz input, wide VCO, P Q R on", RCC->PLLCFGR,
         RCC_PLLCFGR_PLL1RGE | RCC_PLLCFGR_PLL1VCOSEL | (7U << 16), (1U << 2) | (7U << 16)},
        {"RCC PLL1FRACR", RCC->PLL1FRACR, 0xFFFFFFFFU, 0U},
        {"RCC D1CFGR core /1, AHB /2, APB3 /2", RCC->D1CFGR, 0xF7FU, 8U | (4U << RCC_D1CFGR_D1PPRE_Pos)},
        {"RCC D2CFGR APB1 /2, APB2 /2", RCC->D2CFGR, RCC_D2CFGR_D2PPRE1 | RCC_D2CFGR_D2PPRE2,
         (4U << RCC_D2CFGR_D2PPRE1_Pos) | (4U << RCC_D2CFGR_D2PPRE2_Pos)},
        {"RCC D3CFGR APB4 /2", RCC->D3CFGR, RCC_D3CFGR_D3PPRE, 4U << RCC_D3CFGR_D3PPRE_Pos},
        {"RCC CFGR system clock PLL1", RCC->CFGR, RCC_CFGR_SW | RCC_CFGR_SWS, 3U | (3U << RCC_CFGR_SWS_Pos)},
        {"RCC D2CCIP2R USART1 from APB2", RCC->D2CCIP2R, 7U << 3, 0U},
        {"SCB AIRCR four preemption bits", SCB->AIRCR, SCB_AIRCR_PRIGROUP_Msk, 3U << SCB_AIRCR_PRIGROUP_Pos},
        {"SysTick priority", SCB->SHPR[11], 0xFFU, 0U},
        {"USART1 BRR 115200 from 100 MHz", USART1->BRR, 0xFFFFU, 868U},
        {"USART1 CR1 enabled, TX RX, 8N1, x16, no FIFO", USART1->CR1, 0xFFFFFFFFU, 0xDU},
        {"USART1 CR2 one stop bit", USART1->CR2, 3U << 12, 0U},
        {"USART1 CR3 no flow control, 3-sample", USART1->CR3, (3U << 8) | (1U << 11), 0U},
        {"USART1 PRESC /1", USART1->PRESC, 0xFU, 0U},
    };
    add(checks, pin_checks("PA9 console TX", GPIOA, 9, console));
    add(checks, pin_checks("PA10 console RX", GPIOA, 10, console));
    return checks;
}

// The GPIO port clocks an image switches on, ports by letter, and no other.
inline RegCheck port_clocks(const std::string& ports)
{
    uint32_t bits = 0;
    for (char p : ports) {
        bits |= 1U << (p - 'A');
    }
    return {"RCC AHB4ENR ports " + ports, RCC->AHB4ENR, 0x7FFU, bits};
}

}  // namespace board_test
