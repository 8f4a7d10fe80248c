// The Netreply image when the Ethernet MAC cannot be set up, on the MAC,
// PHY and cable models with a test peer. A program of its own: the image is
// brought up once per process.
#include "glue_fixture.h"

namespace {

using namespace glue_test;

// The MAC's software reset never ends: the set-up reports it and goes on,
// and the MAC, whose descriptor lists were never set up, is never started.
class GlueWithoutMac : public Glue {
protected:
    static void SetUpTestSuite() { bring_up({"eth-reset-stuck"}); }
};

TEST_F(GlueWithoutMac, ReportedOnceAndTheInterfaceStaysDown)
{
    run_for(1000 * kMs);  // ten link checks, with the PHY reporting a link
    EXPECT_EQ(whole_console_, "Error_Handler\r\n");
    EXPECT_FALSE(netif_is_link_up(&gnetif));
    EXPECT_FALSE(netif_is_up(&gnetif));
    EXPECT_EQ(heth.gState, HAL_ETH_STATE_ERROR) << "stopped or started after all";
    EXPECT_EQ(board_->model<sim::EthMac>("ETH")->stats().tx_frames, 0u);
}

TEST_F(GlueWithoutMac, NothingIsReceivedOrSent)
{
    const uint8_t peer_mac[6] = {0x02, 0, 0, 0, 0, 0xCE};
    const uint32_t before = message_count;
    send(ethernet(kBoardMac, peer_mac, 0x0800, ipv4(kPeerIp, kBoardIp, 17, udp(7, 49153, "x"))));
    netreply_request_send();
    run_for(200 * kMs);
    EXPECT_EQ(message_count, before);
    EXPECT_TRUE(peer_.received.empty());
}

}  // namespace
