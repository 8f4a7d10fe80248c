// The STM32H743 as the board places it: one row per block, with where it
// sits, its interrupt lines, the RCC enable that clocks it and its DMAMUX1
// request lines. The board makes and maps its models from these rows, a
// model takes its own row, and the emulation maps the same memories and
// peripheral windows. Written from the reference manual's memory map,
// interrupt table and RCC chapter; tests/unit/machine_test.cpp holds it
// against the driver layer's own numbers.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

namespace sim {

// The RCC enable bit that clocks a block: without it the chip ignores
// writes (and, where `reads` is set, reads give 0).
struct ClockGate {
    uint32_t enr_offset = 0;  // offset of the RCC ...ENR register; 0 for an always-clocked block
    uint32_t bit = 0;
    bool reads = false;
};

// Offsets of the RCC enable registers the rows name.
namespace rcc_enr {
constexpr uint32_t kAhb3 = 0x0D4, kAhb1 = 0x0D8, kAhb2 = 0x0DC, kAhb4 = 0x0E0, kApb3 = 0x0E4;
constexpr uint32_t kApb1L = 0x0E8, kApb1H = 0x0EC, kApb2 = 0x0F0, kApb4 = 0x0F4;
}  // namespace rcc_enr

struct Block {
    const char* name;   // the reference manual's, as warnings name the block
    const char* model;  // the model kind that serves it (see SIM_PERIPHERAL); nullptr: the board's own or none
    uint32_t base;
    uint32_t size;
    uint8_t irq_count;
    std::array<uint8_t, 8> irqs;  // NVIC lines, in the block's own order (DMA1: stream 0 to 7)
    ClockGate gate;
    std::array<uint8_t, 2> dma_requests;  // DMAMUX1 request ids (0: none), in the block's own order

    int irq(unsigned i = 0) const
    {
        if (i >= irq_count) {
            std::abort();  // a model asking for a line its row does not give: a mistake in the table
        }
        return irqs[i];
    }
    bool contains(uint32_t address) const { return address - base < size; }
};

// Ordered by address. Blocks whose model the board holds by type (core,
// clock tree, GPIO) name no model kind here; Board makes them first, since
// the others reach them while they are made.
inline constexpr Block kStm32h743[] = {
    // name, model kind, base, size, interrupt lines (count, lines), clock gate, DMAMUX1 requests
    {"TIM6", "BasicTimer", 0x40001000, 0x400, 1, {54}, {rcc_enr::kApb1L, 1u << 4}, {}},
    {"TIM7", "BasicTimer", 0x40001400, 0x400, 1, {55}, {rcc_enr::kApb1L, 1u << 5}, {}},
    {"I2C1", "I2c", 0x40005400, 0x400, 2, {31, 32}, {rcc_enr::kApb1L, 1u << 21}, {}},
    {"DAC1", "Dac", 0x40007400, 0x400, 1, {54}, {rcc_enr::kApb1L, 1u << 29}, {}},
    {"OPAMP", "Opamp", 0x40009000, 0x400, 0, {}, {rcc_enr::kApb1H, 1u << 4}, {}},
    {"USART1", "Usart", 0x40011000, 0x400, 1, {37}, {rcc_enr::kApb2, 1u << 4}, {}},
    {"SAI1", "Sai1", 0x40015800, 0x400, 1, {87}, {rcc_enr::kApb2, 1u << 22, true}, {87, 88}},  // blocks A, B
    {"DMA1", "Dma1", 0x40020000, 0x400, 8, {11, 12, 13, 14, 15, 16, 17, 47}, {rcc_enr::kAhb1, 1u << 0}, {}},
    {"DMAMUX1", nullptr, 0x40020800, 0x400, 0, {}, {rcc_enr::kAhb1, 1u << 0}, {}},  // served by DMA1's model
    {"ADC12", "Adc", 0x40022000, 0x400, 1, {18}, {rcc_enr::kAhb1, 1u << 5}, {9, 10}},  // ADC1, ADC2
    {"ETH", "EthMac", 0x40028000, 0x1400, 1, {61}, {rcc_enr::kAhb1, 1u << 15, true}, {}},
    {"WWDG1", "Wwdg", 0x50003000, 0x400, 1, {0}, {rcc_enr::kApb3, 1u << 6}, {}},
    {"AXI", "AxiInterconnect", 0x51000000, 0x100000, 0, {}, {}, {}},  // the interconnect's GPV
    {"MDMA", "Mdma", 0x52000000, 0x1000, 1, {122}, {rcc_enr::kAhb3, 1u << 0}, {}},
    {"FLASH", nullptr, 0x52002000, 0x400, 1, {4}, {}, {}},
    {"QUADSPI", "QuadSpi", 0x52005000, 0x1000, 1, {92}, {rcc_enr::kAhb3, 1u << 14}, {}},
    {"SDMMC1", "Sdmmc", 0x52007000, 0x1000, 1, {49}, {rcc_enr::kAhb3, 1u << 16}, {}},
    // Lines 0 to 4 each, 5 to 9, 10 to 15.
    {"EXTI", nullptr, 0x58000000, 0x400, 7, {6, 7, 8, 9, 10, 23, 40}, {}, {}},
    {"SYSCFG", nullptr, 0x58000400, 0x400, 0, {}, {rcc_enr::kApb4, 1u << 1}, {}},
    {"GPIOA", nullptr, 0x58020000, 0x400, 0, {}, {rcc_enr::kAhb4, 1u << 0}, {}},
    {"GPIOB", nullptr, 0x58020400, 0x400, 0, {}, {rcc_enr::kAhb4, 1u << 1}, {}},
    {"GPIOC", nullptr, 0x58020800, 0x400, 0, {}, {rcc_enr::kAhb4, 1u << 2}, {}},
    {"GPIOD", nullptr, 0x58020C00, 0x400, 0, {}, {rcc_enr::kAhb4, 1u << 3}, {}},
    {"GPIOE", nullptr, 0x58021000, 0x400, 0, {}, {rcc_enr::kAhb4, 1u << 4}, {}},
    {"GPIOF", nullptr, 0x58021400, 0x400, 0, {}, {rcc_enr::kAhb4, 1u << 5}, {}},
    {"GPIOG", nullptr, 0x58021800, 0x400, 0, {}, {rcc_enr::kAhb4, 1u << 6}, {}},
    {"GPIOH", nullptr, 0x58021C00, 0x400, 0, {}, {rcc_enr::kAhb4, 1u << 7}, {}},
    {"GPIOI", nullptr, 0x58022000, 0x400, 0, {}, {rcc_enr::kAhb4, 1u << 8}, {}},
    {"GPIOJ", nullptr, 0x58022400, 0x400, 0, {}, {rcc_enr::kAhb4, 1u << 9}, {}},
    {"GPIOK", nullptr, 0x58022800, 0x400, 0, {}, {rcc_enr::kAhb4, 1u << 10}, {}},
    {"RCC", nullptr, 0x58024400, 0x400, 1, {5}, {}, {}},
    {"PWR", nullptr, 0x58024800, 0x400, 1, {1}, {}, {}},
    // The core's system control space: NVIC, SysTick, SCB, MPU.
    {"SCS", nullptr, 0xE000E000, 0x1000, 0, {}, {}, {}},
};

// The block of that name; a name the table lacks stops the compilation
// where it is a constant expression, and the program otherwise.
constexpr const Block& block(std::string_view name)
{
    for (const Block& b : kStm32h743) {
        if (name == b.name) {
            return b;
        }
    }
    std::abort();
}

// The GPIO port of that index (0: GPIOA): the ports' rows follow each other.
constexpr const Block& gpio_block(int port) { return (&block("GPIOA"))[port]; }
static_assert(&gpio_block(10) == &block("GPIOK"));

// Memories, as the emulation maps them (each a buffer of its own).
struct Memory {
    const char* name;
    uint32_t base;
    uint32_t size;
    bool writable;
};

inline constexpr Memory kStm32h743Memories[] = {
    {"ITCM", 0x00000000, 64u << 10, true},
    {"flash", 0x08000000, 2u << 20, false},
    {"DTCM", 0x20000000, 128u << 10, true},
    {"AXI SRAM", 0x24000000, 512u << 10, true},
    {"D2 SRAM", 0x30000000, 288u << 10, true},
    {"D3 SRAM", 0x38000000, 64u << 10, true},
    {"backup SRAM", 0x38800000, 4u << 10, true},
};

// D2 SRAM3 within D2 SRAM, clocked by its own enable (the Ethernet
// descriptors and buffers live there).
inline constexpr Memory kD2Sram3 = {"D2 SRAM3", 0x30040000, 0x8000, true};
inline constexpr ClockGate kD2Sram3Gate = {rcc_enr::kAhb2, 1u << 31};

// The windows of the address space whose accesses go to the blocks above:
// the peripheral buses, and the core's private peripheral bus.
inline constexpr Memory kPeripheralWindow = {"peripherals", 0x40000000, 0x20000000, true};
inline constexpr Memory kPrivatePeripheralWindow = {"private peripherals", 0xE0000000, 0x00100000, true};

}  // namespace sim
