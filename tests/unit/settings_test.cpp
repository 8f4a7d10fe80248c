// Options become typed settings in one place, checked once; the models take
// them as given and never end the process. A test can therefore make a
// board, with every model, from options that no program would let through.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "board_fixture.h"
#include "sim/board.h"
#include "sim/settings.h"

namespace {

sim::Options options_of(const std::vector<std::string>& given)
{
    sim::Options o;
    for (const auto& text : given) {
        const auto eq = text.find('=');
        o.set(text.substr(0, eq), eq == std::string::npos ? "" : text.substr(eq + 1));
    }
    return o;
}

TEST(Settings, ReadTheOptionsIntoTypedValues)
{
    // One value for each kind of setting, each then checked against the typed field it becomes.
    const sim::Options o = options_of({"for=2.5s", "strict", "press=3sx4", "pin=PI11=0@1.5s", "hold-irq=54@1s+20ms",
                                       "analog=PA6=1.25V", "sd=card.img", "sd-type=sdsc", "sd-remove=2s",
                                       "qspi-corrupt=5=0x12,200=0", "phy-partner=10FD,100HD", "cable-pull=1s",
                                       "cable-plug=0.5s", "dma-error-at=3@2s", "codec-nack-after=0x10"});
    sim::Settings s;
    std::string error;
    // The error is streamed only on failure, so a refused value here shows make_settings' own
    // message.
    ASSERT_TRUE(sim::make_settings(o, s, error)) << error;
    // "2.5s" becomes 2500 ms of virtual time.
    EXPECT_EQ(s.end, 2500 * sim::kMs);
    EXPECT_TRUE(s.strict);
    ASSERT_EQ(s.button.presses.size(), 1u);
    EXPECT_EQ(s.button.presses[0].at, 3 * sim::kS);
    // "3sx4" is one press at 3 s with a count of 4.
    EXPECT_EQ(s.button.presses[0].falls, 4u);
    ASSERT_EQ(s.pins.drives.size(), 1u);
    // The port letter counts from A as 0, so PI11 is port 8, pin 11.
    EXPECT_EQ(s.pins.drives[0].pin, (sim::PinId{8, 11}));
    EXPECT_EQ(s.pins.drives[0].level, 0);
    ASSERT_EQ(s.core.held_irqs.size(), 1u);
    EXPECT_EQ(s.core.held_irqs[0].irq, 54);
    // Only the span is checked: "1s+20ms" gives until minus from of 20 ms, whatever the start.
    EXPECT_EQ(s.core.held_irqs[0].span.until - s.core.held_irqs[0].span.from, 20 * sim::kMs);
    ASSERT_EQ(s.analog.wires.size(), 1u);
    EXPECT_FALSE(s.analog.wires[0].from.has_value());
    EXPECT_DOUBLE_EQ(s.analog.wires[0].volts, 1.25);
    EXPECT_EQ(s.sd.image, "card.img");
    EXPECT_EQ(s.sd.kind, sim::SdSettings::Kind::Sdsc);
    EXPECT_EQ(s.sd.remove, 2 * sim::kS);
    // Both POS=VAL pairs land in one map; the second value is given in decimal.
    EXPECT_EQ(s.qspi.corrupt, (std::map<uint32_t, uint8_t>{{5, 0x12}, {200, 0}}));
    // Each listed ability sets one bit of the mask, here bits 6 and 7.
    EXPECT_EQ(s.eth.partner_abilities, (1u << 6) | (1u << 7));
    // Pulls and plugs as given: the PHY orders them by time, equal times as given.
    EXPECT_EQ(s.eth.cable, (std::vector<std::pair<sim::Time, bool>>{{sim::kS, false}, {500 * sim::kMs, true}}));
    ASSERT_EQ(s.dma.errors.size(), 1u);
    EXPECT_EQ(s.dma.errors[0].stream, 3u);
    // "0x10" is read as hexadecimal, so the count is 16.
    EXPECT_EQ(s.codec.nack_after, 16u);
}

TEST(Settings, DefaultsAreTheBoardWithNothingGiven)
{
    sim::Settings s;
    std::string error;
    ASSERT_TRUE(sim::make_settings(sim::Options{}, s, error)) << error;
    // With no --for the run has no end time.
    EXPECT_EQ(s.end, sim::kNever);
    EXPECT_TRUE(s.clocks.crystal);
    EXPECT_TRUE(s.qspi.chip);
    EXPECT_TRUE(s.codec.present);
    EXPECT_TRUE(s.eth.phy);
    EXPECT_EQ(s.sd.image, "");
    EXPECT_EQ(s.sd.kind, sim::SdSettings::Kind::Sdhc);
    EXPECT_EQ(s.eth.partner_abilities, 0x1E0);
    EXPECT_EQ(s.eth.negotiation, 1200 * sim::kMs);
}

// Values each model used to refuse by ending the process: now one message
// from make_settings, and a board made from them anyway (as a test may)
// lives, with a warning and the refused part left at its default.
struct Refused {
    const char* name;
    std::vector<std::string> options;
    const char* says;
};
// Lets gtest print a failing parameter as its case name alone instead of its raw bytes.
void PrintTo(const Refused& c, std::ostream* os) { *os << c.name; }

class RefusedSetting : public ::testing::TestWithParam<Refused> {};

TEST_P(RefusedSetting, IsOneMessageAndNoModelEndsTheProcess)
{
    const Refused& c = GetParam();
    const sim::Options o = options_of(c.options);
    sim::Settings s;
    std::string error;
    // Each case has exactly one bad option, so the call must fail and name it.
    EXPECT_FALSE(sim::make_settings(o, s, error));
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
    // The message must be a single line, with no newline anywhere in it.
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;

    sim::Persistent persistent;
    sim::Board board(o, persistent);  // a model that exits ends this test program here
    board.on_boot_end = [](sim::BootEnd) {};
    // Exactly one warning, for the one refused part, shows the board saw the same problem
    // make_settings did.
    EXPECT_EQ(persistent.warnings, 1u);
    // Running 10 ms of virtual time checks that the board with the refused part at its default
    // still runs.
    board.cpu().idle_for(10 * sim::kMs);
}

// The last argument names each instantiated test after its case, so every name must be unique and
// a valid test name.
INSTANTIATE_TEST_SUITE_P(
    Values, RefusedSetting,
    ::testing::Values(Refused{"CardKind", {"sd=card.img", "sd-type=mmc"}, "--sd-type: 'mmc' is not sdsc, sdhc or uhs"},
                      Refused{"CardOptionWithoutCard", {"sd-stuck-busy=2"}, "--sd-stuck-busy needs --sd"},
                      Refused{"NackCount", {"codec-nack-after=x"}, "--codec-nack-after: 'x' is not a number"},
                      Refused{"BusHeldSpan", {"i2c-bus-held=10ms"}, "--i2c-bus-held: '10ms' is not START+SPAN"},
                      Refused{"StallSpan", {"stall-main=2s"}, "--stall-main: '2s' is not START+SPAN"},
                      Refused{"HoldIrq", {"hold-irq=200@1s+1ms"}, "--hold-irq: '200@1s+1ms' is not IRQ@START+SPAN"},
                      Refused{"Press", {"press=3sx0"}, "--press: '3sx0' is not TIME[xN]"},
                      Refused{"Corrupt", {"qspi-corrupt=16777216=1"}, "--qspi-corrupt: '16777216=1' is not POS=VAL"},
                      Refused{"PhyAddress", {"phy-address=32"}, "--phy-address: '32' is not an address 0 to 31"},
                      Refused{"PhyPartner", {"phy-partner=1000FD"}, "--phy-partner: '1000FD' is not a list"},
                      Refused{"CableTime", {"cable-pull=soon"}, "--cable-pull: 'soon' is not a time"},
                      Refused{"DmaStream", {"dma-error-at=8@1s"}, "--dma-error-at: '8@1s' is not STREAM@TIME"},
                      Refused{"AnalogNan", {"analog=PA6=nan"}, "--analog: 'PA6=nan'"},
                      Refused{"PeerWithTap", {"tap=tap9", "peer-absent"}, "--peer-absent is for the built-in host"}),
    [](const ::testing::TestParamInfo<Refused>& info) { return info.param.name; });

}  // namespace
