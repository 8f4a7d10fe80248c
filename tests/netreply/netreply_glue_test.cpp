// The Ethernet glue and lwIP on the MAC, PHY and cable models with a test
// peer. Each test uses host addresses of its own, so that none depends on
// what an earlier one left in the board's ARP table.
#include "glue_fixture.h"

namespace {

using namespace glue_test;

TEST_F(Glue, LinkIsUpAfterTheSetUp)
{
    EXPECT_TRUE(netif_is_link_up(&gnetif));
    EXPECT_TRUE(netif_is_up(&gnetif));
    EXPECT_EQ(heth.gState, HAL_ETH_STATE_READY);
}

TEST_F(Glue, ArpRequestForTheBoardIsAnswered)
{
    const Host host = {{0x02, 0, 0, 0, 0, 0x31}, {192, 168, 1, 31}};
    introduce(host);
    const auto frames = sent();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_TRUE(frames[0].is_arp(2));
    EXPECT_TRUE(std::equal(kBoardMac, kBoardMac + 6, frames[0].f.begin() + 6));
    EXPECT_EQ(peer_.received[0].frame.size(), 64u) << "padded to the minimum, with the CRC";
}

TEST_F(Glue, PingFromAKnownHostIsAnswered)
{
    const Host host = {{0x02, 0, 0, 0, 0, 0x32}, {192, 168, 1, 32}};
    introduce(host);
    peer_.received.clear();
    const EthBytes data = pattern(56);
    send(ethernet(kBoardMac, host.mac, 0x0800, ipv4(host.ip, kBoardIp, 1, icmp_echo(8, 0x1234, 1, data))));
    run_for(2 * kMs);

    const auto frames = sent();
    ASSERT_EQ(frames.size(), 1u);
    ASSERT_TRUE(frames[0].is_ipv4(1));
    EXPECT_EQ(frames[0].f[22], 255) << "time to live";
    EXPECT_EQ(frames[0].ip_payload(), icmp_echo(0, 0x1234, 1, data)) << "echo reply, checksum inserted by the MAC";
}

// The reply needs the host's hardware address first: the board asks, and
// sends the reply once the answer is in.
TEST_F(Glue, PingFromAnUnknownHostWaitsForItsAddress)
{
    const Host host = {{0x02, 0, 0, 0, 0, 0x33}, {192, 168, 1, 33}};
    const EthBytes data = pattern(100);
    send(ethernet(kBoardMac, host.mac, 0x0800, ipv4(host.ip, kBoardIp, 1, icmp_echo(8, 7, 9, data))));
    run_for(2 * kMs);
    auto frames = sent();
    ASSERT_EQ(frames.size(), 1u);
    ASSERT_TRUE(frames[0].is_arp(1));
    EXPECT_TRUE(std::equal(host.ip, host.ip + 4, frames[0].arp_target_ip()));

    // Frames keep coming in while the reply waits.
    const uint32_t before = message_count;
    send(ethernet(kBoardMac, host.mac, 0x0800, ipv4(kPeerIp, kBoardIp, 17, udp(7, 49153, "echo"))));
    run_for(2 * kMs);
    EXPECT_EQ(message_count, before + 1);

    send(arp(2, host, kBoardMac, kBoardIp));
    run_for(2 * kMs);
    frames = sent();
    ASSERT_EQ(frames.size(), 2u);
    ASSERT_TRUE(frames[1].is_ipv4(1));
    EXPECT_EQ(frames[1].ip_payload(), icmp_echo(0, 7, 9, data));
}

// A datagram in two fragments: the first is held for reassembly while the
// second arrives; the reply leaves in fragments too.
TEST_F(Glue, FragmentedPingIsReassembledAndAnswered)
{
    const Host host = {{0x02, 0, 0, 0, 0, 0x34}, {192, 168, 1, 34}};
    introduce(host);
    peer_.received.clear();
    const EthBytes data = pattern(2000);
    const EthBytes whole = icmp_echo(8, 0x55, 3, data);  // 2008 bytes of ICMP
    const EthBytes first(whole.begin(), whole.begin() + 1480);
    const EthBytes second(whole.begin() + 1480, whole.end());
    send(ethernet(kBoardMac, host.mac, 0x0800, ipv4(host.ip, kBoardIp, 1, first, 77, 0x2000)));
    run_for(2 * kMs);
    send(ethernet(kBoardMac, host.mac, 0x0800, ipv4(host.ip, kBoardIp, 1, second, 77, 1480 / 8)));
    run_for(5 * kMs);

    const auto frames = sent();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].offset_field(), 0x2000);
    EXPECT_EQ(frames[1].offset_field(), 1480 / 8);
    EthBytes reply = frames[0].ip_payload();
    const EthBytes rest = frames[1].ip_payload();
    reply.insert(reply.end(), rest.begin(), rest.end());
    EthBytes expected = icmp_echo(0, 0x55, 3, data);
    // The stack leaves checksums to the MAC, and the MAC fills in none for
    // the payload of a fragment: a fragmented reply goes out with an ICMP
    // checksum of 0, which the pinging host will refuse.
    expected[2] = 0;
    expected[3] = 0;
    EXPECT_EQ(reply, expected);
}

// One frame per pass; the records that wrap them are taken in turn and each
// is free again before it comes round.
TEST_F(Glue, FramesInARowAreAllDelivered)
{
    const uint32_t before = message_count;
    const uint32_t first_record = current_pbuf_idx;
    const uint8_t peer_mac[6] = {0x02, 0, 0, 0, 0, 0xCE};
    for (int i = 0; i < 9; ++i) {
        peer_.send(ethernet(kBoardMac, peer_mac, 0x0800, ipv4(kPeerIp, kBoardIp, 17, udp(7, 49153, "r"))),
                   now() + static_cast<Time>(i) * 100 * kUs);
    }
    run_for(5 * kMs);
    EXPECT_EQ(message_count, before + 9);
    EXPECT_EQ(current_pbuf_idx, (first_record + 9) % ETH_RX_DESC_CNT);
    for (const auto& record : rx_pbuf) {
        EXPECT_EQ(record.pbuf.ref, 0) << "a record still held";
    }
}

// Four receive buffers hold what arrives between two passes; a burst beyond
// them loses frames at the MAC, and reception goes on.
TEST_F(Glue, BurstBeyondTheRingLosesFramesOnly)
{
    const uint32_t before = message_count;
    const uint8_t peer_mac[6] = {0x02, 0, 0, 0, 0, 0xCE};
    const uint64_t missed = board_->find<sim::EthMac>()->stats().rx_no_descriptor;
    for (int i = 0; i < 12; ++i) {
        send(ethernet(kBoardMac, peer_mac, 0x0800, ipv4(kPeerIp, kBoardIp, 17, udp(7, 49153, "b"))));
    }
    run_for(5 * kMs);
    const uint64_t lost = board_->find<sim::EthMac>()->stats().rx_no_descriptor - missed;
    EXPECT_GT(lost, 0u);
    EXPECT_EQ(message_count, before + 12 - lost);
    send(ethernet(kBoardMac, peer_mac, 0x0800, ipv4(kPeerIp, kBoardIp, 17, udp(7, 49153, "later"))));
    run_for(2 * kMs);
    EXPECT_EQ(message_count, before + 13 - lost);
}

TEST_F(Glue, OversizedFrameIsDroppedAndReceptionGoesOn)
{
    const uint8_t peer_mac[6] = {0x02, 0, 0, 0, 0, 0xCE};
    const uint32_t before = message_count;
    send(ethernet(kBoardMac, peer_mac, 0x0800, ipv4(kPeerIp, kBoardIp, 17, udp(7, 49153, std::string(1600, 'x')))));
    send(ethernet(kBoardMac, peer_mac, 0x0800, ipv4(kPeerIp, kBoardIp, 17, udp(7, 49153, "after"))));
    run_for(5 * kMs);
    EXPECT_EQ(message_count, before + 1);
}

}  // namespace
