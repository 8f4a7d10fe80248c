// The Ethernet glue and lwIP on the MAC, PHY and cable models with a test
// peer. Each test uses host addresses of its own, so that none depends on
// what an earlier one left in the board's ARP table.
#include <cstring>

#include "glue_fixture.h"
#include "lwip/memp.h"
#include "lwip/priv/memp_priv.h"

// The driver calls the glue makes, counted on their way to the driver (the
// program is linked with --wrap for them).
namespace {
int g_rx_queries = 0;  // HAL_ETH_IsRxDataAvailable
int g_rx_rearms = 0;   // HAL_ETH_BuildRxDescriptors
int g_transmits = 0;   // HAL_ETH_Transmit
}  // namespace

extern "C" {
uint8_t __real_HAL_ETH_IsRxDataAvailable(ETH_HandleTypeDef* heth);
HAL_StatusTypeDef __real_HAL_ETH_BuildRxDescriptors(ETH_HandleTypeDef* heth);
HAL_StatusTypeDef __real_HAL_ETH_Transmit(ETH_HandleTypeDef* heth, ETH_TxPacketConfig* config, uint32_t timeout);

uint8_t __wrap_HAL_ETH_IsRxDataAvailable(ETH_HandleTypeDef* heth)
{
    ++g_rx_queries;
    return __real_HAL_ETH_IsRxDataAvailable(heth);
}
HAL_StatusTypeDef __wrap_HAL_ETH_BuildRxDescriptors(ETH_HandleTypeDef* heth)
{
    ++g_rx_rearms;
    return __real_HAL_ETH_BuildRxDescriptors(heth);
}
HAL_StatusTypeDef __wrap_HAL_ETH_Transmit(ETH_HandleTypeDef* heth, ETH_TxPacketConfig* config, uint32_t timeout)
{
    ++g_transmits;
    return __real_HAL_ETH_Transmit(heth, config, timeout);
}
}  // extern "C"

namespace {

using namespace glue_test;

constexpr uint32_t kRxGiant = 1U << 23;  // RDES3 write-back: giant packet
const uint8_t kServiceMac[6] = {0x02, 0, 0, 0, 0, 0xCE};

// A datagram from the echo service to the board's control block.
EthBytes echo_reply(const std::string& text)
{
    return ethernet(kBoardMac, kServiceMac, 0x0800, ipv4(kPeerIp, kBoardIp, 17, udp(7, 49153, text)));
}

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
    const uint64_t missed = board_->model<sim::EthMac>("ETH")->stats().rx_no_descriptor;
    for (int i = 0; i < 12; ++i) {
        send(ethernet(kBoardMac, peer_mac, 0x0800, ipv4(kPeerIp, kBoardIp, 17, udp(7, 49153, "b"))));
    }
    run_for(5 * kMs);
    const uint64_t lost = board_->model<sim::EthMac>("ETH")->stats().rx_no_descriptor - missed;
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

// ---- receive --------------------------------------------------------------------------

// Nothing has arrived: the pass asks the driver once and does nothing else.
// No register is touched (a cache maintenance pass writes one per set and
// way, a re-armed descriptor writes the tail pointer), so no virtual time
// passes; no descriptor and no record changes.
TEST_F(Glue, NoFrameReadyCostsOneDriverQueryAndNothingElse)
{
    const Time before_cache = now();
    SCB_CleanInvalidateDCache();
    ASSERT_GT(now(), before_cache) << "cache maintenance would go unseen";

    ETH_DMADescTypeDef descriptors[ETH_RX_DESC_CNT];
    std::memcpy(descriptors, DMARxDscrTab, sizeof descriptors);
    const ETH_RxDescListTypeDef list = heth.RxDescList;
    const uint32_t record = current_pbuf_idx;
    g_rx_queries = g_rx_rearms = 0;
    const Time start = now();

    ethernetif_input(&gnetif);

    EXPECT_EQ(g_rx_queries, 1);
    EXPECT_EQ(g_rx_rearms, 0);
    EXPECT_EQ(now(), start) << "a register was accessed";
    EXPECT_EQ(std::memcmp(descriptors, DMARxDscrTab, sizeof descriptors), 0);
    EXPECT_EQ(std::memcmp(&list, &heth.RxDescList, sizeof list), 0);
    EXPECT_EQ(current_pbuf_idx, record);
}

// The records and buffers are taken in turn, each frame in the buffer its
// record's descriptor was given: records 0, 1, 2, 3 and 0 again.
TEST_F(Glue, FiveFramesAreWrappedByRecordsInTurn)
{
    watch_input();
    const uint32_t first = current_pbuf_idx;
    for (int i = 0; i < 5; ++i) {
        send(echo_reply("turn"));
        run_for(1 * kMs);
    }
    ASSERT_EQ(delivered_.size(), 5u);
    for (size_t i = 0; i < delivered_.size(); ++i) {
        EXPECT_EQ(delivered_[i].record, static_cast<int>((first + i) % ETH_RX_DESC_CNT)) << "frame " << i;
        EXPECT_EQ(delivered_[i].buffer, delivered_[i].record) << "frame " << i;
    }
}

// The shortest frame, an ARP request padded by its sender: the stack gets
// all 60 bytes, the pad included and the CRC removed, in the DMA's buffer.
TEST_F(Glue, MinimumFrameArrivesAs60BytesWithItsPad)
{
    const Host host = {{0x02, 0, 0, 0, 0, 0x35}, {192, 168, 1, 35}};
    const uint8_t unknown[6] = {};
    EthBytes frame = arp(1, host, unknown, kBoardIp);
    ASSERT_EQ(frame.size(), 42u);
    frame.resize(60, 0xA5);  // a pad nobody would mistake for the CRC or for zeros
    watch_input();
    send(frame);
    run_for(2 * kMs);

    ASSERT_EQ(delivered_.size(), 1u);
    EXPECT_EQ(delivered_[0].tot_len, 60);
    EXPECT_FALSE(delivered_[0].chained);
    EXPECT_EQ(delivered_[0].bytes, frame);
    EXPECT_NE(delivered_[0].buffer, -1) << "copied out of the receive buffer";
    const auto frames = sent();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_TRUE(frames[0].is_arp(2)) << "answered";
}

struct LengthCase {
    const char* name;
    size_t length;  // without the CRC
    bool delivered;
    bool giant;     // longer than 1518 bytes with its CRC
};
void PrintTo(const LengthCase& c, std::ostream* os) { *os << c.name; }

class GlueFrameLength : public Glue, public ::testing::WithParamInterface<LengthCase> {};

// A full-size frame reaches the stack whole. The MAC marks one longer than
// 1518 bytes with its CRC as a giant and stores it all the same (the
// receive queue drops only CRC, receive, watchdog and overflow errors); the
// driver gives such a flagged frame back to the DMA, and the glue drops one
// spread over two buffers. Either way the next frame arrives.
TEST_P(GlueFrameLength, FitsOneBufferOrIsDroppedAndTheNextComes)
{
    const LengthCase& c = GetParam();
    const uint32_t before = message_count;
    const EthBytes frame = echo_reply(std::string(c.length - 42, 'L'));
    ASSERT_EQ(frame.size(), c.length);
    watch_input();
    send(frame);
    send(echo_reply("next"));
    run_for(2 * kMs);

    ASSERT_EQ(delivered_.size(), c.delivered ? 2u : 1u);
    if (c.delivered) {
        EXPECT_EQ(delivered_[0].tot_len, c.length);
        EXPECT_EQ(delivered_[0].len, c.length) << "in one piece";
        EXPECT_EQ(delivered_[0].bytes, frame);
        EXPECT_EQ((delivered_[0].rdes3 & kRxGiant) != 0, c.giant);
        EXPECT_EQ((delivered_[0].rdes3 & ETH_DMARXNDESCWBF_ES) != 0, c.giant);
    }
    EthBytes next = echo_reply("next");
    next.resize(60, 0);  // padded by the peer
    EXPECT_EQ(delivered_.back().bytes, next);
    EXPECT_EQ(message_count, before + (c.delivered ? 2 : 1));
}

INSTANTIATE_TEST_SUITE_P(Table, GlueFrameLength,
                         ::testing::Values(LengthCase{"Full1514", 1514, true, false},
                                           LengthCase{"Giant1515", 1515, false, true},
                                           LengthCase{"GiantFillingTheBuffer1524", 1524, false, true},
                                           LengthCase{"OneByteOver1525", 1525, false, true},
                                           LengthCase{"TwoBuffers2000", 2000, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// An empty datagram from the service is a reply like any other.
TEST_F(Glue, EmptyEchoCounts)
{
    const uint32_t before = message_count;
    send(echo_reply(""));
    run_for(2 * kMs);
    EXPECT_EQ(message_count, before + 1);
}

// ---- transmit -------------------------------------------------------------------------

// Memory the DMA reaches (the program's own data), for frames the test
// puts together.
uint8_t g_pieces[5][200];

// A frame in pieces, each a pbuf pointing at a row of g_pieces.
struct Chain {
    uint8_t (&bytes)[5][200] = g_pieces;
    struct pbuf* head = nullptr;

    Chain(size_t pieces, const uint8_t* dst)
    {
        for (size_t i = 0; i < pieces; ++i) {
            for (size_t k = 0; k < sizeof bytes[i]; ++k) {
                bytes[i][k] = static_cast<uint8_t>(i * 31 + k);
            }
            const u16_t len = static_cast<u16_t>(50 + 30 * i);
            struct pbuf* p = pbuf_alloc(PBUF_RAW, len, PBUF_REF);
            p->payload = bytes[i];
            if (head == nullptr) {
                head = p;
            } else {
                pbuf_cat(head, p);
            }
        }
        std::memcpy(bytes[0], dst, 6);
        std::memcpy(bytes[0] + 6, kBoardMac, 6);
        bytes[0][12] = 0x88;  // local experimental EtherType: nothing for the MAC to fill in
        bytes[0][13] = 0xB5;
    }
    ~Chain() { pbuf_free(head); }
    EthBytes frame() const
    {
        EthBytes f;
        size_t i = 0;
        for (const struct pbuf* q = head; q != nullptr; q = q->next, ++i) {
            f.insert(f.end(), bytes[i], bytes[i] + q->len);
        }
        return f;
    }
};

int free_pbufs()
{
    int n = 0;
    for (const struct memp* m = *memp_pools[MEMP_PBUF]->tab; m != nullptr; m = m->next) {
        ++n;
    }
    return n;
}

// Two pieces per descriptor, four descriptors: four pieces go out as one
// frame, the pieces in order; a fifth is refused before the driver is
// asked, and nothing leaves.
TEST_F(Glue, FourPiecesGoOutAsOneFrameFiveAreRefused)
{
    const uint8_t dst[6] = {0x02, 0, 0, 0, 0, 0x36};
    const int pbufs = free_pbufs();
    {
        Chain four(4, dst);
        g_transmits = 0;
        EXPECT_EQ(gnetif.linkoutput(&gnetif, four.head), ERR_OK);
        EXPECT_EQ(g_transmits, 1);
        EXPECT_EQ(TxConfig.Length, 50u + 80u + 110u + 140u);
        run_for(1 * kMs);
        const auto frames = sent();
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].f, four.frame());

        Chain five(5, dst);
        g_transmits = 0;
        EXPECT_EQ(gnetif.linkoutput(&gnetif, five.head), ERR_IF);
        EXPECT_EQ(g_transmits, 0);
        EXPECT_EQ(TxConfig.Length, 50u + 80u + 110u + 140u) << "the description was touched";
        run_for(1 * kMs);
        EXPECT_EQ(sent().size(), 1u);
    }
    EXPECT_EQ(free_pbufs(), pbufs) << "a reference kept";
}

// The echo reply is built in the request's own receive buffer and sent from
// there: while it is on the cable that buffer is still the CPU's, and it
// goes back to the DMA only after the reply has left.
TEST_F(Glue, PingIsAnsweredFromItsBufferWhichWaitsForTheReplyToLeave)
{
    const Host host = {{0x02, 0, 0, 0, 0, 0x37}, {192, 168, 1, 37}};
    introduce(host);
    peer_.received.clear();
    watch_input();
    const EthBytes data = pattern(200);
    const EthBytes request = ethernet(kBoardMac, host.mac, 0x0800, ipv4(host.ip, kBoardIp, 1, icmp_echo(8, 9, 1, data)));
    int buffer = -1;
    bool buffer_with_cpu = false, record_held = false;
    EthBytes in_buffer;
    peer_.on_frame = [&](const EthBytes&) {
        ASSERT_EQ(delivered_.size(), 1u);
        buffer = delivered_[0].buffer;
        ASSERT_NE(buffer, -1);
        buffer_with_cpu = (DMARxDscrTab[buffer].DESC3 & ETH_DMARXNDESCRF_OWN) == 0;
        record_held = rx_pbuf[delivered_[0].record].pbuf.ref != 0;
        in_buffer.assign(Rx_Buff[buffer], Rx_Buff[buffer] + request.size());
    };
    send(request);
    run_for(2 * kMs);

    const auto frames = sent();
    ASSERT_EQ(frames.size(), 1u);
    ASSERT_TRUE(frames[0].is_ipv4(1));
    EXPECT_EQ(frames[0].ip_payload(), icmp_echo(0, 9, 1, data));
    EXPECT_TRUE(buffer_with_cpu) << "the buffer was handed back while the reply was going out";
    EXPECT_TRUE(record_held);
    // What the buffer held as the reply went out is the reply, but for the
    // two checksums the MAC fills in on its way: it was built there.
    EthBytes reply = frames[0].f;
    ASSERT_EQ(in_buffer.size(), reply.size());
    for (size_t at : {24, 25, 36, 37}) {
        EXPECT_EQ(in_buffer[at], 0) << "checksum byte " << at << " left to the MAC";
        reply[at] = 0;
    }
    EXPECT_EQ(in_buffer, reply);
    EXPECT_NE(DMARxDscrTab[buffer].DESC3 & ETH_DMARXNDESCRF_OWN, 0u) << "back with the DMA after the pass";
}

// The highest count that %d writes as a positive number plus one: the
// datagram carries the count less 2^32, 38 bytes of text.
TEST_F(Glue, CountFromTwoToThe31IsSentWithAMinusSign)
{
    const Host service = {{0x02, 0, 0, 0, 0, 0xCE}, {192, 168, 1, 206}};
    introduce(service);
    peer_.received.clear();
    const uint32_t saved = message_count;
    message_count = 2147483648u;
    netreply_request_send();
    run_for(2 * kMs);
    message_count = saved;

    const auto frames = sent();
    ASSERT_EQ(frames.size(), 1u);
    ASSERT_TRUE(frames[0].is_ipv4(17));
    const EthBytes udp_part = frames[0].ip_payload();
    const std::string text(udp_part.begin() + 8, udp_part.end());
    EXPECT_EQ(text, "sending udp client message -2147483648");
    EXPECT_EQ(text.size(), 38u);
    EXPECT_EQ(sim::net::get16(&udp_part[4]), 8 + 38);
    EXPECT_EQ(frames[0].f.size(), 14u + 20 + 8 + 38);
}

}  // namespace
