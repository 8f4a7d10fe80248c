// Pins matter: the GPIO model's answer about a pin, and a controller that
// reaches its device only through pins set as the board's schematic wants.
// Each planted case mis-sets one pin (or a port clock) after a correct
// set-up, drives the controller through its registers, and checks both the
// effect the device shows and the board's warning.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "board_fixture.h"
#include "clock_config.h"
#include "pin_setup.h"
#include "scratch.h"
#include "sim/board.h"
#include "sim/board_wiring.h"
#include "sim/lan8742.h"
#include "sim/pins.h"
#include "sim/sd_card.h"
#include "sim/w25q128fv.h"
#include "sim/wm8960.h"
#include "stm32h7xx_hal.h"
#include "system_stm32h7xx.h"

namespace {

using sim::Time;
using sim::kMs;
using sim::kUs;

constexpr uint32_t kRcc = 0x58024400;
constexpr uint32_t kAhb3Enr = kRcc + 0x0D4, kAhb1Enr = kRcc + 0x0D8, kAhb4Enr = kRcc + 0x0E0;
constexpr uint32_t kApb1LEnr = kRcc + 0x0E8, kApb2Enr = kRcc + 0x0F0;
constexpr uint32_t kGpio = 0x58020000;

uint32_t gpio_reg(int port, uint32_t offset) { return kGpio + 0x400 * static_cast<uint32_t>(port) + offset; }

// ---- The query ---------------------------------------------------------------------------------

class GpioQuery : public board_test::BoardFixture {
protected:
    uint32_t rd(uint32_t a) { return board().bus().read(a, 4); }
    void wr(uint32_t a, uint32_t v) { board().bus().write(a, v, 4); }
};

TEST_F(GpioQuery, ModeAlternateFunctionAndClockAsTheRegistersSay)
{
    sim::GpioPort& b = board().gpio(1);
    EXPECT_FALSE(b.clocked()) << "port clocks are off after reset";
    EXPECT_EQ(b.mode(6), sim::GpioPort::kAnalog) << "reset state of an unused pin";
    wr(kAhb4Enr, rd(kAhb4Enr) | (1u << 1));
    EXPECT_TRUE(b.clocked());
    wr(gpio_reg(1, 0x00), (rd(gpio_reg(1, 0x00)) & ~(3u << 12)) | (2u << 12));  // PB6 alternate
    wr(gpio_reg(1, 0x20), 10u << 24);                                           // AF10
    wr(gpio_reg(1, 0x24), 4u << 4);                                             // PB9 AF4 (high register)
    EXPECT_EQ(b.mode(6), sim::GpioPort::kAlternate);
    EXPECT_EQ(b.alternate(6), 10);
    EXPECT_EQ(b.alternate(9), 4);
    EXPECT_EQ(b.alternate(5), 0);
    wr(gpio_reg(1, 0x00), (rd(gpio_reg(1, 0x00)) & ~(3u << 12)) | (1u << 12));
    EXPECT_EQ(b.mode(6), sim::GpioPort::kOutput);
}

TEST_F(GpioQuery, KeyChangesWithSetUpAndPortClocksOnly)
{
    wr(kAhb4Enr, rd(kAhb4Enr) | 1u);
    uint64_t key = sim::pin_setup_key(board());
    auto changed = [&] {
        const uint64_t k = sim::pin_setup_key(board());
        const bool c = k != key;
        key = k;
        return c;
    };
    wr(gpio_reg(0, 0x14), 0x10);  // output data: no change to what pins are set to
    wr(gpio_reg(0, 0x08), 0xFF);  // speed
    EXPECT_FALSE(changed());
    wr(gpio_reg(0, 0x00), rd(gpio_reg(0, 0x00)));
    EXPECT_TRUE(changed()) << "MODER write";
    wr(gpio_reg(0, 0x24), 0x70);
    EXPECT_TRUE(changed()) << "AFRH write";
    wr(kAhb4Enr, rd(kAhb4Enr) | (1u << 3));
    EXPECT_TRUE(changed()) << "port D clock on";
    wr(kAhb4Enr, rd(kAhb4Enr) & ~(1u << 3));
    EXPECT_TRUE(changed()) << "port D clock off";
    wr(kAhb1Enr, rd(kAhb1Enr) | (1u << 15));
    EXPECT_FALSE(changed()) << "a clock that is not a GPIO port's";
}

TEST(Schematic, EveryRouteNamesARealPinAndFunction)
{
    int routes = 0;
    for (const sim::PinRoute& r : sim::schematic()) {
        ++routes;
        EXPECT_TRUE(r.pin.port >= 0 && r.pin.port <= 10 && r.pin.pin >= 0 && r.pin.pin <= 15) << r.signal;
        EXPECT_TRUE(r.function == sim::kAnalogPin || (r.function >= 0 && r.function <= 15)) << r.signal;
        EXPECT_EQ(sim::find_route(r.controller, r.signal), &r) << r.controller << " " << r.signal << " twice";
    }
    EXPECT_GT(routes, 0);
    EXPECT_EQ(sim::find_route("QUADSPI", "BK2_NCS"), nullptr);
}

// ---- Planted faults ----------------------------------------------------------------------------

// A fault planted after a correct set-up.
struct Plant {
    enum Kind { None, Mode, Function, PortClockOff } kind;
    int port = 0;
    int pin = 0;
    uint32_t value = 0;  // the mode, or the alternate function
};

class Rig;
struct FaultCase {
    const char* name;
    const char* controller;
    Plant plant;
    // Drives the controller; true when the device saw what it was sent.
    std::function<bool(Rig&)> drive;
    const char* warning;  // a warning to find, "" for none at all
};

// A blank card image of 1 MB, made once for the test process: the command
// used here needs no file system.
std::string card_image()
{
    static const std::string name = test_scratch::path("card.img");
    static const bool made = [] {
        const int fd = open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || ftruncate(fd, 1 << 20) != 0) {
            std::perror("card image");
            std::abort();
        }
        close(fd);
        return true;
    }();
    (void)made;
    return name;
}

// Every board device present: a card in the slot among them.
class Rig : public board_test::BoardFixture {
public:
    Rig() : BoardFixture({"sd=" + card_image()}) {}
    uint32_t rd(uint32_t a) { return board().bus().read(a, 4); }
    void wr(uint32_t a, uint32_t v) { board().bus().write(a, v, 4); }
    void set(uint32_t a, uint32_t bits) { wr(a, rd(a) | bits); }
    void run_for(Time t) { idle(t); }
    sim::BoardWiring& devices() { return board().wiring(); }
    const std::string& console() const { return console_; }

    void plant(const Plant& p)
    {
        switch (p.kind) {
        case Plant::None: break;
        case Plant::Mode: {
            const uint32_t a = gpio_reg(p.port, 0x00);
            wr(a, (rd(a) & ~(3u << (2 * p.pin))) | (p.value << (2 * p.pin)));
            break;
        }
        case Plant::Function: {
            const uint32_t a = gpio_reg(p.port, 0x20 + 4 * static_cast<uint32_t>(p.pin / 8));
            const unsigned shift = 4 * static_cast<unsigned>(p.pin % 8);
            wr(a, (rd(a) & ~(0xFu << shift)) | (p.value << shift));
            break;
        }
        case Plant::PortClockOff: wr(kAhb4Enr, rd(kAhb4Enr) & ~(1u << p.port)); break;
        }
    }
};

// Console: one byte on USART1 at the reset clocks.
bool console_byte(Rig& r)
{
    constexpr uint32_t kUsart = 0x40011000;
    if (!(r.rd(kUsart + 0x00) & 1u)) {
        r.set(kApb2Enr, 1u << 4);
        r.wr(kUsart + 0x0C, 64000000 / 115200);      // BRR
        r.wr(kUsart + 0x00, (1u << 0) | (1u << 3));  // UE, TE
    }
    const size_t before = r.console().size();
    r.wr(kUsart + 0x28, 'x');  // TDR
    r.run_for(1 * kMs);
    return r.console().size() == before + 1 && r.console().back() == 'x';
}

// QSPI: the JEDEC identification, instruction and data on one line.
bool qspi_read_id(Rig& r)
{
    constexpr uint32_t kQspi = 0x52005000;
    r.set(kAhb3Enr, 1u << 14);
    r.wr(kQspi + 0x04, 23u << 16);                                // DCR: 16 MB
    r.wr(kQspi + 0x00, (3u << 24) | 1u);                          // prescaler 4, enabled
    r.wr(kQspi + 0x10, 2);                                        // three bytes
    r.wr(kQspi + 0x14, (1u << 26) | (1u << 24) | (1u << 8) | 0x9F);  // indirect read, 1-line data and instruction
    r.run_for(100 * kUs);
    const uint32_t id = r.rd(kQspi + 0x20) & 0xFFFFFF;
    const bool seen = !r.devices().flash()->commands().empty();
    EXPECT_EQ(seen, id != 0xFFFFFF) << "a chip never selected reads as ones";
    return seen;
}

// SDMMC: CMD8 with a short response at the board's clock tree.
bool sd_command(Rig& r)
{
    constexpr uint32_t kSdmmc = 0x52007000;
    BoardClock_Config(kClockTreeBase);
    r.set(kAhb3Enr, 1u << 16);
    r.wr(kSdmmc + 0x00, 3);    // power on
    r.wr(kSdmmc + 0x04, 250);  // a slow card clock
    r.wr(kSdmmc + 0x08, 0x1AA);
    r.wr(kSdmmc + 0x0C, (1u << 12) | (1u << 8) | 8);  // CPSM on, short response, CMD8
    r.run_for(2 * kMs);
    const uint32_t sta = r.rd(kSdmmc + 0x34);
    const bool answered = (sta & (1u << 6)) != 0;  // CMDREND
    EXPECT_NE(answered, (sta & (1u << 2)) != 0) << "no answer means a response time-out";
    return answered && r.devices().card()->commands_seen() > 0;
}

// I2C1: one write message to the codec's address.
bool codec_write(Rig& r)
{
    constexpr uint32_t kI2c = 0x40005400;
    if (!(r.rd(kI2c + 0x00) & 1u)) {
        r.set(kApb1LEnr, 1u << 21);
        r.wr(kI2c + 0x10, 0x10707DBC);  // TIMINGR: about 100 kHz
        r.wr(kI2c + 0x00, 1);           // PE
    }
    r.wr(kI2c + 0x1C, 1u << 4);  // ICR: a refusal before is forgotten
    const uint32_t messages = r.devices().codec()->messages();
    r.wr(kI2c + 0x28, 0x1E);  // TXDR: the first byte waits there
    r.wr(kI2c + 0x04, (1u << 25) | (1u << 16) | (1u << 13) | (0x1Au << 1));  // AUTOEND, one byte, START
    r.run_for(2 * kMs);
    const bool nack = (r.rd(kI2c + 0x18) & (1u << 4)) != 0;
    EXPECT_NE(nack, r.devices().codec()->messages() > messages) << "acknowledged exactly when the codec took it";
    return !nack;
}

// Ethernet: an MDIO read of the PHY's first identifier register.
bool mdio_read(Rig& r)
{
    constexpr uint32_t kEth = 0x40028000;
    r.set(kAhb1Enr, 7u << 15);
    r.wr(kEth + 0x200, (0u << 21) | (2u << 16) | (3u << 2) | 1u);  // PHY 0, register 2, read, busy
    r.run_for(1 * kMs);
    const uint32_t value = r.rd(kEth + 0x204) & 0xFFFF;
    return value != 0xFFFF;
}

using P = Plant;
const FaultCase kCases[] = {
    {"ConsoleRight", "USART1", {P::None}, console_byte, ""},
    {"ConsoleTxOnAf4", "USART1", {P::Function, 0, 9, 4}, console_byte, "USART1: PA9 (TX) is not alternate function 7"},
    {"ConsoleTxPlainOutput", "USART1", {P::Mode, 0, 9, 1}, console_byte, "USART1: PA9 (TX) is not alternate function 7"},
    {"ConsolePortAClockOff", "USART1", {P::PortClockOff, 0}, console_byte, "USART1: PA9 (TX) has no clock (GPIOA off)"},
    {"QspiRight", "QUADSPI", {P::None}, qspi_read_id, ""},
    {"QspiNcsOnAf9", "QUADSPI", {P::Function, 1, 6, 9}, qspi_read_id,
     "QUADSPI: PB6 (BK1_NCS) is not alternate function 10: the flash sees nothing"},
    {"QspiClkAsInput", "QUADSPI", {P::Mode, 1, 2, 0}, qspi_read_id, "QUADSPI: PB2 (CLK) is not alternate function 9"},
    {"QspiIo1OnSaiFunction", "QUADSPI", {P::Function, 5, 9, 6}, qspi_read_id,
     "QUADSPI: PF9 (BK1_IO1) is not alternate function 10"},
    {"SdRight", "SDMMC1", {P::None}, sd_command, ""},
    {"SdClockOnWrongAf", "SDMMC1", {P::Function, 2, 12, 11}, sd_command,
     "SDMMC1: PC12 (CK) is not alternate function 12: the card sees nothing of it"},
    {"SdCommandPinNeverSetUp", "SDMMC1", {P::Mode, 3, 2, 3}, sd_command, "SDMMC1: PD2 (CMD) is not alternate function 12"},
    {"SdPortDClockOff", "SDMMC1", {P::PortClockOff, 3}, sd_command, "SDMMC1: PD2 (CMD) has no clock (GPIOD off)"},
    {"CodecRight", "I2C1", {P::None}, codec_write, ""},
    {"CodecSclOnAf5", "I2C1", {P::Function, 1, 8, 5}, codec_write,
     "I2C1: PB8 (SCL) is not alternate function 4: no target acknowledges"},
    {"CodecPortBClockOff", "I2C1", {P::PortClockOff, 1}, codec_write, "I2C1: PB9 (SDA) has no clock (GPIOB off)"},
    {"MdioRight", "ETH", {P::None}, mdio_read, ""},
    {"MdioDataPinAsOutput", "ETH", {P::Mode, 0, 2, 1}, mdio_read, "ETH: PA2 (MDIO) is not alternate function 11"},
    {"MdcOnAf0", "ETH", {P::Function, 2, 1, 0}, mdio_read, "ETH: PC1 (MDC) is not alternate function 11"},
};

class PlantedPinFault : public Rig, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(PlantedPinFault, DeviceSeesNothingAndTheBoardWarnsOnce)
{
    const FaultCase& c = GetParam();
    board_test::route_pins(board(), c.controller);
    plant(c.plant);
    const uint32_t warnings_before = persistent_.warnings;
    testing::internal::CaptureStderr();
    const bool seen = c.drive(*this);
    const bool seen_again = c.drive(*this);  // a second transaction: no second warning
    const std::string err = testing::internal::GetCapturedStderr();
    const bool right = c.plant.kind == Plant::None;
    EXPECT_EQ(seen, right);
    EXPECT_EQ(seen_again, right);
    if (right) {
        EXPECT_EQ(persistent_.warnings, warnings_before) << err;
    } else {
        EXPECT_NE(err.find(c.warning), std::string::npos) << err;
        EXPECT_EQ(err.find(c.warning), err.rfind(c.warning)) << "warned more than once:\n" << err;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, PlantedPinFault, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- SD data lines -----------------------------------------------------------------------------

// A wrong data line shows only once the card moves blocks: the card is
// brought up as the SDMMC image's driver does (identification on one line,
// then the bus width asked for), after which a pin is mis-set and one block
// crosses the bus. The card itself sees the whole transfer through (its clock
// and command line are right), so once the pin is put right again the same
// bring-up serves the next command.
struct SdDataCase {
    const char* name;
    Plant plant;
    bool write;
    uint32_t bus;       // SDMMC_BUS_WIDE_4B or SDMMC_BUS_WIDE_1B
    uint32_t error;     // what the driver reports: HAL_SD_ERROR_NONE when the block crossed
    const char* warning;  // "" for none at all
};

constexpr uint32_t kSdBlock = 40;  // a block of the card image that only these cases use
constexpr uint32_t kSdmmcStar = 0x52007000 + 0x34, kSdmmcResp1 = 0x52007000 + 0x14;
// Card status bits that report an error: 31 to 19, 16, 15, 13 and 3.
constexpr uint32_t kCardStatusErrors = 0xFFF9A008U;

class SdDataLines : public Rig, public ::testing::WithParamInterface<SdDataCase> {
protected:
    SdDataLines()
    {
        // The driver counts milliseconds on the tick of this board, from
        // zero; the card clock comes from the SDMMC image's clock tree.
        SystemCoreClock = 64000000U;
        uwTick = 0;
        HAL_Init();
        BoardClock_Config(kClockTreeSDMMC);
        set(kAhb3Enr, 1u << 16);
    }

    // The block as the card image holds it, and what it holds before a drive.
    static std::vector<uint8_t> image_block()
    {
        std::vector<uint8_t> b(512);
        const int fd = open(card_image().c_str(), O_RDONLY);
        EXPECT_EQ(pread(fd, b.data(), b.size(), off_t{kSdBlock} * 512), 512);
        close(fd);
        return b;
    }
    static void put_image_block(const std::vector<uint8_t>& b)
    {
        const int fd = open(card_image().c_str(), O_WRONLY);
        EXPECT_EQ(pwrite(fd, b.data(), b.size(), off_t{kSdBlock} * 512), 512);
        close(fd);
    }

    // The pins right for the bring-up, whose 4-bit step reads the switch
    // status on all four lines.
    bool bring_up(SD_HandleTypeDef& sd)
    {
        sd = SD_HandleTypeDef{};
        sd.Instance = SDMMC1;
        sd.Init.ClockEdge = SDMMC_CLOCK_EDGE_RISING;
        sd.Init.ClockPowerSave = SDMMC_CLOCK_POWER_SAVE_DISABLE;
        sd.Init.BusWide = GetParam().bus;
        sd.Init.HardwareFlowControl = SDMMC_HARDWARE_FLOW_CONTROL_DISABLE;
        sd.Init.ClockDiv = 1;
        board_test::route_pins(board(), "SDMMC1");
        if (HAL_SD_Init(&sd) != HAL_OK) {
            ADD_FAILURE() << "bring-up, error 0x" << std::hex << sd.ErrorCode;
            return false;
        }
        EXPECT_EQ(devices().card()->bus_width(), GetParam().bus == SDMMC_BUS_WIDE_4B ? 4 : 1);
        return true;
    }

    // The plant, one block, the pins put right again: the driver's status.
    HAL_StatusTypeDef transfer(SD_HandleTypeDef& sd, uint8_t* data)
    {
        plant(GetParam().plant);
        // No time-out of the driver's own: the host's data timer decides.
        const HAL_StatusTypeDef status = GetParam().write
                                             ? HAL_SD_WriteBlocks(&sd, data, kSdBlock, 1, SDMMC_DATATIMEOUT)
                                             : HAL_SD_ReadBlocks(&sd, data, kSdBlock, 1, SDMMC_DATATIMEOUT);
        board_test::route_pins(board(), "SDMMC1");
        return status;
    }
};

TEST_P(SdDataLines, BlockFailsAsTheLineDecidesTheCardCarriesOnAndTheBoardWarnsOnce)
{
    const SdDataCase& c = GetParam();
    const bool right = c.error == HAL_SD_ERROR_NONE;
    std::vector<uint8_t> stored(512), sent(512);
    for (size_t i = 0; i < 512; ++i) {
        stored[i] = static_cast<uint8_t>(i * 13 + 7);
        sent[i] = static_cast<uint8_t>(i * 29 + 101);
    }
    const uint32_t warnings_before = persistent_.warnings;
    testing::internal::CaptureStderr();
    SD_HandleTypeDef sd;
    const bool up = bring_up(sd);
    for (int round = 0; up && round < 2; ++round) {  // a second transaction: no second warning
        SCOPED_TRACE(round == 0 ? "first block" : "second block");
        put_image_block(stored);
        std::vector<uint8_t> data = c.write ? sent : std::vector<uint8_t>(512, 0xA5);
        const HAL_StatusTypeDef status = transfer(sd, data.data());
        EXPECT_EQ(status, right ? HAL_OK : HAL_ERROR);
        EXPECT_EQ(sd.ErrorCode, c.error);
        if (!c.write) {
            // Words of a failed block left in the FIFO would lead the next transfer's data.
            ASSERT_NE(rd(kSdmmcStar) & SDMMC_STAR_RXFIFOE, 0u) << "the driver left words in the FIFO";
        }
        if (c.write) {
            idle(1 * kMs);  // the card programs what it took
            EXPECT_EQ(image_block(), right ? sent : stored) << "the card image holds the block written, or the old one";
        } else if (right) {
            EXPECT_EQ(data, stored);
        } else if (c.error == HAL_SD_ERROR_DATA_TIMEOUT) {
            EXPECT_EQ(data, std::vector<uint8_t>(512, 0xA5)) << "no data reaches the buffer";
        }

        // The card ended the block on its own (a read sent whole, a written
        // one refused for its CRC, which no status bit reports) and answers
        // the next command in transfer, without a new bring-up.
        EXPECT_EQ(HAL_SD_GetCardState(&sd), HAL_SD_CARD_TRANSFER) << "error 0x" << std::hex << sd.ErrorCode;
        EXPECT_EQ(rd(kSdmmcResp1) & kCardStatusErrors, 0u) << "card status 0x" << std::hex << rd(kSdmmcResp1);
        std::vector<uint8_t> back(512, 0x5A);
        EXPECT_EQ(HAL_SD_ReadBlocks(&sd, back.data(), kSdBlock, 1, SDMMC_DATATIMEOUT), HAL_OK)
            << "error 0x" << std::hex << sd.ErrorCode;
        EXPECT_EQ(back, c.write && right ? sent : stored) << "the same block read back";
    }
    const std::string err = testing::internal::GetCapturedStderr();
    if (*c.warning == '\0') {
        EXPECT_EQ(persistent_.warnings, warnings_before) << err;
    } else {
        EXPECT_NE(err.find(c.warning), std::string::npos) << err;
        EXPECT_EQ(err.find(c.warning), err.rfind(c.warning)) << "warned more than once:\n" << err;
    }
}

const SdDataCase kSdDataCases[] = {
    {"ReadRight", {P::None}, false, SDMMC_BUS_WIDE_4B, HAL_SD_ERROR_NONE, ""},
    {"WriteRight", {P::None}, true, SDMMC_BUS_WIDE_4B, HAL_SD_ERROR_NONE, ""},
    // No start bit on DAT0: the host waits out its data timer, nothing arrives.
    {"ReadD0OnWrongAf", {P::Function, 2, 8, 11}, false, SDMMC_BUS_WIDE_4B, HAL_SD_ERROR_DATA_TIMEOUT,
     "SDMMC1: PC8 (D0) is not alternate function 12: the card sees nothing of it"},
    // Four lines, one of them not the card's: the block comes in with a bad CRC ...
    {"ReadD2AsInput", {P::Mode, 2, 10, 0}, false, SDMMC_BUS_WIDE_4B, HAL_SD_ERROR_DATA_CRC_FAIL,
     "SDMMC1: PC10 (D2) is not alternate function 12"},
    // ... and a block written is refused by the card, whose image keeps the old one.
    {"WriteD2AsInput", {P::Mode, 2, 10, 0}, true, SDMMC_BUS_WIDE_4B, HAL_SD_ERROR_DATA_CRC_FAIL,
     "SDMMC1: PC10 (D2) is not alternate function 12"},
    // On one line DAT1 to DAT3 carry nothing: their pins do not matter.
    {"ReadOneLineD2AsInput", {P::Mode, 2, 10, 0}, false, SDMMC_BUS_WIDE_1B, HAL_SD_ERROR_NONE, ""},
    {"WriteOneLineD2AsInput", {P::Mode, 2, 10, 0}, true, SDMMC_BUS_WIDE_1B, HAL_SD_ERROR_NONE, ""},
};

INSTANTIATE_TEST_SUITE_P(Table, SdDataLines, ::testing::ValuesIn(kSdDataCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
