// The Netreply image on the virtual board with the built-in network host at
// 192.168.1.206: what the console shows (with the virtual time of each byte)
// and what crosses the cable (the pcap capture, read here), for scenarios of
// the PI11 button, the cable and the host.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "sim_run.h"

using namespace board_test;

namespace {

constexpr uint64_t kMsNs = 1000000;
constexpr uint64_t kSNs = 1000 * kMsNs;
const std::string kBanner = "ETH LwIP UDP_Client LAN8742 Test \r\n";
const std::string kUdpSend = "udp send\r\n";
const std::string kText = "sending udp client message ";

const uint8_t kBoardMac[6] = {0x00, 0x80, 0xE1, 0x00, 0x00, 0x00};
const uint8_t kBoardIp[4] = {192, 168, 1, 110};
const uint8_t kPeerIp[4] = {192, 168, 1, 206};

uint32_t be16(const uint8_t* p) { return (uint32_t{p[0]} << 8) | p[1]; }
uint32_t le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t{p[3]} << 24); }
bool same(const uint8_t* a, const uint8_t* b, size_t n) { return std::equal(a, a + n, b); }

uint32_t ones_sum(const uint8_t* p, size_t n, uint32_t sum = 0)
{
    for (size_t i = 0; i + 1 < n; i += 2) {
        sum += be16(p + i);
    }
    if (n % 2 != 0) {
        sum += uint32_t{p[n - 1]} << 8;
    }
    return sum;
}
bool sums_to_zero(uint32_t sum)
{
    while (sum >> 16) {
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return sum == 0xFFFF;
}

// One frame of the capture, without its FCS, parsed as far as the checks
// here need.
struct Frame {
    uint64_t t_ns;  // its last bit, to the microsecond
    std::vector<uint8_t> b;

    bool from_board() const { return same(&b[6], kBoardMac, 6); }
    uint32_t type() const { return be16(&b[12]); }
    bool arp(uint32_t op) const { return type() == 0x0806 && be16(&b[20]) == op; }
    bool arp_request_for(const uint8_t* ip) const { return arp(1) && same(&b[38], ip, 4); }
    // The board's announcement: a request for its own address.
    bool announcement() const { return from_board() && arp_request_for(kBoardIp); }
    bool ipv4(uint8_t proto) const { return type() == 0x0800 && b.size() >= 34 && b[23] == proto; }
    const uint8_t* ip() const { return &b[14]; }
    size_t ihl() const { return (b[14] & 0x0FU) * 4U; }
    const uint8_t* l4() const { return &b[14 + ihl()]; }
    // A datagram the board sent to the echo service.
    bool datagram() const { return from_board() && ipv4(17) && same(ip() + 16, kPeerIp, 4) && be16(l4() + 2) == 7; }
    std::string text() const
    {
        const size_t udp_len = be16(l4() + 4);
        return std::string(l4() + 8, l4() + udp_len);
    }
};

bool read_pcap(const std::string& path, std::vector<Frame>& frames)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        return false;
    }
    uint8_t h[24];
    bool ok = std::fread(h, 1, 24, f) == 24 && le32(h) == 0xA1B2C3D4u && le32(h + 20) == 1;
    uint8_t r[16];
    while (ok && std::fread(r, 1, 16, f) == 16) {
        Frame frame{(uint64_t{le32(r)} * 1000000 + le32(r + 4)) * 1000, std::vector<uint8_t>(le32(r + 8))};
        ok = frame.b.size() >= 42 && std::fread(frame.b.data(), 1, frame.b.size(), f) == frame.b.size();
        frames.push_back(std::move(frame));
    }
    std::fclose(f);
    return ok;
}

struct Capture {
    SimRun run;
    std::vector<ConsoleByte> console;
    std::vector<Frame> frames;

    std::string text() const
    {
        std::string s;
        for (const auto& c : console) {
            s.push_back(static_cast<char>(c.byte));
        }
        return s;
    }
    // When the last byte of the n-th (from 0) occurrence of `what` ended.
    uint64_t printed(const std::string& what, size_t n = 0) const
    {
        const std::string s = text();
        size_t at = s.find(what);
        for (; at != std::string::npos && n > 0; --n) {
            at = s.find(what, at + 1);
        }
        return at == std::string::npos ? UINT64_MAX : console[at + what.size() - 1].t_ns;
    }
    int count(const std::string& what) const
    {
        int n = 0;
        const std::string s = text();
        for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) {
            ++n;
        }
        return n;
    }
    std::vector<Frame> sent(uint64_t from_ns = 0, uint64_t to_ns = UINT64_MAX) const
    {
        std::vector<Frame> out;
        for (const auto& f : frames) {
            if (f.from_board() && f.t_ns >= from_ns && f.t_ns < to_ns) {
                out.push_back(f);
            }
        }
        return out;
    }
    std::vector<Frame> datagrams() const
    {
        std::vector<Frame> out;
        for (const auto& f : frames) {
            if (f.datagram()) {
                out.push_back(f);
            }
        }
        return out;
    }
    std::vector<std::string> texts() const
    {
        std::vector<std::string> out;
        for (const auto& f : datagrams()) {
            out.push_back(f.text());
        }
        return out;
    }
};

Capture run_netreply(const std::vector<std::string>& extra)
{
    Capture r;
    const std::string pcap = temp_path("netreply.pcap");
    const std::string log = temp_path("netreply.log");
    std::vector<std::string> args = {"--pcap", pcap, "--console-log", log, "--strict"};
    args.insert(args.end(), extra.begin(), extra.end());
    r.run = run_image("Netreply", args);
    r.console = read_console_log(log);
    EXPECT_TRUE(read_pcap(pcap, r.frames)) << "capture unreadable";
    EXPECT_EQ(r.run.exit_code, 0) << r.run.err;
    return r;
}

// Every datagram leaves as the MAC finishes it: from port 49153, time to
// live 255, both checksums right.
void expect_well_formed(const Frame& f)
{
    ASSERT_TRUE(f.datagram());
    EXPECT_EQ(f.ip()[8], 255) << "time to live";
    EXPECT_TRUE(sums_to_zero(ones_sum(f.ip(), f.ihl()))) << "IPv4 header checksum";
    EXPECT_EQ(be16(f.l4()), 49153u) << "source port";
    const size_t udp_len = be16(f.l4() + 4);
    uint32_t pseudo = ones_sum(f.ip() + 12, 8) + 17 + static_cast<uint32_t>(udp_len);
    EXPECT_TRUE(sums_to_zero(ones_sum(f.l4(), udp_len, pseudo))) << "UDP checksum";
    EXPECT_EQ(udp_len, 8 + f.text().size());
}

// ---- start-up ---------------------------------------------------------------------------

// Nothing for the 2 s of the PHY's start-up wait, then the banner, once.
TEST(NetreplyBoard, BannerAboutTwoSecondsAfterReset)
{
    const Capture r = run_netreply({"--for", "4"});
    EXPECT_EQ(r.text(), kBanner);
    ASSERT_EQ(r.console.size(), kBanner.size());
    const uint64_t first_starts = r.console.front().t_ns - 86800;  // one 10-bit frame at 115200 Bd
    EXPECT_GE(first_starts, 2 * kSNs);
    EXPECT_LT(first_starts, 2 * kSNs + 50 * kMsNs);
    // The link was up at the first check, before the banner: one announcement.
    const auto sent = r.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].announcement());
    EXPECT_LT(sent[0].t_ns, r.console.front().t_ns);
}

// The MAC's software reset never ends: the set-up reports it, the banner and
// the loop follow, and the MAC is never started: nothing ever leaves,
// although the PHY has a link and the button asks.
TEST(NetreplyBoard, MacSetUpFailureReportedThenBannerAndNothingOnTheCable)
{
    const Capture r = run_netreply({"--for", "6", "--eth-reset-stuck", "--press", "4s"});
    EXPECT_EQ(r.text(), "Error_Handler\r\n" + kBanner + kUdpSend);
    // The failed reset costs its 500 ms before the PHY's 2 s wait.
    EXPECT_GE(r.printed(kBanner), 2500 * kMsNs);
    EXPECT_LT(r.printed(kBanner), 2600 * kMsNs);
    EXPECT_LT(r.printed("Error_Handler\r\n"), r.printed(kBanner));
    EXPECT_TRUE(r.frames.empty());
}

// A press during the PHY's start-up wait: its line comes before the banner,
// and the first pass of the loop serves it.
TEST(NetreplyBoard, EdgeDuringThePhyWaitIsServedByTheFirstPass)
{
    const Capture r = run_netreply({"--for", "3", "--press", "1s"});
    EXPECT_EQ(r.text(), kUdpSend + kBanner);
    EXPECT_GE(r.printed(kUdpSend), 1 * kSNs);
    EXPECT_LT(r.printed(kUdpSend), 1 * kSNs + 2 * kMsNs);
    const uint64_t banner_end = r.printed(kBanner);
    const auto sent = r.sent(banner_end);
    ASSERT_GE(sent.size(), 2u);
    EXPECT_TRUE(sent[0].arp_request_for(kPeerIp));
    EXPECT_LT(sent[0].t_ns - banner_end, 1 * kMsNs) << "not the first pass";
    EXPECT_TRUE(sent[1].datagram());
    EXPECT_EQ(r.texts(), std::vector<std::string>{kText + "0"});
    expect_well_formed(r.datagrams()[0]);
}

// ---- the cable ------------------------------------------------------------------------

// Unplugged at power-up: the interface stays down and nothing leaves; once
// the cable is in and the link negotiated (1.2 s), the next link check,
// within 100 ms, brings it up and announces the address. Plugging at
// different moments shows the checks on one 100 ms grid.
TEST(NetreplyBoard, CablePluggedLaterIsFoundByTheNextCheck)
{
    std::vector<uint64_t> phases;
    for (uint64_t plug_ms : {5000, 5030, 5060, 5090}) {
        SCOPED_TRACE(plug_ms);
        const Capture r = run_netreply({"--for", "8", "--cable-pull", "0", "--cable-plug", std::to_string(plug_ms) + "ms",
                                    "--press", "3s", "--press", "7s"});
        EXPECT_EQ(r.text(), kBanner + kUdpSend + kUdpSend);
        const auto sent = r.sent();
        ASSERT_FALSE(sent.empty());
        EXPECT_TRUE(sent[0].announcement());
        const uint64_t link_up = (plug_ms + 1200) * kMsNs;
        EXPECT_GT(sent[0].t_ns, link_up);
        EXPECT_LT(sent[0].t_ns, link_up + 100 * kMsNs + 1 * kMsNs);
        phases.push_back(sent[0].t_ns % (100 * kMsNs));
        // Up: the press at 7 s is served; the one at 3 s never was.
        EXPECT_EQ(r.texts(), std::vector<std::string>{kText + "0"});
    }
    for (uint64_t phase : phases) {
        EXPECT_NEAR(static_cast<double>(phase), static_cast<double>(phases[0]), 1e6) << "off the 100 ms grid";
    }
}

// Pulled: the next check takes the interface down and its ARP entries go;
// after the link returns, the next datagram to the host starts with an ARP
// request again. The count of echoes lives on.
TEST(NetreplyBoard, AfterThePullTheNextDatagramStartsWithAnArpRequest)
{
    const Capture r = run_netreply(
        {"--for", "8", "--press", "3s", "--cable-pull", "4s", "--cable-plug", "5s", "--press", "7s"});
    EXPECT_TRUE(r.sent(4 * kSNs, 6200 * kMsNs).empty()) << "sent without a link";
    const auto after = r.sent(6200 * kMsNs);
    ASSERT_EQ(after.size(), 3u);
    EXPECT_TRUE(after[0].announcement());
    EXPECT_TRUE(after[1].arp_request_for(kPeerIp));
    EXPECT_GT(after[1].t_ns, 7 * kSNs);
    EXPECT_TRUE(after[2].datagram());
    EXPECT_EQ(r.texts(), (std::vector<std::string>{kText + "0", kText + "1"}));
}

// From 2.5 s on no MDIO frame ends: every link check after that fails to
// read the PHY (the first waits out the bus timeout), and a failed read
// changes nothing: the interface stays up, the MAC keeps running, the
// presses are served and their echoes counted.
TEST(NetreplyBoard, PhyReadsFailingLeaveTheInterfaceUp)
{
    const Capture r = run_netreply({"--for", "8", "--mdio-stuck-at", "2.5s", "--press", "4s", "--press", "6s"});
    EXPECT_EQ(r.text(), kBanner + kUdpSend + kUdpSend);
    const auto sent = r.sent(2500 * kMsNs);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_TRUE(sent[0].arp_request_for(kPeerIp));
    EXPECT_LT(sent[0].t_ns, 4001 * kMsNs);
    EXPECT_EQ(r.texts(), (std::vector<std::string>{kText + "0", kText + "1"}));
}

// Link down: the press is reported and nothing leaves, then or later.
TEST(NetreplyBoard, LinkDownPrintsUdpSendAndSendsNothing)
{
    const Capture r = run_netreply({"--for", "8", "--cable-pull", "3s", "--press", "4s", "--cable-plug", "5s"});
    EXPECT_EQ(r.text(), kBanner + kUdpSend);
    const auto sent = r.sent(3 * kSNs);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].announcement()) << "the link came back at 6.2 s, nothing else";
    EXPECT_TRUE(r.datagrams().empty());
}

// ---- the button and the ARP resolution ----------------------------------------------------

// Two requests before the ARP reply give one datagram, with the later text.
// The host is slow (300 ms), and the echo count must change between the two
// requests while the address is unresolved, so the cable is pulled and
// plugged again while an echo is on its way:
//   3.0 s    press: ARP request, held datagram "0"
//   3.3 s    ARP reply from the host, datagram "0" leaves
//   3.35 s   cable pulled: the next check takes the interface down and
//            forgets the host's address; plugged at 3.45 s, the link is back
//            at 3.46 s and the next check brings the interface up
//   3.52 s   press: ARP request, held datagram "0"
//   3.6 s    the echo of "0" arrives: the count is 1
//   3.7 s    press: the held datagram is replaced, now "1"
//   3.82 s   ARP reply: one datagram, "1"
TEST(NetreplyBoard, TwoRequestsBeforeTheArpReplyGiveOneDatagramWithTheLaterText)
{
    const Capture r = run_netreply({"--for", "5", "--phy-negotiation", "10ms", "--peer-delay", "300ms", "--press", "3s",
                                    "--cable-pull", "3350ms", "--cable-plug", "3450ms", "--press", "3520ms", "--press",
                                    "3700ms", "--press", "4500ms"});
    EXPECT_EQ(r.count(kUdpSend), 4);
    const auto back = r.sent(3350 * kMsNs, 3510 * kMsNs);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_TRUE(back[0].announcement()) << "the interface is up again";
    const auto sent = r.sent(3510 * kMsNs, 4 * kSNs);
    ASSERT_FALSE(sent.empty());
    EXPECT_TRUE(sent[0].arp_request_for(kPeerIp)) << "the address was forgotten";
    size_t datagrams = 0;
    for (const auto& f : sent) {
        if (f.datagram()) {
            ++datagrams;
            EXPECT_GT(f.t_ns, 3820 * kMsNs) << "sent before the reply";
        } else {
            EXPECT_TRUE(f.arp_request_for(kPeerIp)) << "only asked again, at the ARP timer's tick";
        }
    }
    EXPECT_EQ(datagrams, 1u);
    // One echo each: the press at 4.5 s says 2.
    EXPECT_EQ(r.texts(), (std::vector<std::string>{kText + "0", kText + "1", kText + "2"}));
}

// With the address known, a contact that bounces to three falling edges 2 ms
// apart makes three requests: three lines and three datagrams, each
// carrying the echoes counted so far.
TEST(NetreplyBoard, ThreeBouncingEdgesGiveThreeLinesAndThreeDatagrams)
{
    const Capture r = run_netreply({"--for", "5", "--press", "3s", "--press", "4sx3"});
    EXPECT_EQ(r.text(), kBanner + kUdpSend + kUdpSend + kUdpSend + kUdpSend);
    for (size_t n = 1; n < 4; ++n) {
        EXPECT_EQ(r.printed(kUdpSend, n) / kMsNs, 4000 + 2 * (n - 1)) << "edge " << n;
    }
    const auto sent = r.sent(4 * kSNs);
    ASSERT_EQ(sent.size(), 3u) << "no ARP request: the address is known";
    EXPECT_EQ(r.texts(), (std::vector<std::string>{kText + "0", kText + "1", kText + "2", kText + "3"}));
    for (const auto& f : r.datagrams()) {
        expect_well_formed(f);
    }
}

struct GlitchCase {
    const char* name;
    const char* back_high;  // when PI11 is let go again, after falling at 3 s
    int lines;
};

// The callback looks at the pin again: when it is back high by then, the
// edge was no press. The board makes the line fall and rise at the same
// instant, before the interrupt can be taken; 1 us low is long enough.
class NetreplyGlitch : public ::testing::TestWithParam<GlitchCase> {};

TEST_P(NetreplyGlitch, PinBackHighBeforeTheCallbackDoesNothing)
{
    const Capture r = run_netreply({"--for", "4", "--pin", "PI11=0@3s", "--pin", std::string("PI11=z@") + GetParam().back_high});
    EXPECT_EQ(r.count(kUdpSend), GetParam().lines);
    EXPECT_EQ(r.datagrams().size(), static_cast<size_t>(GetParam().lines));
    EXPECT_EQ(r.sent(3 * kSNs).empty(), GetParam().lines == 0);
}

INSTANTIATE_TEST_SUITE_P(Table, NetreplyGlitch,
                         ::testing::Values(GlitchCase{"SameInstant", "3s", 0}, GlitchCase{"OneMicrosecond", "3000001us", 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the echo service -----------------------------------------------------------------

struct HostCase {
    const char* name;
    const char* option;
    size_t datagrams;     // that leave for the three presses
    size_t unreachables;  // ICMP port unreachable sent back to the host
};

// The number counts echoes, not datagrams: without an echo every datagram
// ends in "0". An absent host does not even answer ARP, so the datagrams
// never leave; a reply from another port is not counted and is answered
// with an ICMP port unreachable.
class NetreplyNoEcho : public ::testing::TestWithParam<HostCase> {};

TEST_P(NetreplyNoEcho, EveryDatagramEndsInZero)
{
    const Capture r = run_netreply({"--for", "6", GetParam().option, "--press", "3s", "--press", "4s", "--press", "5s"});
    EXPECT_EQ(r.count(kUdpSend), 3);
    EXPECT_EQ(r.texts(), std::vector<std::string>(GetParam().datagrams, kText + "0"));
    size_t unreachables = 0;
    size_t arp_requests = 0;
    for (const auto& f : r.sent()) {
        unreachables += f.ipv4(1) && f.l4()[0] == 3 && f.l4()[1] == 3;
        arp_requests += f.arp_request_for(kPeerIp);
    }
    EXPECT_EQ(unreachables, GetParam().unreachables);
    EXPECT_GE(arp_requests, 1u);
}

INSTANTIATE_TEST_SUITE_P(Table, NetreplyNoEcho,
                         ::testing::Values(HostCase{"Silent", "--peer-silent", 3, 0},
                                           HostCase{"Absent", "--peer-absent", 0, 0},
                                           HostCase{"WrongPort", "--peer-wrong-port", 3, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
