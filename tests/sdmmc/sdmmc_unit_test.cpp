// The card layer, the platform's SD calls and the disk-I/O port against the
// SDMMC1 host and SD card models, on an in-process board. Checked on what
// the card saw and holds, and on virtual time.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "board_fixture.h"
#include "bsp_driver_sd.h"
#include "diskio.h"
#include "fat_tools.h"
#include "fatfs.h"
#include "gpio.h"
#include "main.h"
#include "mdma.h"
#include "sdmmc.h"
#include "sim/sd_card.h"
#include "sim/sdmmc.h"
#include "system_stm32h7xx.h"

namespace {

using sim::kMs;
using sim::kNs;
using sim::kUs;

constexpr uint32_t kCardMiB = 8;

// A blank card image of kCardMiB in a directory of its own.
class CardFile {
public:
    CardFile()
    {
        path_ = dir_.file("card.img");
        const int fd = open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            (void)!ftruncate(fd, off_t{kCardMiB} << 20);
            close(fd);
        }
    }
    const std::string& path() const { return path_; }
    std::vector<uint8_t> block(uint32_t n) const
    {
        std::vector<uint8_t> b(512);
        const int fd = open(path_.c_str(), O_RDONLY);
        (void)!pread(fd, b.data(), b.size(), static_cast<off_t>(n) * 512);
        close(fd);
        return b;
    }

private:
    fattools::TempDir dir_;
    std::string path_;
};

// Comes first among the bases, so that the card file exists before the board opens it.
struct WithCardFile {
    CardFile file_;
};

std::vector<std::string> card_options(const std::string& path, const char* type, std::vector<std::string> more = {})
{
    std::vector<std::string> o = {"sd=" + path, std::string("sd-type=") + type};
    o.insert(o.end(), more.begin(), more.end());
    return o;
}

// Acts on the board while the firmware is inside a call: `step` runs at
// `first`, then again after the span it returns, until it returns 0, so
// that a test can act on the card at a chosen point of a bring-up. A core
// access takes 20 ns.
class Watcher {
public:
    Watcher(sim::Board& board, sim::Time first, std::function<sim::Time()> step)
        : step_(std::move(step)), timer_(board.sched(), [this] {
              const sim::Time next = step_();
              if (next != 0) {
                  timer_.after(next);
              }
          })
    {
        timer_.after(first);
    }

private:
    std::function<sim::Time()> step_;
    sim::Timer timer_;
};

class SdFixture : public board_test::BoardFixture {
protected:
    explicit SdFixture(const std::vector<std::string>& options) : BoardFixture(options)
    {
        // Firmware globals outlive a board: back to their reset values.
        hsd1 = SD_HandleTypeDef{};
        hmdma_mdma_channel0_sdmmc1_end_data_0 = MDMA_HandleTypeDef{};
        disk = Disk_drvTypeDef{};
        retSD = 0;
        std::memset(SDPath, 0, sizeof SDPath);
        SystemCoreClock = 64000000U;
        uwTick = 0;
        image_setup(nullptr);
    }

    sim::Sdmmc& host() { return *board().model<sim::Sdmmc>("SDMMC1"); }
    sim::SdCard& card() { return *board().wiring().card(); }
    // The host's command path is idle with no response or flag waiting for
    // the firmware: it is between two commands, not inside one's wait.
    bool between_commands()
    {
        constexpr uint32_t kStar = 0x34;
        constexpr uint32_t kCommandPath = SDMMC_STAR_CPSMACT | SDMMC_STAR_CMDREND | SDMMC_STAR_CMDSENT |
                                          SDMMC_STAR_CTIMEOUT | SDMMC_STAR_CCRCFAIL;
        return (host().read(kStar, 4) & kCommandPath) == 0;
    }
};

// ---- Card bring-up by kind of card -----------------------------------------------------

struct KindCase {
    const char* type;
    uint32_t card_type;
    uint32_t speed;
    uint32_t clock_hz;  // card clock for transfers
    bool high_speed;    // the card was switched to its high-speed function
};

void PrintTo(const KindCase& c, std::ostream* os) { *os << c.type; }

class CardKind : public WithCardFile, public SdFixture, public ::testing::WithParamInterface<KindCase> {
protected:
    CardKind() : SdFixture(card_options(file_.path(), GetParam().type)) {}
};

TEST_P(CardKind, ComesUpOnFourLinesAtItsSpeedsClockWithItsGeometry)
{
    const KindCase& c = GetParam();
    ASSERT_EQ(BSP_SD_Init(), SDCARD_OK) << "error 0x" << std::hex << hsd1.ErrorCode;
    EXPECT_EQ(hsd1.State, HAL_SD_STATE_READY);
    EXPECT_EQ(hsd1.ErrorCode, HAL_SD_ERROR_NONE);
    EXPECT_EQ(hsd1.SdCard.CardType, c.card_type);
    EXPECT_EQ(hsd1.SdCard.CardSpeed, c.speed);
    EXPECT_EQ(host().card_clock_hz(), c.clock_hz);
    EXPECT_EQ(card().bus_width(), 4);
    EXPECT_EQ(card().high_speed(), c.high_speed);
    EXPECT_EQ(card().state(), sim::SdCard::Tran);

    HAL_SD_CardInfoTypeDef info{};
    BSP_SD_GetCardInfo(&info);
    EXPECT_EQ(info.LogBlockNbr, kCardMiB * 2048);
    EXPECT_EQ(info.LogBlockSize, 512u);
    EXPECT_EQ(info.CardType, c.card_type);
    EXPECT_EQ(BSP_SD_GetCardState(), SDCARD_TRANSFER_OK);
}

TEST_P(CardKind, BlockReadsTakeTheBusTimeOfItsClock)
{
    const KindCase& c = GetParam();
    ASSERT_EQ(BSP_SD_Init(), SDCARD_OK);
    std::vector<uint8_t> buf(8 * 512);
    const sim::Time start = now();
    ASSERT_EQ(BSP_SD_ReadBlocks(reinterpret_cast<uint32_t*>(buf.data()), 100, 8, SD_TIMEOUT), SDCARD_OK);
    const double took = static_cast<double>(now() - start);
    // Each block: start bit, 1024 clocks of data on four lines, CRC and end
    // bit; the commands, the card's access time and the polling add a little.
    const double period_ps = 1e12 / c.clock_hz;
    EXPECT_GE(took, 8 * 1042 * period_ps);
    EXPECT_LE(took, (8 * (1042 + 100) + 2 * 120) * period_ps + 20e6);
}

INSTANTIATE_TEST_SUITE_P(, CardKind,
                         ::testing::Values(KindCase{"sdsc", CARD_SDSC, CARD_NORMAL_SPEED, 12500000, false},
                                           KindCase{"sdhc", CARD_SDHC_SDXC, CARD_HIGH_SPEED, 25000000, true},
                                           KindCase{"uhs", CARD_SDHC_SDXC, CARD_ULTRA_HIGH_SPEED, 50000000, false}),
                         [](const ::testing::TestParamInfo<KindCase>& i) { return std::string(i.param.type); });

// Both addressing modes (bytes and blocks) reach the same blocks, from a
// buffer at an odd address.
TEST_P(CardKind, SameBlockNumbersReachTheSameBlocksFromAnOddBuffer)
{
    ASSERT_EQ(BSP_SD_Init(), SDCARD_OK);
    std::vector<uint8_t> raw(2 * 512 + 1);
    uint8_t* odd = raw.data() + 1;
    for (size_t i = 0; i < 1024; ++i) {
        odd[i] = static_cast<uint8_t>(i * 7 + 3);
    }
    ASSERT_EQ(BSP_SD_WriteBlocks(reinterpret_cast<uint32_t*>(odd), 37, 2, SD_TIMEOUT), SDCARD_OK);
    idle(1 * kMs);
    EXPECT_EQ(file_.block(37), std::vector<uint8_t>(odd, odd + 512));
    EXPECT_EQ(file_.block(38), std::vector<uint8_t>(odd + 512, odd + 1024));

    std::vector<uint8_t> back(1024 + 3);
    ASSERT_EQ(BSP_SD_ReadBlocks(reinterpret_cast<uint32_t*>(back.data() + 3), 37, 2, SD_TIMEOUT), SDCARD_OK);
    EXPECT_EQ(std::vector<uint8_t>(back.begin() + 3, back.end()), std::vector<uint8_t>(odd, odd + 1024));
}

// ---- Block layer edges ----------------------------------------------------------------------

class HighCapacity : public WithCardFile, public SdFixture {
protected:
    explicit HighCapacity(std::vector<std::string> more = {}) : SdFixture(card_options(file_.path(), "sdhc", more))
    {
    }
};

TEST_F(HighCapacity, RangeEndingAtTheLastBlockIsTakenOneMoreNeverReachesTheCard)
{
    ASSERT_EQ(BSP_SD_Init(), SDCARD_OK);
    const uint32_t last = hsd1.SdCard.LogBlockNbr;
    std::vector<uint8_t> buf(2 * 512);
    EXPECT_EQ(BSP_SD_ReadBlocks(reinterpret_cast<uint32_t*>(buf.data()), last - 2, 2, SD_TIMEOUT), SDCARD_OK);
    EXPECT_EQ(BSP_SD_ReadBlocks(reinterpret_cast<uint32_t*>(buf.data()), last - 1, 1, SD_TIMEOUT), SDCARD_OK);
    const uint32_t commands = card().commands_seen();
    EXPECT_EQ(BSP_SD_ReadBlocks(reinterpret_cast<uint32_t*>(buf.data()), last - 1, 2, SD_TIMEOUT), SDCARD_ERROR);
    EXPECT_EQ(hsd1.ErrorCode, HAL_SD_ERROR_ADDR_OUT_OF_RANGE);
    EXPECT_EQ(BSP_SD_WriteBlocks(reinterpret_cast<uint32_t*>(buf.data()), last, 1, SD_TIMEOUT), SDCARD_ERROR);
    EXPECT_EQ(card().commands_seen(), commands);
    EXPECT_EQ(hsd1.State, HAL_SD_STATE_READY);
}

TEST_F(HighCapacity, CardIsBusyRightAfterAWriteAndBackInTransferOnceProgrammed)
{
    ASSERT_EQ(BSP_SD_Init(), SDCARD_OK);
    std::vector<uint8_t> buf(512, 0x5A);
    ASSERT_EQ(BSP_SD_WriteBlocks(reinterpret_cast<uint32_t*>(buf.data()), 5, 1, SD_TIMEOUT), SDCARD_OK);
    EXPECT_EQ(BSP_SD_GetCardState(), SDCARD_TRANSFER_BUSY);
    EXPECT_EQ(card().state(), sim::SdCard::Prg);
    idle(400 * kUs);
    EXPECT_EQ(BSP_SD_GetCardState(), SDCARD_TRANSFER_OK);
}

// A block whose CRC does not match is never programmed and sets no status
// bit: a single-block write ends with it, a multiple-block write ignores
// what follows until CMD12. Driven on the card's own bus interface, so the
// refused blocks are exactly the ones the test hands over.
TEST_F(HighCapacity, BlockWithABadCrcIsRefusedAndTheCardGoesBackToTransfer)
{
    ASSERT_EQ(BSP_SD_Init(), SDCARD_OK);
    const uint32_t rca = hsd1.SdCard.RelCardAdd << 16;
    auto status_word = [](const sim::SdResponse& r) {
        EXPECT_EQ(r.bytes, 6);
        return (uint32_t{r.bits[1]} << 24) | (uint32_t{r.bits[2]} << 16) | (uint32_t{r.bits[3]} << 8) | r.bits[4];
    };
    constexpr uint32_t kErrorBits = 0xFFF9A008U;  // status bits 31 to 19, 16, 15, 13 and 3
    const std::vector<uint8_t> data(512, 0xC3);
    const std::vector<uint8_t> blank(512, 0);

    status_word(card().command(24, 7));
    EXPECT_EQ(card().write_block(data.data(), 512, 4, false), sim::SdBlockResult::CrcError);
    EXPECT_EQ(card().state(), sim::SdCard::Tran) << "a single-block write ends with the refused block";
    const uint32_t after_single = status_word(card().command(13, rca));
    EXPECT_EQ(after_single & kErrorBits, 0u);
    EXPECT_EQ((after_single >> 9) & 0xFu, uint32_t{sim::SdCard::Tran});
    EXPECT_NE(after_single & (1u << 8), 0u) << "ready for data: nothing is being programmed";

    status_word(card().command(25, 8));
    EXPECT_EQ(card().write_block(data.data(), 512, 4, false), sim::SdBlockResult::CrcError);
    EXPECT_EQ(card().state(), sim::SdCard::Rcv) << "a multiple-block write waits for CMD12";
    EXPECT_EQ(card().write_block(data.data(), 512, 4, true), sim::SdBlockResult::Silent)
        << "blocks after a refused one are ignored";
    const uint32_t at_stop = status_word(card().command(12, 0));
    EXPECT_EQ(at_stop & kErrorBits, 0u);
    EXPECT_EQ((at_stop >> 9) & 0xFu, uint32_t{sim::SdCard::Rcv});
    EXPECT_EQ(card().state(), sim::SdCard::Tran) << "no block to program after CMD12";

    EXPECT_EQ(file_.block(7), blank);
    EXPECT_EQ(file_.block(8), blank);
    EXPECT_EQ(file_.block(9), blank);
    // The card takes the next write as if nothing had happened.
    std::vector<uint8_t> buf(data);
    ASSERT_EQ(BSP_SD_WriteBlocks(reinterpret_cast<uint32_t*>(buf.data()), 8, 1, SD_TIMEOUT), SDCARD_OK);
    idle(1 * kMs);
    EXPECT_EQ(file_.block(8), data);
}

TEST_F(HighCapacity, LowLevelHookIgnoresAnotherHost)
{
    const uint32_t enr = RCC->AHB3ENR;
    const uint32_t moder = GPIOC->MODER;
    SD_HandleTypeDef other{};
    other.Instance = reinterpret_cast<SDMMC_TypeDef*>(0x48022400);  // SDMMC2
    HAL_SD_MspInit(&other);
    EXPECT_EQ(RCC->AHB3ENR, enr);
    EXPECT_EQ(GPIOC->MODER, moder);
    EXPECT_FALSE(board().core().enabled(sim::Core::kFirstIrq + SDMMC1_IRQn));
    HAL_SD_MspInit(&hsd1);
    EXPECT_NE(RCC->AHB3ENR & RCC_AHB3ENR_SDMMC1EN, 0u);
    EXPECT_TRUE(board().core().enabled(sim::Core::kFirstIrq + SDMMC1_IRQn));
}

class NoHighSpeed : public HighCapacity {
protected:
    NoHighSpeed() : HighCapacity({"sd-no-high-speed"}) {}
};

TEST_F(NoHighSpeed, HighCapacityCardWithoutTheFunctionFailsTheBringUp)
{
    EXPECT_EQ(BSP_SD_Init(), static_cast<uint8_t>(HAL_ERROR));
    EXPECT_NE(hsd1.ErrorCode & HAL_SD_ERROR_UNSUPPORTED_FEATURE, 0u);
    EXPECT_EQ(hsd1.State, HAL_SD_STATE_READY);
}

// The card fails after it was selected and put on four lines: the drive is
// not ready, so it does not count as initialised, and every call brings
// the card up again instead of letting the file system read it.
TEST_F(NoHighSpeed, DriveStaysUninitialisedAndEachCallBringsTheCardUpAgain)
{
    for (int attempt = 1; attempt <= 3; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        const uint32_t commands = card().commands_seen();
        EXPECT_EQ(disk_initialize(0), STA_NOINIT);
        EXPECT_GT(card().commands_seen(), commands + 10) << "a whole bring-up";
        EXPECT_FALSE(card().high_speed());
        EXPECT_EQ(disk.is_initialized[0], 0);
        uint8_t buf[4] = {};
        EXPECT_EQ(disk_ioctl(0, GET_SECTOR_COUNT, buf), RES_NOTRDY);
    }
}

// BSP_SD_Init switches to four lines once more after HAL_SD_Init has: the
// card leaves the slot right after the bring-up's last status query found
// it in transfer, so HAL_SD_Init has succeeded and the second switch meets
// an empty slot. The result is the layer's own error, not a platform status.
TEST_F(HighCapacity, SecondFourLineSwitchFailingAfterASuccessfulBringUpIsAnError)
{
    uint32_t switched = 0;  // commands the card had seen once its high-speed switch was done
    bool pulled = false;
    Watcher watch(board(), 1 * kUs, [&]() -> sim::Time {
        if (switched == 0) {
            if (card().high_speed() && card().state() == sim::SdCard::Tran) {
                switched = card().commands_seen();
            }
            return 1 * kUs;
        }
        if (card().commands_seen() == switched + 1) {  // the status query that ends HAL_SD_Init
            card().pull_out();
            pulled = true;
            return 0;
        }
        return 1 * kUs;
    });
    EXPECT_EQ(BSP_SD_Init(), SDCARD_ERROR);
    ASSERT_TRUE(pulled);
    EXPECT_EQ(card().commands_seen(), switched + 1) << "nothing answered after HAL_SD_Init's last query";
    // HAL_SD_Init succeeded (it cleared ErrorCode and left the card on four
    // lines at high speed); only the switch's first command went unanswered.
    EXPECT_EQ(hsd1.ErrorCode, HAL_SD_ERROR_CMD_RSP_TIMEOUT);
    EXPECT_EQ(card().bus_width(), 4);
    EXPECT_TRUE(card().high_speed());
    EXPECT_EQ(host().card_clock_hz(), 25000000u);
    EXPECT_EQ(hsd1.State, HAL_SD_STATE_READY);
}

// A card that never returns to the transfer state after the high-speed
// switch: HAL_SD_Init waits for it as long as SDMMC_DATATIMEOUT ms
// (0xFFFFFFFF, about 49.7 days) on the tick and then returns HAL_TIMEOUT,
// which BSP_SD_Init passes on unchanged (3, not SDCARD_ERROR). Polling the
// card for 49.7 days of virtual time is out of reach, so once the wait has
// begun the test moves the tick on to 20 ms short of the bound, at a moment
// between two status queries (a command's own 5 s bound must not see the
// jump); the card is then polled for those last 20 ms.
TEST_F(HighCapacity, BringUpWhoseCardNeverReturnsToTransferTimesOutAndIsPassedOn)
{
    constexpr uint32_t kTicksLeft = 20;
    enum class Phase { Switching, Held, Jumped } phase = Phase::Switching;
    uint32_t held_commands = 0;
    sim::Time jumped_at = 0;
    Watcher watch(board(), 1 * kUs, [&]() -> sim::Time {
        switch (phase) {
        case Phase::Switching:
            if (card().high_speed() && card().state() == sim::SdCard::Tran) {
                card().hold_busy(sim::kNever);
                held_commands = card().commands_seen();
                phase = Phase::Held;
                return 10 * kNs;
            }
            return 1 * kUs;
        case Phase::Held:
            // The wait has begun once the card has answered a status query.
            if (card().commands_seen() > held_commands && between_commands()) {
                uwTick = uwTick + (0xFFFFFFFFU - kTicksLeft);
                jumped_at = now();
                phase = Phase::Jumped;
                return 1 * kMs;
            }
            return 10 * kNs;
        case Phase::Jumped:
            // A wait that missed its bound would go on for another 49.7
            // days: pull the card, so that the call returns and the test fails.
            if (now() > jumped_at + 100 * kMs) {
                card().pull_out();
                return 0;
            }
            return 1 * kMs;
        }
        return 0;
    });

    EXPECT_EQ(BSP_SD_Init(), static_cast<uint8_t>(HAL_TIMEOUT));
    ASSERT_EQ(phase, Phase::Jumped);
    EXPECT_EQ(hsd1.ErrorCode, HAL_SD_ERROR_TIMEOUT);
    EXPECT_EQ(hsd1.State, HAL_SD_STATE_READY);
    EXPECT_EQ(card().state(), sim::SdCard::Prg);
    // It returned when the tick had counted the whole bound, not before: the
    // last 20 ms (less the tick or so that passed before the jump) were
    // spent polling the card.
    EXPECT_GE(now() - jumped_at, (kTicksLeft - 2) * kMs);
    EXPECT_LE(now() - jumped_at, (kTicksLeft + 1) * kMs);
    EXPECT_GT(card().commands_seen() - held_commands, 1000u);
}

class EmptySlot : public SdFixture {
protected:
    EmptySlot() : SdFixture({}) {}
};

TEST_F(EmptySlot, BringUpGetsNoAnswerAndReportsAnError)
{
    EXPECT_EQ(BSP_SD_Init(), static_cast<uint8_t>(HAL_ERROR));
    EXPECT_NE(hsd1.ErrorCode & HAL_SD_ERROR_CMD_RSP_TIMEOUT, 0u);
    EXPECT_EQ(hsd1.State, HAL_SD_STATE_READY);
    EXPECT_EQ(BSP_SD_GetCardState(), SDCARD_TRANSFER_BUSY);
}

// ---- Disk-I/O port and registry ---------------------------------------------------------------

TEST_F(EmptySlot, RegistryHoldsOneDriveAndRefusesASecondUntouched)
{
    EXPECT_EQ(retSD, 0);
    EXPECT_EQ(std::memcmp(SDPath, "0:/\0", 4), 0);
    char path[4] = {'x', 'y', 'z', '\0'};
    EXPECT_EQ(FATFS_LinkDriverEx(&SD_Driver, path, 3), 1);
    EXPECT_STREQ(path, "xyz");
    EXPECT_EQ(disk.nbr, 1);
    EXPECT_EQ(disk.drv[0], &SD_Driver);
    EXPECT_EQ(disk.lun[0], 0);
}

TEST_F(EmptySlot, ControlBeforeASuccessfulInitialisationIsNotReadyForEveryCommand)
{
    EXPECT_EQ(disk_initialize(0), STA_NOINIT);
    // Not ready, so not initialised: the next call tries the bring-up again
    // (its power-up wait alone takes 2 ms) and fails again.
    const sim::Time start = now();
    EXPECT_EQ(disk_initialize(0), STA_NOINIT);
    EXPECT_GE(now() - start, 2 * kMs);
    EXPECT_EQ(disk.is_initialized[0], 0);
    uint8_t buf[8] = {};
    for (BYTE cmd : {CTRL_SYNC, GET_SECTOR_COUNT, GET_SECTOR_SIZE, GET_BLOCK_SIZE, CTRL_TRIM}) {
        EXPECT_EQ(disk_ioctl(0, cmd, buf), RES_NOTRDY) << "command " << int{cmd};
    }
    // The block layer refuses a read beyond the card's size, still 0 blocks.
    EXPECT_EQ(disk_read(0, buf, 0, 1), RES_ERROR);
}

// Busy for 50 ms once selected: the first bring-up finds the card
// programming and fails. The drive is not marked initialised, so a later
// call brings the card up; from then on it counts as initialised.
TEST_F(HighCapacity, DriveThatFailedToComeUpIsBroughtUpByALaterCall)
{
    Watcher watch(board(), 1 * kUs, [&]() -> sim::Time {
        if (card().state() == sim::SdCard::Tran) {
            card().hold_busy(50 * kMs);
            return 0;
        }
        return 1 * kUs;
    });
    EXPECT_EQ(disk_initialize(0), STA_NOINIT);
    EXPECT_EQ(disk.is_initialized[0], 0);
    idle(60 * kMs);
    const uint32_t before = card().commands_seen();
    EXPECT_EQ(disk_initialize(0), 0);
    EXPECT_GT(card().commands_seen(), before + 10) << "a whole bring-up";
    EXPECT_EQ(disk.is_initialized[0], 1);
    EXPECT_EQ(card().state(), sim::SdCard::Tran);
    const uint32_t ready = card().commands_seen();
    EXPECT_EQ(disk_initialize(0), 0);
    EXPECT_EQ(card().commands_seen(), ready);
    std::vector<uint8_t> block(512);
    EXPECT_EQ(disk_read(0, block.data(), 0, 1), RES_OK);
}

TEST_F(HighCapacity, SecondInitialisationDoesNotReachTheCard)
{
    EXPECT_EQ(disk_initialize(0), 0);
    const uint32_t commands = card().commands_seen();
    EXPECT_GT(commands, 0u);
    EXPECT_EQ(disk_initialize(0), 0);
    EXPECT_EQ(card().commands_seen(), commands);
    EXPECT_EQ(disk_status(0), 0);
}

struct IoctlCase {
    BYTE cmd;
    DRESULT result;
    size_t bytes;     // bytes of the buffer written
    uint32_t value;   // what they hold
};

TEST_F(HighCapacity, ControlAnswersWriteExactlyTheirValue)
{
    ASSERT_EQ(disk_initialize(0), 0);
    const IoctlCase cases[] = {
        {CTRL_SYNC, RES_OK, 0, 0},
        {GET_SECTOR_COUNT, RES_OK, 4, kCardMiB * 2048},
        {GET_SECTOR_SIZE, RES_OK, 2, 512},
        {GET_BLOCK_SIZE, RES_OK, 4, 1},
        {CTRL_TRIM, RES_PARERR, 0, 0},
        {0x7F, RES_PARERR, 0, 0},
    };
    for (const IoctlCase& c : cases) {
        SCOPED_TRACE("command " + std::to_string(c.cmd));
        uint8_t buf[9];
        std::memset(buf, 0xAA, sizeof buf);
        EXPECT_EQ(disk_ioctl(0, c.cmd, buf + 1), c.result);  // an odd address, as FatFs may pass
        uint32_t value = 0;
        std::memcpy(&value, buf + 1, c.bytes);
        EXPECT_EQ(value, c.value);
        for (size_t k = 1 + c.bytes; k < sizeof buf; ++k) {
            EXPECT_EQ(buf[k], 0xAA) << "byte " << k - 1 << " written";
        }
        EXPECT_EQ(buf[0], 0xAA);
    }
}

TEST_F(HighCapacity, SeveralSectorsGoToTheCardAsOneTransfer)
{
    ASSERT_EQ(disk_initialize(0), 0);
    card().clear_transfers();
    std::vector<uint8_t> out(3 * 512);
    for (size_t i = 0; i < out.size(); ++i) {
        out[i] = static_cast<uint8_t>(i ^ 0x3C);
    }
    ASSERT_EQ(disk_write(0, out.data(), 20, 3), RES_OK) << std::hex << hsd1.ErrorCode;
    std::vector<uint8_t> in(3 * 512);
    ASSERT_EQ(disk_read(0, in.data(), 20, 3), RES_OK);
    EXPECT_EQ(in, out);
    ASSERT_EQ(card().transfers().size(), 2u);
    const sim::SdTransfer& w = card().transfers()[0];
    const sim::SdTransfer& r = card().transfers()[1];
    EXPECT_EQ(w.command, 25);
    EXPECT_EQ(w.first, 20u);
    EXPECT_EQ(w.blocks, 3u);
    EXPECT_EQ(r.command, 18);
    EXPECT_EQ(r.first, 20u);
    EXPECT_EQ(r.blocks, 3u);
    // The write returned only with the card programmed: the next check finds it ready.
    EXPECT_EQ(disk_status(0), 0);
}

class StuckCard : public HighCapacity {
protected:
    StuckCard() : HighCapacity({"sd-stuck-busy=1"}) {}
};

TEST_F(StuckCard, WriteFailsOnceTheWaitForTheCardIsOver)
{
    ASSERT_EQ(disk_initialize(0), 0);
    std::vector<uint8_t> buf(512);
    EXPECT_EQ(disk_read(0, buf.data(), 0, 1), RES_OK);
    const sim::Time start = now();
    EXPECT_EQ(disk_write(0, buf.data(), 1, 1), RES_ERROR);
    EXPECT_GE(now() - start, 500 * kMs);
    EXPECT_LT(now() - start, 502 * kMs);
    EXPECT_EQ(disk_status(0), STA_NOINIT);
    EXPECT_EQ(disk_ioctl(0, CTRL_SYNC, nullptr), RES_NOTRDY);
}

// Pulled out 100 us into the programming of a write that starts at 300 ms.
class PulledCard : public HighCapacity {
protected:
    PulledCard() : HighCapacity({"sd-remove=300100us"}) {}
};

TEST_F(PulledCard, TransferWaitEndsAtItsBoundAndLaterAccessesFailAtOnce)
{
    ASSERT_EQ(disk_initialize(0), 0);
    ASSERT_LT(now(), 300 * kMs);
    idle(300 * kMs - now());
    std::vector<uint8_t> buf(512, 0x11);
    sim::Time start = now();
    EXPECT_EQ(disk_write(0, buf.data(), 9, 1), RES_ERROR);
    EXPECT_GE(now() - start, 500 * kMs);
    EXPECT_LT(now() - start, 502 * kMs);
    EXPECT_EQ(file_.block(9), buf) << "the block reached the card before it went";

    EXPECT_EQ(disk_status(0), STA_NOINIT);
    EXPECT_EQ(disk_initialize(0), 0);
    start = now();
    EXPECT_EQ(disk_read(0, buf.data(), 0, 1), RES_ERROR);
    EXPECT_LT(now() - start, 1 * kMs);
}

}  // namespace
