// The QUADSPI host serves only the flash size its DCR declares: a command
// addressed beyond it, or a transfer that would run past its end, sets the
// transfer error flag and never reaches the chip; the driver's wait for the
// transfer then runs out.
#include <vector>

#include "board_fixture.h"
#include "bsp_qspi.h"
#include "gpio.h"
#include "main.h"
#include "quadspi.h"
#include "sim/quadspi.h"
#include "sim/w25q128fv.h"

namespace {

using sim::kMs;

// One line for instruction, 24-bit address and data.
constexpr uint32_t kOneLine24 = (1U << QUADSPI_CCR_IMODE_Pos) | (1U << QUADSPI_CCR_ADMODE_Pos) |
                                (2U << QUADSPI_CCR_ADSIZE_Pos) | (1U << QUADSPI_CCR_DMODE_Pos);
constexpr uint32_t kRead = kOneLine24 | (1U << QUADSPI_CCR_FMODE_Pos);
constexpr uint32_t kPoll = kOneLine24 | (2U << QUADSPI_CCR_FMODE_Pos);

class DeclaredSize : public board_test::BoardFixture {
protected:
    DeclaredSize()
    {
        hqspi = QSPI_HandleTypeDef{};  // the firmware's globals outlive a board
        image_setup(MX_QUADSPI_Init);
    }

    // The host set up again with another flash-size field.
    void declare(uint32_t fsize)
    {
        hqspi.Init.FlashSize = fsize;
        ASSERT_EQ(HAL_QSPI_Init(&hqspi), HAL_OK);
        ASSERT_EQ((QUADSPI->DCR & QUADSPI_DCR_FSIZE) >> QUADSPI_DCR_FSIZE_Pos, fsize);
    }

    sim::W25q128fv& chip() { return *board().wiring().flash(); }
    bool chip_saw(uint8_t instruction)
    {
        for (const auto& c : chip().commands()) {
            if (c.instruction == instruction) {
                return true;
            }
        }
        return false;
    }
};

enum class Op { Read, Erase, Write };

struct RangeCase {
    const char* name;
    uint32_t fsize;
    Op op;
    uint32_t address;
    uint32_t size;
    bool served;
    friend std::ostream& operator<<(std::ostream& os, const RangeCase& c) { return os << c.name; }
};

class AddressRange : public DeclaredSize, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(AddressRange, BeyondTheDeclaredSizeIsRefused)
{
    const RangeCase& c = GetParam();
    ASSERT_EQ(BSP_QSPI_Init(), QSPI_OK);
    declare(c.fsize);
    chip().clear_commands();
    std::vector<uint8_t> data(c.size, 0x5A);
    uint8_t result = QSPI_ERROR;
    uint8_t instruction = 0;
    switch (c.op) {
    case Op::Read: result = BSP_QSPI_Read(data.data(), c.address, c.size); instruction = 0x03; break;
    case Op::Erase: result = BSP_QSPI_Erase_Block(c.address); instruction = 0x20; break;
    case Op::Write: result = BSP_QSPI_Write(data.data(), c.address, c.size); instruction = 0x32; break;
    }
    EXPECT_EQ(result, c.served ? QSPI_OK : QSPI_ERROR);
    EXPECT_EQ(chip_saw(instruction), c.served);
    EXPECT_EQ((QUADSPI->SR & QUADSPI_SR_TEF) != 0U, !c.served) << "transfer error flag";
    EXPECT_EQ(persistent_.warnings, 0U);
}

INSTANTIATE_TEST_SUITE_P(
    QuadSpiHost, AddressRange,
    ::testing::Values(
        RangeCase{"ReadToTheEndOf16MB", 23, Op::Read, 0xFFFF00, 256, true},
        RangeCase{"ReadPastTheEndOf16MB", 23, Op::Read, 0xFFFF01, 256, false},
        RangeCase{"ReadBelow8MBDeclared", 22, Op::Read, 0x7FFF00, 256, true},
        RangeCase{"ReadAt8MBWith8MBDeclared", 22, Op::Read, 0x800000, 16, false},
        RangeCase{"ReadAcross8MBWith8MBDeclared", 22, Op::Read, 0x7FFFF8, 16, false},
        RangeCase{"EraseAt8MBWith8MBDeclared", 22, Op::Erase, 0x800000, 0, false},
        RangeCase{"EraseLastSectorOf16MB", 23, Op::Erase, 0xFFF000, 0, true},
        RangeCase{"ProgramAt8MBWith8MBDeclared", 22, Op::Write, 0x800000, 16, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A read of undefined length (all ones in DLR) runs to the end of the
// declared flash and completes there.
TEST_F(DeclaredSize, ReadOfUndefinedLengthEndsAtTheEndOfTheFlash)
{
    ASSERT_EQ(BSP_QSPI_Init(), QSPI_OK);
    chip().clear_commands();
    QUADSPI->DLR = 0xFFFFFFFFU;
    QUADSPI->CCR = kRead | 0x03U;
    QUADSPI->AR = 0xFFFFF0U;
    uint32_t bytes = 0;
    for (int k = 0; k < 64; ++k) {
        const uint32_t sr = QUADSPI->SR;
        if ((sr & QUADSPI_SR_FLEVEL) != 0U) {
            reg_read8(QUADSPI->DR);
            ++bytes;
        } else if ((sr & QUADSPI_SR_TCF) != 0U) {
            break;
        } else {
            idle(1 * kMs);
        }
    }
    EXPECT_EQ(bytes, 16U);
    EXPECT_NE(QUADSPI->SR & QUADSPI_SR_TCF, 0U);
    EXPECT_EQ(QUADSPI->SR & (QUADSPI_SR_TEF | QUADSPI_SR_BUSY), 0U);
    ASSERT_EQ(chip().commands().size(), 1U);
    EXPECT_EQ(chip().commands()[0].data_out, 16U);
}

// Status polling checks its address too (only the address: it reads no
// array); the flag raises the host's interrupt when enabled and clears
// through FCR.
TEST_F(DeclaredSize, PollingAddressedBeyondTheFlashRaisesTheErrorInterrupt)
{
    chip().clear_commands();
    QUADSPI->CR = QUADSPI->CR | QUADSPI_CR_TEIE;
    QUADSPI->DLR = 0U;
    QUADSPI->CCR = kPoll | 0x05U;
    QUADSPI->AR = 0x1000000U;
    EXPECT_NE(QUADSPI->SR & QUADSPI_SR_TEF, 0U);
    EXPECT_EQ(QUADSPI->SR & QUADSPI_SR_BUSY, 0U);
    EXPECT_TRUE(board().core().pending(sim::Core::kFirstIrq + QUADSPI_IRQn));
    EXPECT_TRUE(chip().commands().empty());
    QUADSPI->FCR = QUADSPI_FCR_CTEF;
    EXPECT_EQ(QUADSPI->SR & QUADSPI_SR_TEF, 0U);
}

}  // namespace
