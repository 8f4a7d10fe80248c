// The board's machine table against the driver layer: each block where the
// drivers address it, with the interrupt lines they enable and the clock
// enable and DMA request ids they set. The two are written apart (the
// board never sees the driver's headers), so a slip in either shows here.
#include <cstddef>
#include <set>
#include <string>
#include <vector>

#include "board_fixture.h"
#include "sim/machine.h"
#include "stm32h7xx_hal.h"

namespace {

struct Line {
    unsigned index;  // the row's line in its own order
    int irqn;
};

struct Case {
    const char* row;
    uint32_t base;
    std::vector<Line> lines;          // the lines the drivers name (the row may list more)
    size_t enr_offset = 0;            // the RCC register the drivers write; 0: always clocked
    uint32_t bit = 0;                 // the bit they set there; 0: the drivers set none
    std::vector<Line> requests = {};  // DMAMUX1 request ids, as (index, id)
};

const std::vector<Case>& cases()
{
    static const std::vector<Case> kCases = {
        {"TIM6", TIM6_BASE, {{0, TIM6_DAC_IRQn}}, offsetof(RCC_TypeDef, APB1LENR), RCC_APB1LENR_TIM6EN},
        {"TIM7", TIM7_BASE, {{0, TIM7_IRQn}}, offsetof(RCC_TypeDef, APB1LENR)},
        {"I2C1", I2C1_BASE, {{0, I2C1_EV_IRQn}, {1, I2C1_ER_IRQn}}, offsetof(RCC_TypeDef, APB1LENR),
         RCC_APB1LENR_I2C1EN},
        {"DAC1", DAC1_BASE, {{0, TIM6_DAC_IRQn}}, offsetof(RCC_TypeDef, APB1LENR), RCC_APB1LENR_DAC12EN},
        {"OPAMP", OPAMP_BASE, {}, offsetof(RCC_TypeDef, APB1HENR), RCC_APB1HENR_OPAMPEN},
        {"USART1", USART1_BASE, {{0, USART1_IRQn}}, offsetof(RCC_TypeDef, APB2ENR), RCC_APB2ENR_USART1EN},
        {"SAI1", SAI1_BASE, {{0, SAI1_IRQn}}, offsetof(RCC_TypeDef, APB2ENR), RCC_APB2ENR_SAI1EN,
         {{1, DMA_REQUEST_SAI1_B}}},
        {"DMA1", DMA1_BASE, {{0, DMA1_Stream0_IRQn}, {1, DMA1_Stream1_IRQn}}, offsetof(RCC_TypeDef, AHB1ENR),
         RCC_AHB1ENR_DMA1EN},
        {"DMAMUX1", DMAMUX1_BASE, {}, offsetof(RCC_TypeDef, AHB1ENR), RCC_AHB1ENR_DMA1EN},
        {"ADC12", ADC1_BASE, {{0, ADC_IRQn}}, offsetof(RCC_TypeDef, AHB1ENR), RCC_AHB1ENR_ADC12EN,
         {{0, DMA_REQUEST_ADC1}}},
        {"ETH", ETH_BASE, {{0, ETH_IRQn}}, offsetof(RCC_TypeDef, AHB1ENR), RCC_AHB1ENR_ETH1MACEN},
        {"WWDG1", WWDG1_BASE, {{0, WWDG_IRQn}}, offsetof(RCC_TypeDef, APB3ENR), RCC_APB3ENR_WWDG1EN},
        {"MDMA", MDMA_BASE, {{0, MDMA_IRQn}}, offsetof(RCC_TypeDef, AHB3ENR), RCC_AHB3ENR_MDMAEN},
        {"FLASH", FLASH_R_BASE, {{0, FLASH_IRQn}}},
        {"QUADSPI", QSPI_R_BASE, {{0, QUADSPI_IRQn}}, offsetof(RCC_TypeDef, AHB3ENR), RCC_AHB3ENR_QSPIEN},
        {"SDMMC1", SDMMC1_BASE, {{0, SDMMC1_IRQn}}, offsetof(RCC_TypeDef, AHB3ENR), RCC_AHB3ENR_SDMMC1EN},
        {"EXTI", EXTI_BASE,
         {{0, EXTI0_IRQn}, {1, EXTI1_IRQn}, {2, EXTI2_IRQn}, {3, EXTI3_IRQn}, {4, EXTI4_IRQn}, {5, EXTI9_5_IRQn},
          {6, EXTI15_10_IRQn}}},
        {"SYSCFG", SYSCFG_BASE, {}, offsetof(RCC_TypeDef, APB4ENR), RCC_APB4ENR_SYSCFGEN},
        {"GPIOA", GPIOA_BASE, {}, offsetof(RCC_TypeDef, AHB4ENR), RCC_AHB4ENR_GPIOAEN},
        {"GPIOB", GPIOA_BASE + 1 * GPIO_PORT_STRIDE, {}, offsetof(RCC_TypeDef, AHB4ENR), RCC_AHB4ENR_GPIOBEN},
        {"GPIOC", GPIOA_BASE + 2 * GPIO_PORT_STRIDE, {}, offsetof(RCC_TypeDef, AHB4ENR), RCC_AHB4ENR_GPIOCEN},
        {"GPIOD", GPIOA_BASE + 3 * GPIO_PORT_STRIDE, {}, offsetof(RCC_TypeDef, AHB4ENR), RCC_AHB4ENR_GPIODEN},
        {"GPIOE", GPIOA_BASE + 4 * GPIO_PORT_STRIDE, {}, offsetof(RCC_TypeDef, AHB4ENR), RCC_AHB4ENR_GPIOEEN},
        {"GPIOF", GPIOA_BASE + 5 * GPIO_PORT_STRIDE, {}, offsetof(RCC_TypeDef, AHB4ENR), RCC_AHB4ENR_GPIOFEN},
        {"GPIOG", GPIOA_BASE + 6 * GPIO_PORT_STRIDE, {}, offsetof(RCC_TypeDef, AHB4ENR), RCC_AHB4ENR_GPIOGEN},
        {"GPIOH", GPIOA_BASE + 7 * GPIO_PORT_STRIDE, {}, offsetof(RCC_TypeDef, AHB4ENR), RCC_AHB4ENR_GPIOHEN},
        {"GPIOI", GPIOA_BASE + 8 * GPIO_PORT_STRIDE, {}, offsetof(RCC_TypeDef, AHB4ENR), RCC_AHB4ENR_GPIOIEN},
        {"RCC", RCC_BASE, {{0, RCC_IRQn}}},
        {"PWR", PWR_BASE, {{0, PVD_AVD_IRQn}}},
        {"SCS", SCS_BASE, {}},
    };
    return kCases;
}

TEST(MachineTable, EachBlockWhereTheDriversAddressIt)
{
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.row);
        const sim::Block& row = sim::block(c.row);
        EXPECT_EQ(row.base, c.base);
        for (const Line& l : c.lines) {
            ASSERT_LT(l.index, row.irq_count);
            EXPECT_EQ(row.irq(l.index), l.irqn) << "line " << l.index;
        }
        if (c.lines.empty()) {
            EXPECT_EQ(row.irq_count, 0u) << "a line the drivers never name";
        }
        EXPECT_EQ(row.gate.enr_offset, c.enr_offset);
        if (c.bit != 0) {
            EXPECT_EQ(row.gate.bit, c.bit);
        }
        for (const Line& r : c.requests) {
            EXPECT_EQ(unsigned{row.dma_requests[r.index]}, static_cast<unsigned>(r.irqn)) << "request " << r.index;
        }
    }
}

// Registers the drivers reach inside a block, not at its base.
TEST(MachineTable, RegistersInsideTheirBlocks)
{
    const struct {
        const char* row;
        uint32_t address;
    } inside[] = {
        {"ADC12", ADC2_BASE},
        {"ADC12", ADC12_COMMON_BASE},
        {"OPAMP", OPAMP_BASE + 0x10},  // OPAMP2
        {"AXI", AXI_TARG7_FN_MOD_ADDR},
        {"MDMA", MDMA_Channel0_BASE},
        {"SCS", NVIC_BASE},
        {"SCS", SCB_BASE},
    };
    for (const auto& i : inside) {
        EXPECT_TRUE(sim::block(i.row).contains(i.address)) << i.row << std::hex << " 0x" << i.address;
    }
}

TEST(MachineTable, MemoriesWhereTheLinkPutsThem)
{
    const struct {
        const char* name;
        uint32_t base;
    } memories[] = {
        {"flash", FLASH_BANK1_BASE},
        {"DTCM", D1_DTCMRAM_BASE},
        {"AXI SRAM", D1_AXISRAM_BASE},
        {"D2 SRAM", D2_AHBSRAM_BASE},
    };
    for (const auto& m : memories) {
        bool found = false;
        for (const sim::Memory& mem : sim::kStm32h743Memories) {
            if (std::string(mem.name) == m.name) {
                EXPECT_EQ(mem.base, m.base) << m.name;
                found = true;
            }
        }
        EXPECT_TRUE(found) << m.name;
    }
    EXPECT_EQ(sim::kD2Sram3.base, D2_SRAM3_BASE);
    EXPECT_EQ(sim::kD2Sram3Gate.enr_offset, offsetof(RCC_TypeDef, AHB2ENR));
    EXPECT_EQ(sim::kD2Sram3Gate.bit, RCC_AHB2ENR_D2SRAM3EN);
}

// Rows in address order, apart, with one name each, and inside the windows
// the emulation sends to the bus.
TEST(MachineTable, RowsApartInsideTheBusWindows)
{
    std::set<std::string> names;
    const sim::Block* before = nullptr;
    for (const sim::Block& row : sim::kStm32h743) {
        SCOPED_TRACE(row.name);
        EXPECT_TRUE(names.insert(row.name).second) << "named twice";
        if (before != nullptr) {
            EXPECT_GE(row.base, before->base + before->size) << "overlaps " << before->name;
        }
        before = &row;
        const bool in_window = (sim::kPeripheralWindow.base <= row.base &&
                                row.base + row.size <= sim::kPeripheralWindow.base + sim::kPeripheralWindow.size) ||
                               (sim::kPrivatePeripheralWindow.base <= row.base &&
                                row.base + row.size <= sim::kPrivatePeripheralWindow.base +
                                                           sim::kPrivatePeripheralWindow.size);
        EXPECT_TRUE(in_window);
        EXPECT_LE(row.irq_count, row.irqs.size());
    }
}

// Every row that names a model kind has its model on a board, named as
// the row (warnings name blocks so).
class MachineBoard : public board_test::BoardFixture {};

TEST_F(MachineBoard, EveryRowWithAModelKindIsMade)
{
    for (const sim::Block& row : sim::kStm32h743) {
        if (row.model == nullptr) {
            continue;
        }
        const sim::Peripheral* model = board().model<sim::Peripheral>(row.name);
        ASSERT_NE(model, nullptr) << row.name;
        EXPECT_STREQ(model->name(), row.name);
    }
    EXPECT_EQ(board().model<sim::Peripheral>("DMAMUX1"), nullptr) << "served by DMA1's model, not one of its own";
}

}  // namespace
