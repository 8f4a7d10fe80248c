// MDIO access and the LAN8742 driver on an in-process board, checked on what
// the PHY model did and when, in virtual time.
#include <string>
#include <vector>

#include "board_fixture.h"
#include "pin_setup.h"
#include "clock_config.h"
#include "lan8742.h"
#include "sim/eth_mac.h"
#include "sim/lan8742.h"
#include "stm32h7xx_hal.h"

using sim::kMs;
using sim::kUs;
using sim::Time;

namespace {
// Counts calls to Error_Handler. The fixture zeroes it, because globals outlive each test in one
// process.
int g_error_calls = 0;
// The single MAC handle used by the bus callbacks and by direct HAL calls, zeroed per fixture so
// no test sees a previous test's state.
ETH_HandleTypeDef g_heth;

// Bus callbacks as an image gives them to the PHY driver.
int32_t io_init() { HAL_ETH_SetMDIOClockRange(&g_heth); return 0; }
int32_t io_deinit() { return 0; }
int32_t io_write(uint32_t addr, uint32_t reg, uint32_t value)
{
    // The driver treats a negative return as failure. The init-failure test below relies on -1
    // becoming LAN8742_STATUS_WRITE_ERROR.
    return HAL_ETH_WritePHYRegister(&g_heth, addr, reg, value) == HAL_OK ? 0 : -1;
}
int32_t io_read(uint32_t addr, uint32_t reg, uint32_t* value)
{
    return HAL_ETH_ReadPHYRegister(&g_heth, addr, reg, value) == HAL_OK ? 0 : -1;
}
// The driver measures its reset and settling timeouts against this millisecond tick.
int32_t io_tick() { return static_cast<int32_t>(HAL_GetTick()); }
// Field order is init, deinit, write, read, tick, matching the variants built in the tests below.
const lan8742_IOCtx_t kBus = {io_init, io_deinit, io_write, io_read, io_tick};

// A PHY whose reset never ends, as the driver sees it through the bus.
int32_t io_read_stuck_in_reset(uint32_t addr, uint32_t reg, uint32_t* value)
{
    // The real register is read first, so only the soft-reset bit is forced on and the status code
    // of the read passes through unchanged.
    const int32_t r = io_read(addr, reg, value);
    if (reg == LAN8742_BCR) {
        *value |= LAN8742_BCR_SOFT_RESET;
    }
    return r;
}
int32_t io_write_fails(uint32_t, uint32_t, uint32_t) { return -1; }
}  // namespace

// C linkage lets C code that calls Error_Handler resolve to this counter.
extern "C" void Error_Handler(void) { ++g_error_calls; }

namespace {

class EthFixture : public board_test::BoardFixture {
protected:
    explicit EthFixture(const std::vector<std::string>& options = {}, bool clock_tree = true)
        : BoardFixture(options)
    {
        g_error_calls = 0;
        g_heth = ETH_HandleTypeDef{};
        // uwTick is cleared so HAL_GetTick durations in each test start from zero.
        uwTick = 0;
        HAL_Init();
        if (clock_tree) {
            // Without the clock tree the core stays on the reset clock, which the MdioClock cases
            // use.
            BoardClock_Config(kClockTreeBase);
        }
        __HAL_RCC_ETH1MAC_CLK_ENABLE();
        __HAL_RCC_ETH1TX_CLK_ENABLE();
        __HAL_RCC_ETH1RX_CLK_ENABLE();
        // Routes the pins as the image's pin set-up leaves them, so MDIO frames reach the PHY
        // model.
        board_test::route_pins(board(), "ETH");  // as the image's pin set-up leaves them
        // HAL calls go to the simulated MAC's registers through this pointer.
        g_heth.Instance = ETH;
        // A fresh object has Is_Initialized at 0. LAN8742_Init returns at once on an object
        // already started, as PhyInit checks.
        phy_ = lan8742_Object_t{};
    }

    sim::EthMac& mac() { return *board().model<sim::EthMac>("ETH"); }
    sim::Lan8742& phy_model() { return *board().wiring().phy(); }

    // Registers the bus and starts the driver; the status it returned.
    int32_t init_phy()
    {
        // EXPECT rather than ASSERT, because ASSERT_* cannot be used inside a function that
        // returns a value.
        EXPECT_EQ(LAN8742_RegisterBusIO(&phy_, &kBus), LAN8742_STATUS_OK);
        return LAN8742_Init(&phy_);
    }

    void idle_until(Time t)
    {
        // A target already passed would give a negative span, so the test stops instead. Steps
        // must therefore come in rising time order.
        ASSERT_GE(t, now());
        idle(t - now());
    }

    lan8742_Object_t phy_{};
};

// ---- MDIO clock range and frame timing ------------------------------------------------------

struct ClockCase {
    bool pll;       // the board's 400 MHz clock tree, else the 64 MHz HSI of reset
    uint32_t hpre;  // AHB prescaler field
    uint32_t hclk;
    uint32_t range;
    uint32_t divider;
};

class MdioClock : public EthFixture, public ::testing::WithParamInterface<ClockCase> {
protected:
    MdioClock() : EthFixture({}, GetParam().pll) {}
};

TEST_P(MdioClock, DividerFollowsHclkAndFrameTakesItsTime)
{
    const ClockCase& c = GetParam();
    // Sets only the AHB prescaler field. By the table, for example, 0x8 on the 400 MHz tree gives
    // 200 MHz.
    MODIFY_REG(RCC->D1CFGR, RCC_D1CFGR_HPRE, c.hpre);
    ASSERT_EQ(HAL_RCC_GetHCLKFreq(), c.hclk);
    // The range is recomputed after HCLK changes, since it is derived from the current HCLK.
    HAL_ETH_SetMDIOClockRange(&g_heth);
    EXPECT_EQ(ETH->MACMDIOAR & ETH_MACMDIOAR_CR, c.range);

    uint32_t id = 0;
    const Time start = now();
    ASSERT_EQ(HAL_ETH_ReadPHYRegister(&g_heth, 0, LAN8742_PHYI1R, &id), HAL_OK);
    // 0x0007 is the value the model returns for its first identifier register.
    EXPECT_EQ(id, 0x0007U);
    // 32 preamble and 32 frame bits at MDC = HCLK / divider.
    const Time frame = sim::cycles_to_time(64ULL * c.divider, c.hclk);
    // A frame is at least 64 MDC periods. At 200 MHz with divider 102 that is 6528 cycles, or
    // 32.64 µs.
    EXPECT_GE(mac().last_frame_end() - start, frame);
    // The read must return within 2 µs of the frame's length, so the HAL polls promptly rather
    // than waiting out a tick.
    EXPECT_LT(now() - start, frame + 2 * kUs);
}

INSTANTIATE_TEST_SUITE_P(
    Table, MdioClock,
    ::testing::Values(ClockCase{false, 0x0, 64000000, ETH_MACMDIOAR_CR_DIV42, 42},
                      ClockCase{false, 0x8, 32000000, ETH_MACMDIOAR_CR_DIV16, 16},
                      ClockCase{false, 0x9, 16000000, ETH_MACMDIOAR_CR_DIV102, 102},
                      ClockCase{true, 0x8, 200000000, ETH_MACMDIOAR_CR_DIV102, 102},
                      ClockCase{true, 0x9, 100000000, ETH_MACMDIOAR_CR_DIV62, 62},
                      ClockCase{true, 0xA, 50000000, ETH_MACMDIOAR_CR_DIV26, 26},
                      ClockCase{true, 0xB, 25000000, ETH_MACMDIOAR_CR_DIV16, 16}),
    [](const ::testing::TestParamInfo<ClockCase>& info) {
        // Each HCLK in the table is distinct, so names such as Hclk200MHz stay unique as gtest
        // requires.
        return "Hclk" + std::to_string(info.param.hclk / 1000000) + "MHz";
    });

// ---- register access ----------------------------------------------------------------------

class MdioAccess : public EthFixture {
protected:
    // These tests call the HAL directly without init_phy, so the MDC range is set here.
    MdioAccess() : EthFixture({"phy-address=9"}) { HAL_ETH_SetMDIOClockRange(&g_heth); }
};

TEST_F(MdioAccess, WriteThenReadBackAtThePhysAddress)
{
    ASSERT_EQ(HAL_ETH_WritePHYRegister(&g_heth, 9, LAN8742_ANAR, 0x0061), HAL_OK);
    uint32_t v = 0;
    ASSERT_EQ(HAL_ETH_ReadPHYRegister(&g_heth, 9, LAN8742_ANAR, &v), HAL_OK);
    EXPECT_EQ(v, 0x0061U);
    ASSERT_EQ(HAL_ETH_ReadPHYRegister(&g_heth, 9, LAN8742_SMR, &v), HAL_OK);
    EXPECT_EQ(v & LAN8742_SMR_PHY_ADDR, 9U);
    // Nobody drives the bus at another address.
    ASSERT_EQ(HAL_ETH_ReadPHYRegister(&g_heth, 8, LAN8742_ANAR, &v), HAL_OK);
    // No device answers at address 8, so the read still succeeds but yields all ones.
    EXPECT_EQ(v, 0xFFFFU);
    // Four frames: the write, the read back, the special-modes read and the read at address 8.
    EXPECT_EQ(mac().frames(), 4U);
}

TEST_F(MdioAccess, BusyBusRefusedWithoutAFrame)
{
    // Starts a read by hand with the busy bit set while keeping the CR field, so the HAL sees a
    // busy bus and the clock range stays valid.
    ETH->MACMDIOAR = (ETH->MACMDIOAR & ETH_MACMDIOAR_CR) | ETH_MACMDIOAR_MOC_RD | ETH_MACMDIOAR_MB;
    uint32_t v = 0x1234;
    EXPECT_EQ(HAL_ETH_ReadPHYRegister(&g_heth, 9, LAN8742_BSR, &v), HAL_ERROR);
    EXPECT_EQ(v, 0x1234U);
    EXPECT_EQ(HAL_ETH_WritePHYRegister(&g_heth, 9, LAN8742_ANAR, 0x0021), HAL_ERROR);
    idle(1 * kMs);
    EXPECT_EQ(mac().frames(), 1U);  // only the frame started by hand
    ASSERT_EQ(HAL_ETH_ReadPHYRegister(&g_heth, 9, LAN8742_ANAR, &v), HAL_OK);
    // 0x01E1 is what the model holds, not the 0x0021 of the refused write.
    EXPECT_EQ(v, 0x01E1U);  // the refused write never reached the PHY
}

TEST_F(MdioAccess, AddressOrRegisterBeyond31Refused)
{
    uint32_t v = 0;
    EXPECT_EQ(HAL_ETH_ReadPHYRegister(&g_heth, 32, LAN8742_BSR, &v), HAL_ERROR);
    EXPECT_EQ(HAL_ETH_ReadPHYRegister(&g_heth, 9, 32, &v), HAL_ERROR);
    EXPECT_EQ(HAL_ETH_WritePHYRegister(&g_heth, 41, LAN8742_BCR, LAN8742_BCR_SOFT_RESET), HAL_ERROR);
    // Out-of-range arguments are rejected before any frame starts.
    EXPECT_EQ(mac().frames(), 0U);
}

class MdioStuck : public EthFixture {
protected:
    MdioStuck() : EthFixture({"mdio-stuck-at=0"}) { HAL_ETH_SetMDIOClockRange(&g_heth); }
};

TEST_F(MdioStuck, FrameThatNeverEndsTimesOutAfter1000msThenBusBusy)
{
    uint32_t v = 0;
    const uint32_t start = HAL_GetTick();
    EXPECT_EQ(HAL_ETH_ReadPHYRegister(&g_heth, 0, LAN8742_BSR, &v), HAL_ERROR);
    const uint32_t took = HAL_GetTick() - start;
    // The failed read takes between ETH_MDIO_BUS_TIMEOUT + 1 and + 2 ticks.
    EXPECT_GE(took, ETH_MDIO_BUS_TIMEOUT + 1);
    EXPECT_LE(took, ETH_MDIO_BUS_TIMEOUT + 2);
    // The frame still holds the bus: the next call fails at once.
    const Time again = now();
    EXPECT_EQ(HAL_ETH_WritePHYRegister(&g_heth, 0, LAN8742_BCR, 0), HAL_ERROR);
    // The busy bit is still set, so the write is refused in well under 1 µs of virtual time.
    EXPECT_LT(now() - again, 1 * kUs);
}

// ---- LAN8742_Init -------------------------------------------------------------------------

class PhyInit : public EthFixture, public ::testing::WithParamInterface<int> {
protected:
    PhyInit() : EthFixture({"phy-address=" + std::to_string(GetParam())}) {}
};

TEST_P(PhyInit, FindsThePhyResetsItAndWaits2000ms)
{
    const uint32_t start = HAL_GetTick();
    ASSERT_EQ(init_phy(), LAN8742_STATUS_OK);
    EXPECT_EQ(phy_.DevAddr, static_cast<uint32_t>(GetParam()));
    EXPECT_EQ(phy_.Is_Initialized, 1U);
    EXPECT_EQ(phy_model().resets(), 1U);
    const Time reset_done = phy_model().reset_done_at();
    ASSERT_NE(reset_done, sim::kNever);
    // Init returns only after waiting LAN8742_INIT_TO ms past the end of the model's reset.
    EXPECT_GE(now(), reset_done + LAN8742_INIT_TO * kMs);
    EXPECT_LE(HAL_GetTick() - start, LAN8742_INIT_TO + 3);
    // A second start of an initialised object touches nothing.
    const uint32_t frames = mac().frames();
    EXPECT_EQ(LAN8742_Init(&phy_), LAN8742_STATUS_OK);
    EXPECT_EQ(mac().frames(), frames);
    EXPECT_EQ(phy_model().resets(), 1U);
}

// Addresses 0 and 31 cover both ends of the 5-bit range that the address scan walks.
INSTANTIATE_TEST_SUITE_P(Addresses, PhyInit, ::testing::Values(0, 1, 17, 31),
                         [](const ::testing::TestParamInfo<int>& info) { return "Address" + std::to_string(info.param); });

class PhyAbsent : public EthFixture {
protected:
    PhyAbsent() : EthFixture({"phy-absent"}) {}
};

TEST_F(PhyAbsent, InitReportsNoAddressWithoutTheWaitAndLinkReadsFail)
{
    const uint32_t start = HAL_GetTick();
    EXPECT_EQ(init_phy(), LAN8742_STATUS_ADDRESS_ERROR);
    EXPECT_LT(HAL_GetTick() - start, 10U);
    EXPECT_EQ(phy_.Is_Initialized, 0U);
    // Thirty-two frames, one for each address from 0 to 31, and then Init gives up.
    EXPECT_EQ(mac().frames(), 32U);  // one special-modes read per address
    EXPECT_EQ(LAN8742_GetLinkState(&phy_), LAN8742_STATUS_READ_ERROR);
}

TEST_F(EthFixture, InitFailuresAreReportedWithoutMarkingTheObject)
{
    struct Case {
        lan8742_IOCtx_t io;
        int32_t status;
        // For the stuck reset this is LAN8742_SW_RESET_TO; for the failed write it is zero.
        uint32_t min_ms;  // the least time the failure may take
    };
    const Case cases[] = {
        {{io_init, io_deinit, io_write, io_read_stuck_in_reset, io_tick}, LAN8742_STATUS_RESET_TIMEOUT,
         LAN8742_SW_RESET_TO},
        {{io_init, io_deinit, io_write_fails, io_read, io_tick}, LAN8742_STATUS_WRITE_ERROR, 0},
    };
    for (const Case& c : cases) {
        lan8742_Object_t obj{};
        ASSERT_EQ(LAN8742_RegisterBusIO(&obj, &c.io), LAN8742_STATUS_OK);
        const uint32_t start = HAL_GetTick();
        EXPECT_EQ(LAN8742_Init(&obj), c.status);
        const uint32_t took = HAL_GetTick() - start;
        EXPECT_GE(took, c.min_ms);
        // The upper bound shows the failure path skips the settling wait.
        EXPECT_LT(took, c.min_ms + 10);  // never the 2000 ms settling wait
        EXPECT_EQ(obj.Is_Initialized, 0U);
    }
}

TEST_F(EthFixture, RegisterBusIoNeedsReadWriteAndTick)
{
    lan8742_Object_t obj{};
    const lan8742_IOCtx_t missing[] = {
        {io_init, io_deinit, io_write, nullptr, io_tick},
        {io_init, io_deinit, nullptr, io_read, io_tick},
        {io_init, io_deinit, io_write, io_read, nullptr},
    };
    for (const auto& io : missing) {
        EXPECT_EQ(LAN8742_RegisterBusIO(&obj, &io), LAN8742_STATUS_ERROR);
    }
    EXPECT_EQ(LAN8742_RegisterBusIO(nullptr, &kBus), LAN8742_STATUS_ERROR);
    const lan8742_IOCtx_t no_init = {nullptr, nullptr, io_write, io_read, io_tick};
    // Init and deinit callbacks may be null, unlike write, read and tick.
    EXPECT_EQ(LAN8742_RegisterBusIO(&obj, &no_init), LAN8742_STATUS_OK);
    EXPECT_EQ(LAN8742_Init(&obj), LAN8742_STATUS_OK);
    EXPECT_EQ(LAN8742_DeInit(&obj), LAN8742_STATUS_OK);
    EXPECT_EQ(obj.Is_Initialized, 0U);
}

// ---- LAN8742_GetLinkState -----------------------------------------------------------------

struct LinkCase {
    const char* name;
    std::vector<std::string> options;
    // The link code read once, right after init_phy returns.
    int32_t code;  // right after the driver's start
};

class LinkState : public EthFixture, public ::testing::WithParamInterface<LinkCase> {
protected:
    // Each case's options configure the board before the driver starts.
    LinkState() : EthFixture(GetParam().options) {}
};

TEST_P(LinkState, CodeAfterStart)
{
    ASSERT_EQ(init_phy(), LAN8742_STATUS_OK);
    EXPECT_EQ(LAN8742_GetLinkState(&phy_), GetParam().code);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LinkState,
    ::testing::Values(LinkCase{"Full100", {}, LAN8742_STATUS_100MBITS_FULLDUPLEX},
                      LinkCase{"Half100", {"phy-partner=100HD,10FD,10HD"}, LAN8742_STATUS_100MBITS_HALFDUPLEX},
                      LinkCase{"Full10", {"phy-partner=10FD,10HD"}, LAN8742_STATUS_10MBITS_FULLDUPLEX},
                      LinkCase{"Half10", {"phy-partner=10HD"}, LAN8742_STATUS_10MBITS_HALFDUPLEX},
                      LinkCase{"NoCable", {"cable-pull=0"}, LAN8742_STATUS_LINK_DOWN},
                      LinkCase{"StillNegotiating", {"phy-negotiation=2500ms"}, LAN8742_STATUS_LINK_DOWN},
                      LinkCase{"AutodoneNotYet", {"phy-autodone-lag=5s"}, LAN8742_STATUS_AUTONEGO_NOTDONE}),
    [](const ::testing::TestParamInfo<LinkCase>& info) { return std::string(info.param.name); });

TEST_F(EthFixture, ForcedSpeedAndDuplexComeFromTheControlRegister)
{
    ASSERT_EQ(init_phy(), LAN8742_STATUS_OK);
    struct Case {
        uint32_t bcr;
        int32_t code;
    };
    const Case cases[] = {
        {LAN8742_BCR_SPEED_SELECT | LAN8742_BCR_DUPLEX_MODE, LAN8742_STATUS_100MBITS_FULLDUPLEX},
        {LAN8742_BCR_SPEED_SELECT, LAN8742_STATUS_100MBITS_HALFDUPLEX},
        {LAN8742_BCR_DUPLEX_MODE, LAN8742_STATUS_10MBITS_FULLDUPLEX},
        {0, LAN8742_STATUS_10MBITS_HALFDUPLEX},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(io_write(phy_.DevAddr, LAN8742_BCR, c.bcr), 0);
        EXPECT_EQ(LAN8742_GetLinkState(&phy_), LAN8742_STATUS_LINK_DOWN) << c.bcr;
        idle(100 * kMs);
        // A write without autonegotiation forces the mode. The link is down at once and up within
        // 100 ms with the code the BCR bits select; << tags any failure with the BCR value.
        EXPECT_EQ(LAN8742_GetLinkState(&phy_), c.code) << c.bcr;
    }
}

class CableScenario : public EthFixture {
protected:
    // The cable is pulled at 3 s and plugged at 5 s, then pulled at 8 s and plugged again 10 ms
    // later.
    CableScenario() : EthFixture({"cable-pull=3s", "cable-plug=5s", "cable-pull=8s", "cable-plug=8010ms"}) {}
};

TEST_F(CableScenario, LinkFollowsTheCableAtItsTimes)
{
    ASSERT_EQ(init_phy(), LAN8742_STATUS_OK);
    struct Step {
        Time at;
        int32_t code;
    };
    // After the plug at 5 s the link is still down at 6.1 s but up at 6.3 s.
    const Step steps[] = {
        {2900 * kMs, LAN8742_STATUS_100MBITS_FULLDUPLEX},
        {3001 * kMs, LAN8742_STATUS_LINK_DOWN},
        {5100 * kMs, LAN8742_STATUS_LINK_DOWN},  // plugged, still negotiating
        {6100 * kMs, LAN8742_STATUS_LINK_DOWN},
        {6300 * kMs, LAN8742_STATUS_100MBITS_FULLDUPLEX},
        {9300 * kMs, LAN8742_STATUS_100MBITS_FULLDUPLEX},  // a quick re-plug, back up
    };
    for (const Step& s : steps) {
        idle_until(s.at);
        EXPECT_EQ(LAN8742_GetLinkState(&phy_), s.code) << sim::to_seconds(s.at);
    }
}

TEST_F(CableScenario, LinkLossLatchesUntilTheStatusIsRead)
{
    ASSERT_EQ(init_phy(), LAN8742_STATUS_OK);
    uint32_t bsr = 0;
    // The first read clears whatever the start left latched, so the next reads see only the loss
    // at 8 s.
    ASSERT_EQ(io_read(phy_.DevAddr, LAN8742_BSR, &bsr), 0);
    // The quick re-plug at 8 s is over by 9.3 s, but the loss is still held.
    idle_until(9300 * kMs);
    ASSERT_TRUE(phy_model().link_up());
    ASSERT_EQ(io_read(phy_.DevAddr, LAN8742_BSR, &bsr), 0);
    // The first read after the re-plug still reports link down, because the loss at 8 s stayed
    // latched.
    EXPECT_EQ(bsr & LAN8742_BSR_LINK_STATUS, 0U);
    ASSERT_EQ(io_read(phy_.DevAddr, LAN8742_BSR, &bsr), 0);
    // That read cleared the latch, so a second read shows the link up.
    EXPECT_NE(bsr & LAN8742_BSR_LINK_STATUS, 0U);
}

}  // namespace
