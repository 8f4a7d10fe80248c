// The flash driver and the platform's QSPI calls against the QUADSPI host
// and W25Q128FV models, checked on what the chip saw on its bus.
#include <algorithm>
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
using sim::kUs;

// Each test starts with the host set up by MX_QUADSPI_Init but without BSP_QSPI_Init, so the chip
// has been neither reset nor quad-enabled until a test calls the driver itself.
class QspiFixture : public board_test::BoardFixture {
protected:
    // The options go to the board; the subclasses below pass options such as
    // "qspi-program-fails=2" or "qspi-busy-after-reset" to make the chip model misbehave.
    explicit QspiFixture(const std::vector<std::string>& options = {}) : BoardFixture(options)
    {
        // Tests below leave the handle in HAL_QSPI_STATE_ERROR, so clearing it before image_setup
        // keeps that state from carrying into the next test.
        hqspi = QSPI_HandleTypeDef{};  // the firmware's globals outlive a board
        image_setup(MX_QUADSPI_Init);
    }

    // The board wiring must have a flash model attached, because the pointer is dereferenced
    // unchecked.
    sim::W25q128fv& chip() { return *board().wiring().flash(); }

    // Instructions the chip saw since the last clear, status reads left out.
    std::vector<uint8_t> instructions()
    {
        // Leaving out the 0x05 commands lets the expected sequences list only the commands that
        // act on the chip, however many status polls the driver issued while waiting.
        std::vector<uint8_t> v;
        for (const auto& c : chip().commands()) {
            if (c.instruction != 0x05) {
                v.push_back(c.instruction);
            }
        }
        return v;
    }

    // Searches the log from its newest entry backwards, so repeated instructions yield the latest
    // one; it returns nullptr when none was seen, which the tests check before dereferencing.
    const sim::QspiCommand* last_command(uint8_t instruction)
    {
        const auto& log = chip().commands();
        for (auto it = log.rbegin(); it != log.rend(); ++it) {
            if (it->instruction == instruction) {
                return &*it;
            }
        }
        return nullptr;
    }

    // Reads the model's array cell by cell with peek rather than over the host; for example,
    // array(0x300, 256) covers 0x300 through 0x3FF.
    std::vector<uint8_t> array(uint32_t from, uint32_t size)
    {
        std::vector<uint8_t> v;
        for (uint32_t a = from; a < from + size; ++a) {
            v.push_back(chip().peek(a));
        }
        return v;
    }

    // One command with an optional one-line address and a data phase, sent
    // through the platform calls directly.
    HAL_StatusTypeDef raw(uint32_t instruction, int address, uint32_t data_mode, std::vector<uint8_t>& data,
                          bool receive)
    {
        // An address below zero means no address phase, and an empty vector means no data phase
        // whatever data_mode says. The data phase runs only if the command phase returned HAL_OK,
        // and the idle runs even after a failure.
        QSPI_CommandTypeDef cmd = {};
        cmd.Instruction = instruction;
        cmd.InstructionMode = QSPI_INSTRUCTION_1_LINE;
        cmd.AddressMode = address >= 0 ? QSPI_ADDRESS_1_LINE : QSPI_ADDRESS_NONE;
        cmd.AddressSize = QSPI_ADDRESS_24_BITS;
        // An address of -1 turns into 0xFFFFFFFF here, but it goes unused because AddressMode is
        // none in that case.
        cmd.Address = static_cast<uint32_t>(address);
        cmd.DataMode = data.empty() ? QSPI_DATA_NONE : data_mode;
        cmd.NbData = static_cast<uint32_t>(data.size());
        HAL_StatusTypeDef s = HAL_QSPI_Command(&hqspi, &cmd, 100);
        if (s == HAL_OK && !data.empty()) {
            s = receive ? HAL_QSPI_Receive(&hqspi, data.data(), 100) : HAL_QSPI_Transmit(&hqspi, data.data(), 100);
        }
        idle(5 * kMs);  // longer than any program or status write
        return s;
    }
    // The command-only form, e.g. raw(0x06) for a write enable or raw(0x20, 0x20) for an erase
    // addressed at 0x20.
    HAL_StatusTypeDef raw(uint32_t instruction, int address = -1)
    {
        std::vector<uint8_t> none;
        return raw(instruction, address, QSPI_DATA_NONE, none, false);
    }
};

std::vector<uint8_t> counting(uint32_t size, uint8_t from = 0)
{
    // The cast wraps the values every 256 bytes, so counting(260, 0) ends in 0, 1, 2, 3 and
    // counting(0x100, 1) ends in 0xFF, 0x00.
    std::vector<uint8_t> v(size);
    for (uint32_t k = 0; k < size; ++k) {
        v[k] = static_cast<uint8_t>(from + k);
    }
    return v;
}

// ---- Page-wise write -------------------------------------------------------------------

struct Chunk {
    // One program command as the chip took it: its start address and the number of data bytes it
    // received. The defaulted == lets EXPECT_EQ compare whole vectors.
    uint32_t address;
    uint32_t size;
    bool operator==(const Chunk&) const = default;
};

struct WriteCase {
    uint32_t address;
    uint32_t size;
    // The expected split into program commands, none of which crosses a 256-byte page. For
    // example, 256 bytes at 0x010 give 240 bytes up to 0x0FF, then 16 bytes at 0x100.
    std::vector<Chunk> chunks;
};

// gtest calls this to name the case in failure messages.
void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.size << " bytes at 0x" << std::hex << c.address; }

class WriteChunks : public QspiFixture, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(WriteChunks, StayInsideOnePageEachAndLandWhereAsked)
{
    const WriteCase& c = GetParam();
    ASSERT_EQ(BSP_QSPI_Init(), QSPI_OK);
    chip().clear_commands();
    std::vector<uint8_t> data = counting(c.size, 0x21);

    ASSERT_EQ(BSP_QSPI_Write(data.data(), c.address, c.size), QSPI_OK);

    std::vector<Chunk> seen;
    for (const auto& cmd : chip().commands()) {
        // Every program command must carry its data on four lines and its address on one line, and
        // the chip must not have refused it.
        if (cmd.instruction == 0x32) {
            EXPECT_EQ(cmd.data_lines, 4);
            EXPECT_EQ(cmd.address_lines, 1);
            EXPECT_TRUE(cmd.refused.empty()) << cmd.refused;
            seen.push_back({cmd.address, cmd.data_in});
        }
    }
    EXPECT_EQ(seen, c.chunks);
    // A write enable before each chunk.
    std::vector<uint8_t> expected;
    for (size_t k = 0; k < c.chunks.size(); ++k) {
        expected.insert(expected.end(), {0x06, 0x32});
    }
    EXPECT_EQ(instructions(), expected);
    EXPECT_EQ(array(c.address, c.size), data);
    // The cells just before and just after the range must stay erased, proving that no chunk
    // spilled past the requested bytes.
    EXPECT_EQ(chip().peek(c.address - 1), 0xFF);
    EXPECT_EQ(chip().peek(c.address + c.size), 0xFF);
}

INSTANTIATE_TEST_SUITE_P(QuadSpiDriver, WriteChunks,
                         ::testing::Values(WriteCase{0x000, 256, {{0x000, 256}}},
                                           WriteCase{0x010, 256, {{0x010, 240}, {0x100, 16}}},
                                           WriteCase{0x0F0, 16, {{0x0F0, 16}}},
                                           WriteCase{0x080, 0x200, {{0x080, 128}, {0x100, 256}, {0x200, 128}}},
                                           WriteCase{0x100, 0x300, {{0x100, 256}, {0x200, 256}, {0x300, 256}}},
                                           WriteCase{0x1FF, 2, {{0x1FF, 1}, {0x200, 1}}}),
                         [](const ::testing::TestParamInfo<WriteCase>& info) {
                             // Builds names such as "At010For256" or "At1FFFor2", which fit the
                             // 40-byte buffer with room to spare.
                             char name[40];
                             std::snprintf(name, sizeof name, "At%03XFor%u", static_cast<unsigned>(info.param.address),
                                           static_cast<unsigned>(info.param.size));
                             return std::string(name);
                         });

class SecondProgramFails : public QspiFixture {
protected:
    // A write of 0x100 bytes at 0x80 splits into 0x80 bytes at 0x80 and 0x80 bytes at 0x100; with
    // this option the second of those program commands fails.
    SecondProgramFails() : QspiFixture({"qspi-program-fails=2"}) {}
};

TEST_F(SecondProgramFails, KeepsTheFirstChunkAndStopsTheHostForGood)
{
    ASSERT_EQ(BSP_QSPI_Init(), QSPI_OK);
    std::vector<uint8_t> data = counting(0x100, 1);
    const sim::Time start = now();
    EXPECT_EQ(BSP_QSPI_Write(data.data(), 0x80, 0x100), QSPI_ERROR);
    // The upper bound allows the first chunk's bus time and its ready wait on top of the 5 s
    // time-out.
    EXPECT_GE(now() - start, 5000 * kMs);  // the program's ready wait ran out
    EXPECT_LT(now() - start, 5003 * kMs);
    EXPECT_EQ(array(0x80, 0x80), std::vector<uint8_t>(data.begin(), data.begin() + 0x80));
    EXPECT_EQ(HAL_QSPI_GetState(&hqspi), HAL_QSPI_STATE_ERROR);

    const size_t commands = chip().commands().size();
    const sim::Time before = now();
    std::vector<uint8_t> back(0x100);
    // Once the handle is in the error state, a read fails without sending anything to the chip and
    // without waiting.
    EXPECT_EQ(BSP_QSPI_Read(back.data(), 0x80, 0x100), QSPI_ERROR);
    EXPECT_LT(now() - before, 10 * kMs);  // no time-out waited, the shortest being 800 ms
    EXPECT_EQ(chip().commands().size(), commands);
}

// ---- Chip preparation -----------------------------------------------------------------

TEST_F(QspiFixture, InitResetsTheChipAndSetsOnlyTheQuadEnableBit)
{
    ASSERT_EQ(BSP_QSPI_Init(), QSPI_OK);
    // Reset, write enable, then a write of status register 2 whose only data byte is 0x02.
    EXPECT_EQ(instructions(), (std::vector<uint8_t>{0x66, 0x99, 0x06, 0x31}));
    const sim::QspiCommand* sr2 = last_command(0x31);
    ASSERT_NE(sr2, nullptr);
    EXPECT_EQ(sr2->written, std::vector<uint8_t>{0x02});
    EXPECT_EQ(chip().status2(), 0x02);
    EXPECT_EQ(chip().status1() & 0x03, 0);  // neither busy nor write-enabled
    std::vector<uint8_t> sr(1);
    // Reads status register 2 back over the bus on one line, to check that the chip reports what
    // the model holds.
    ASSERT_EQ(raw(0x35, -1, QSPI_DATA_1_LINE, sr, true), HAL_OK);
    EXPECT_EQ(sr[0], 0x02);
}

class BusyAfterReset : public QspiFixture {
protected:
    BusyAfterReset() : QspiFixture({"qspi-busy-after-reset"}) {}
};

TEST_F(BusyAfterReset, InitGivesUpAfterFiveSecondsAndEveryLaterCallFailsAtOnce)
{
    const sim::Time start = now();
    // The chip never reports ready after the reset, so init waits out its 5 s and reports
    // QSPI_NOT_SUPPORTED.
    EXPECT_EQ(BSP_QSPI_Init(), QSPI_NOT_SUPPORTED);
    EXPECT_GE(now() - start, 5000 * kMs);
    EXPECT_LT(now() - start, 5002 * kMs);
    EXPECT_EQ(instructions(), (std::vector<uint8_t>{0x66, 0x99}));  // no write enable, no status write
    EXPECT_EQ(HAL_QSPI_GetState(&hqspi), HAL_QSPI_STATE_ERROR);

    const size_t commands = chip().commands().size();
    const sim::Time before = now();
    std::vector<uint8_t> data(16);
    EXPECT_EQ(BSP_QSPI_Erase_Block(0), QSPI_ERROR);
    EXPECT_EQ(BSP_QSPI_Write(data.data(), 0, 16), QSPI_ERROR);
    EXPECT_EQ(BSP_QSPI_Read(data.data(), 0, 16), QSPI_ERROR);
    EXPECT_EQ(BSP_QSPI_Init(), QSPI_NOT_SUPPORTED);
    QSPI_CommandTypeDef cmd = {};
    // The handle is no longer ready, so even an all-zero command is turned away with HAL_BUSY
    // rather than timing out.
    EXPECT_EQ(HAL_QSPI_Command(&hqspi, &cmd, 5000), HAL_BUSY);
    // No time-out waited (the shortest is 800 ms). The board lets a tick go
    // by when the core only watches the tick, so "at once" is a few ms here.
    EXPECT_LT(now() - before, 10 * kMs);
    EXPECT_EQ(chip().commands().size(), commands);
}

// ---- Erase ------------------------------------------------------------------------

TEST_F(QspiFixture, EraseSendsTheAddressUnchangedAndTakesTheChipsSectorEraseTime)
{
    ASSERT_EQ(BSP_QSPI_Init(), QSPI_OK);
    std::vector<uint8_t> zeros(1, 0x00);
    // Clearing the bytes at both edges of the sector 0x1000–0x1FFF, and just outside it, makes the
    // sector boundaries of the erase visible.
    for (uint32_t a : {0x0FFFu, 0x1000u, 0x1FFFu, 0x2000u}) {
        ASSERT_EQ(BSP_QSPI_Write(zeros.data(), a, 1), QSPI_OK);
    }
    const sim::Time start = now();
    ASSERT_EQ(BSP_QSPI_Erase_Block(0x1234), QSPI_OK);
    // The 45–46 ms window is the model's sector erase time as measured through the driver's ready
    // wait.
    EXPECT_GE(now() - start, 45 * kMs);
    EXPECT_LT(now() - start, 46 * kMs);
    ASSERT_NE(last_command(0x20), nullptr);
    EXPECT_EQ(last_command(0x20)->address, 0x1234u);
    // The chip erases the whole 4 KB sector holding that address.
    EXPECT_EQ(chip().peek(0x0FFF), 0x00);
    EXPECT_EQ(chip().peek(0x1000), 0xFF);
    EXPECT_EQ(chip().peek(0x1FFF), 0xFF);
    EXPECT_EQ(chip().peek(0x2000), 0x00);
}

// ---- The chip model's own rules, through the platform calls ------------------------------

TEST_F(QspiFixture, ProgrammingOnlyClearsBits)
{
    ASSERT_EQ(BSP_QSPI_Init(), QSPI_OK);
    // The second program can only clear bits: 0xF0 & 0x3C = 0x30.
    for (uint8_t v : {0xF0, 0x3C}) {
        ASSERT_EQ(BSP_QSPI_Write(&v, 0x40, 1), QSPI_OK);
    }
    EXPECT_EQ(chip().peek(0x40), 0x30);
}

TEST_F(QspiFixture, AProgramLongerThanAPageWrapsToThePagesStart)
{
    ASSERT_EQ(BSP_QSPI_Init(), QSPI_OK);
    ASSERT_EQ(raw(0x06), HAL_OK);
    std::vector<uint8_t> data = counting(260, 0);
    // Address 0x310 is offset 0x10 in page 0x300. Byte k lands at offset (0x10 + k) % 256, so
    // bytes 256–259 hit offsets 0x10–0x13 again. Because counting wraps, those bytes equal bytes
    // 0–3, so the bits cleared twice give the same values the model is expected to keep.
    ASSERT_EQ(raw(0x32, 0x310, QSPI_DATA_4_LINES, data, false), HAL_OK);
    std::vector<uint8_t> expected(256);
    for (uint32_t k = 0; k < 260; ++k) {
        expected[(0x10 + k) % 256] = data[k];  // the last byte sent for a place wins
    }
    EXPECT_EQ(array(0x300, 256), expected);
    // The wrap stays inside the page, so the first byte of the next page stays erased.
    EXPECT_EQ(chip().peek(0x400), 0xFF);
}

// Commands the chip ignores: nothing changes and the record says why.
struct RefusalCase {
    const char* name;
    bool quad_enabled;  // BSP_QSPI_Init run first
    bool write_enable;  // 0x06 sent first
    uint8_t instruction;
    const char* reason;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class Refusal : public QspiFixture, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(Refusal, LeavesTheArrayAsItWas)
{
    const RefusalCase& c = GetParam();
    // When the chip is prepared, this single 0x00 is programmed at 0x20 as a marker that a refused
    // erase must leave in place.
    std::vector<uint8_t> ones(1, 0x00);
    if (c.quad_enabled) {
        ASSERT_EQ(BSP_QSPI_Init(), QSPI_OK);
        ASSERT_EQ(BSP_QSPI_Write(ones.data(), 0x20, 1), QSPI_OK);
    }
    if (c.write_enable) {
        ASSERT_EQ(raw(0x06), HAL_OK);
    }
    std::vector<uint8_t> data(1, 0x00);
    if (c.instruction == 0x20) {
        ASSERT_EQ(raw(0x20, 0x20), HAL_OK);
    } else {
        // A quad program sends its byte on four lines and the other instructions on one; every
        // case targets 0x21, which must stay 0xFF.
        ASSERT_EQ(raw(c.instruction, 0x21, c.instruction == 0x32 ? QSPI_DATA_4_LINES : QSPI_DATA_1_LINE, data, false),
                  HAL_OK);
    }
    ASSERT_NE(last_command(c.instruction), nullptr);
    EXPECT_EQ(last_command(c.instruction)->refused, c.reason);
    EXPECT_EQ(chip().peek(0x20), c.quad_enabled ? 0x00 : 0xFF);
    EXPECT_EQ(chip().peek(0x21), 0xFF);
}

INSTANTIATE_TEST_SUITE_P(QuadSpiChip, Refusal,
                         ::testing::Values(RefusalCase{"erase_without_write_enable", true, false, 0x20,
                                                       "write enable latch clear"},
                                           RefusalCase{"program_without_write_enable", true, false, 0x02,
                                                       "write enable latch clear"},
                                           RefusalCase{"quad_program_with_quad_enable_clear", false, true, 0x32,
                                                       "quad enable bit clear"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Identification in the three bus widths, and what a chip without quad
// enable answers on four lines.
struct IdCase {
    const char* name;
    bool quad_enabled;
    // The command fields of one identification query, followed by the byte count and the bytes
    // expected back.
    uint32_t instruction, address, address_mode, alternate_mode, dummy, data_mode, bytes;
    std::vector<uint8_t> answer;
};

void PrintTo(const IdCase& c, std::ostream* os) { *os << c.name; }

class Identification : public QspiFixture, public ::testing::WithParamInterface<IdCase> {};

TEST_P(Identification, AnswersAsTheDatasheetSays)
{
    const IdCase& c = GetParam();
    if (c.quad_enabled) {
        ASSERT_EQ(BSP_QSPI_Init(), QSPI_OK);
    }
    QSPI_CommandTypeDef cmd = {};
    cmd.Instruction = c.instruction;
    cmd.InstructionMode = QSPI_INSTRUCTION_1_LINE;
    cmd.Address = c.address;
    cmd.AddressSize = QSPI_ADDRESS_24_BITS;
    cmd.AddressMode = c.address_mode;
    cmd.AlternateBytes = 0;
    cmd.AlternateBytesSize = QSPI_ALTERNATE_BYTES_8_BITS;
    cmd.AlternateByteMode = c.alternate_mode;
    cmd.DummyCycles = c.dummy;
    cmd.DataMode = c.data_mode;
    cmd.NbData = c.bytes;
    // Prefilling with 0x55 makes any byte that the receive did not write show up as a mismatch.
    std::vector<uint8_t> got(c.bytes, 0x55);
    ASSERT_EQ(HAL_QSPI_Command(&hqspi, &cmd, 5000), HAL_OK);
    ASSERT_EQ(HAL_QSPI_Receive(&hqspi, got.data(), 5000), HAL_OK);
    EXPECT_EQ(got, c.answer);
}

// With address 1 the two ID bytes come back in swapped order and repeat for as many bytes as are
// read. The two-line query answers without quad enable, while the four-line query without it reads
// as 0xFF.
INSTANTIATE_TEST_SUITE_P(
    QuadSpiChip, Identification,
    ::testing::Values(
        IdCase{"id_one_line", true, 0x90, 0, QSPI_ADDRESS_1_LINE, QSPI_ALTERNATE_BYTES_NONE, 0, QSPI_DATA_1_LINE, 2,
               {0xEF, 0x17}},
        IdCase{"id_at_address_one_device_first", true, 0x90, 1, QSPI_ADDRESS_1_LINE, QSPI_ALTERNATE_BYTES_NONE, 0,
               QSPI_DATA_1_LINE, 4, {0x17, 0xEF, 0x17, 0xEF}},
        IdCase{"id_two_lines", false, 0x92, 0, QSPI_ADDRESS_2_LINES, QSPI_ALTERNATE_BYTES_2_LINES, 0,
               QSPI_DATA_2_LINES, 2, {0xEF, 0x17}},
        IdCase{"id_four_lines", true, 0x94, 0, QSPI_ADDRESS_4_LINES, QSPI_ALTERNATE_BYTES_4_LINES, 4,
               QSPI_DATA_4_LINES, 2, {0xEF, 0x17}},
        IdCase{"id_four_lines_without_quad_enable", false, 0x94, 0, QSPI_ADDRESS_4_LINES,
               QSPI_ALTERNATE_BYTES_4_LINES, 4, QSPI_DATA_4_LINES, 2, {0xFF, 0xFF}},
        IdCase{"jedec", false, 0x9F, 0, QSPI_ADDRESS_NONE, QSPI_ALTERNATE_BYTES_NONE, 0, QSPI_DATA_1_LINE, 3,
               {0xEF, 0x40, 0x18}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Bus timing: 200 MHz / 9, one clock per bit and line ------------------------------

TEST_F(QspiFixture, TransfersTakeTheirTimeAtTwentyTwoMegahertz)
{
    ASSERT_EQ(BSP_QSPI_Init(), QSPI_OK);
    std::vector<uint8_t> page = counting(256);
    ASSERT_EQ(BSP_QSPI_Write(page.data(), 0, 256), QSPI_OK);
    ASSERT_EQ(BSP_QSPI_Read(page.data(), 0, 256), QSPI_OK);
    // Durations are in picoseconds: 9 / 200 MHz = 45 ns = 45000 ps. A read of 256 bytes on one
    // line takes 8 + 24 + 2048 = 2080 cycles, about 93.6 µs.
    const sim::Time cycle_ps = 45000;  // 9 / 200 MHz
    const struct {
        uint8_t instruction;
        uint64_t cycles;
    } expected[] = {
        {0x06, 8},               // instruction only
        {0x32, 8 + 24 + 512},    // address on one line, 256 bytes on four
        {0x03, 8 + 24 + 2048},   // 256 bytes on one line
    };
    for (const auto& e : expected) {
        const sim::QspiCommand* c = last_command(e.instruction);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->end - c->start, e.cycles * cycle_ps) << std::hex << int{e.instruction};
    }
    // A page program keeps the chip busy for about 0.7 ms.
    const sim::QspiCommand* program = last_command(0x32);
    const auto& log = chip().commands();
    // The program's busy time is measured to the end of the first status read after it that
    // answers 0x00, so the window includes that read's own bus time.
    const auto after = std::find_if(log.begin(), log.end(), [&](const sim::QspiCommand& c) {
        return c.start > program->end && c.instruction == 0x05 && c.answered == std::vector<uint8_t>{0x00};
    });
    ASSERT_NE(after, log.end());
    EXPECT_GE(after->end - program->end, 700 * kUs);
    EXPECT_LT(after->end - program->end, 702 * kUs);
}

}  // namespace
