// The link check on the MAC, PHY and cable models with a test peer: the
// cable pulled and plugged, the speed and duplex a link comes up with, a
// link partner that changes speed between two checks, failing PHY reads,
// and the 100 ms period across the wrap of the tick. Negotiation takes
// 20 ms here, so that a quick re-plug fits between two checks.
#include "glue_fixture.h"
#include "sim/lan8742.h"

namespace {

using namespace glue_test;

constexpr uint16_t k100Full = 1U << 8, k100Half = 1U << 7, k10Full = 1U << 6, k10Half = 1U << 5;
constexpr uint16_t kAllAbilities = k100Full | k100Half | k10Full | k10Half;
constexpr uint8_t kAnar = 4;  // PHY register: the abilities the PHY advertises

class GlueLink : public Glue {
protected:
    static void SetUpTestSuite() { bring_up({"phy-negotiation=20ms"}); }

    void SetUp() override
    {
        Glue::SetUp();
        // Every test starts from a link at 100 Mbit/s full duplex.
        if ((ETH->MACCR & (ETH_MACCR_FES | ETH_MACCR_DM)) != (ETH_MACCR_FES | ETH_MACCR_DM) ||
            !netif_is_link_up(&gnetif)) {
            relink(kAllAbilities);
        }
        ASSERT_TRUE(netif_is_up(&gnetif));
        peer_.received.clear();
    }

    void TearDown() override
    {
        if (phy()->cable_plugged() == false) {
            phy()->set_cable(true);
        }
        advertise(kAllAbilities);
        Glue::TearDown();
    }

    static sim::Lan8742* phy() { return board_->wiring().phy(); }
    static sim::EthMac* mac() { return board_->model<sim::EthMac>("ETH"); }

    // What the PHY offers its partner: the link then comes up at the best
    // ability both share.
    static void advertise(uint16_t abilities) { phy()->mdio_write(phy()->address(), kAnar, abilities | 0x0001); }

    // Runs the loop until `done` or `limit` has passed; false on the limit.
    template <typename Pred>
    static bool run_until(Pred done, Time limit)
    {
        const Time end = now() + limit;
        while (!done()) {
            if (now() >= end) {
                return false;
            }
            MX_LWIP_Process();
            netreply_serve_requests();
        }
        return true;
    }

    // Runs the loop up to the pass right after its next link check.
    static void next_check()
    {
        const uint32_t last = EthernetLinkTimer;
        ASSERT_TRUE(run_until([&] { return EthernetLinkTimer != last; }, 200 * kMs));
    }

    // The cable out until the interface is down, then in with the PHY
    // offering `abilities`, until the interface is up.
    static void relink(uint16_t abilities)
    {
        phy()->set_cable(false);
        ASSERT_TRUE(run_until([] { return !netif_is_link_up(&gnetif); }, 200 * kMs));
        advertise(abilities);
        phy()->set_cable(true);
        ASSERT_TRUE(run_until([] { return netif_is_link_up(&gnetif); }, 200 * kMs));
    }

    static bool mac_running()
    {
        return (ETH->MACCR & (ETH_MACCR_RE | ETH_MACCR_TE)) == (ETH_MACCR_RE | ETH_MACCR_TE) &&
               (ETH->DMACRXCR & ETH_DMACRXCR_SR) != 0U && (ETH->DMACTXCR & ETH_DMACTXCR_ST) != 0U;
    }
    static bool mac_stopped()
    {
        return (ETH->MACCR & (ETH_MACCR_RE | ETH_MACCR_TE)) == 0U && (ETH->DMACRXCR & ETH_DMACRXCR_SR) == 0U &&
               (ETH->DMACTXCR & ETH_DMACTXCR_ST) == 0U;
    }

    // An echo reply that reaches the board's control block: counted only
    // when the MAC takes frames at the link's speed.
    static bool echo_counted()
    {
        const uint8_t service_mac[6] = {0x02, 0, 0, 0, 0, 0xCE};
        const uint32_t before = message_count;
        send(ethernet(kBoardMac, service_mac, 0x0800, ipv4(kPeerIp, kBoardIp, 17, udp(7, 49153, "echo"))));
        run_for(2 * kMs);
        return message_count == before + 1;
    }

    static size_t announcements()
    {
        size_t n = 0;
        for (const auto& f : sent()) {
            n += f.is_arp(1) && std::equal(kBoardIp, kBoardIp + 4, f.arp_target_ip());
        }
        return n;
    }
};

// Pulled: the next check stops the MAC and takes the interface down.
// Plugged: once negotiated, the next check starts the MAC and brings the
// interface up, with one announcement of the board's address.
TEST_F(GlueLink, PulledAndPluggedAgain)
{
    next_check();
    const Time pulled = now();
    phy()->set_cable(false);
    ASSERT_TRUE(run_until([] { return !netif_is_link_up(&gnetif); }, 200 * kMs));
    EXPECT_LE(now() - pulled, 101 * kMs) << "more than one check period";
    EXPECT_FALSE(netif_is_up(&gnetif));
    EXPECT_TRUE(mac_stopped());
    run_for(300 * kMs);
    EXPECT_FALSE(netif_is_link_up(&gnetif)) << "later checks leave it down";
    EXPECT_TRUE(sent().empty());

    const Time plugged = now();
    phy()->set_cable(true);
    ASSERT_TRUE(run_until([] { return netif_is_link_up(&gnetif); }, 200 * kMs));
    EXPECT_GE(now() - plugged, 20 * kMs) << "up before the negotiation ended";
    EXPECT_LE(now() - plugged, 121 * kMs);
    EXPECT_TRUE(netif_is_up(&gnetif));
    EXPECT_TRUE(mac_running());
    run_for(2 * kMs);
    EXPECT_EQ(announcements(), 1u);
    EXPECT_TRUE(echo_counted());
}

struct SpeedCase {
    const char* name;
    uint16_t abilities;  // the best one both ends share decides
    uint32_t maccr;      // FES and DM the MAC gets
    unsigned mbps;
};
void PrintTo(const SpeedCase& c, std::ostream* os) { *os << c.name; }

class GlueLinkSpeed : public GlueLink, public ::testing::WithParamInterface<SpeedCase> {};

// The speed and duplex of the new link go into the MAC before it starts;
// frames then cross both ways.
TEST_P(GlueLinkSpeed, MacSetToTheNegotiatedLink)
{
    relink(GetParam().abilities);
    ASSERT_EQ(phy()->link_mbps(), GetParam().mbps);
    EXPECT_EQ(ETH->MACCR & (ETH_MACCR_FES | ETH_MACCR_DM), GetParam().maccr);
    EXPECT_TRUE(mac_running());
    EXPECT_TRUE(echo_counted());
    const Host host = {{0x02, 0, 0, 0, 0, 0x41}, {192, 168, 1, 41}};
    peer_.received.clear();
    introduce(host);
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_TRUE(sent()[0].is_arp(2));
}

INSTANTIATE_TEST_SUITE_P(Table, GlueLinkSpeed,
                         ::testing::Values(SpeedCase{"Full100", kAllAbilities, ETH_MACCR_FES | ETH_MACCR_DM, 100},
                                           SpeedCase{"Half100", k100Half | k10Full, ETH_MACCR_FES, 100},
                                           SpeedCase{"Full10", k10Full | k10Half, ETH_MACCR_DM, 10},
                                           SpeedCase{"Half10", k10Half, 0, 10}),
                         [](const auto& info) { return std::string(info.param.name); });

// A quick re-plug to a partner at another speed, between two checks: no
// check reads the link down, so the MAC keeps 100 Mbit/s and nothing gets
// through; the next check that reads it down, and the one after the
// re-plug, set the MAC to 10 Mbit/s.
TEST_F(GlueLink, PartnerSpeedChangeBetweenTwoChecksKeepsThePreviousSpeed)
{
    next_check();
    phy()->set_cable(false);
    advertise(k10Full);
    phy()->set_cable(true);
    next_check();
    ASSERT_EQ(phy()->link_mbps(), 10u);
    EXPECT_TRUE(netif_is_link_up(&gnetif));
    EXPECT_EQ(ETH->MACCR & (ETH_MACCR_FES | ETH_MACCR_DM), ETH_MACCR_FES | ETH_MACCR_DM);
    const uint64_t garbled = board_->model<sim::EthMac>("ETH")->wire().counts().lost_speed;
    EXPECT_FALSE(echo_counted());
    EXPECT_GT(board_->model<sim::EthMac>("ETH")->wire().counts().lost_speed, garbled);
    run_for(500 * kMs);
    EXPECT_EQ(ETH->MACCR & ETH_MACCR_FES, ETH_MACCR_FES) << "speed read again while the link flag was set";

    relink(k10Full);
    EXPECT_EQ(ETH->MACCR & (ETH_MACCR_FES | ETH_MACCR_DM), ETH_MACCR_DM);
    EXPECT_TRUE(echo_counted());
}

// A check whose PHY read fails changes nothing: a pulled cable goes unseen
// while the MDIO bus is busy, and the next check with a working bus takes
// the interface down.
TEST_F(GlueLink, FailedPhyReadChangesNothing)
{
    next_check();
    phy()->set_cable(false);
    // An MDIO frame of someone else's under way: the first read of the
    // check finds the bus busy and fails.
    ETH->MACMDIOAR = (ETH->MACMDIOAR & ETH_MACMDIOAR_CR) | (1U << ETH_MACMDIOAR_RDA_Pos) | ETH_MACMDIOAR_MOC_RD |
                     (uint32_t{phy()->address()} << ETH_MACMDIOAR_PA_Pos) | ETH_MACMDIOAR_MB;
    ASSERT_NE(ETH->MACMDIOAR & ETH_MACMDIOAR_MB, 0u);
    const uint32_t frames = mac()->frames();
    ethernet_link_check_state(&gnetif);
    EXPECT_EQ(mac()->frames(), frames) << "the check got an MDIO frame through";
    EXPECT_TRUE(netif_is_link_up(&gnetif));
    EXPECT_TRUE(netif_is_up(&gnetif));
    EXPECT_TRUE(mac_running());

    ASSERT_TRUE(run_until([] { return (ETH->MACMDIOAR & ETH_MACMDIOAR_MB) == 0U; }, 1 * kMs));
    ethernet_link_check_state(&gnetif);
    EXPECT_FALSE(netif_is_link_up(&gnetif));
    EXPECT_TRUE(mac_stopped());
}

// The tick wraps after 2^32 ms: the unsigned difference keeps the checks
// 100 ms apart across it. A check shows on the MDIO bus as a burst of
// frames to the PHY.
TEST_F(GlueLink, TickWrapKeepsTheCheckPeriod)
{
    next_check();
    __disable_irq();
    uwTick = 0xFFFFFFFFU - 250U;
    EthernetLinkTimer = uwTick - 1U;
    __enable_irq();

    std::vector<Time> checks;
    std::vector<uint32_t> ticks;
    uint32_t frames = mac()->frames();
    const Time end = now() + 1000 * kMs;
    while (now() < end) {
        MX_LWIP_Process();
        if (mac()->frames() != frames) {
            if (checks.empty() || now() - checks.back() > 50 * kMs) {
                checks.push_back(now());
                ticks.push_back(HAL_GetTick());
            }
            frames = mac()->frames();
        }
    }
    ASSERT_GE(checks.size(), 9u);
    EXPECT_GT(ticks.front(), 0xFFFFFF00U);
    EXPECT_LT(ticks.back(), 1000U) << "the tick did not wrap";
    for (size_t i = 1; i < checks.size(); ++i) {
        EXPECT_NEAR(static_cast<double>(checks[i] - checks[i - 1]), static_cast<double>(100 * kMs),
                    static_cast<double>(kMs))
            << "check " << i << " at tick " << ticks[i];
    }
    EXPECT_TRUE(netif_is_link_up(&gnetif));
}

}  // namespace
