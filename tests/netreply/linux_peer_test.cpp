// Netreply on the virtual board against Linux's own network stack: the
// board's cable joined (--tap) to a TAP device in a network namespace each
// test makes for itself, holding the echo host's address 192.168.1.206/24
// and a UDP echo service on port 7 (socat) (linux_peer.h).
//
// Linux does not wait for virtual time, so these runs follow wall time:
// what a test does to the board happens at wall times. What it checks is
// read in virtual time from the console log and the capture, with
// tolerances for a loaded machine.
#include <cstdio>
#include <numeric>

#include "linux_peer.h"

namespace {

using namespace linux_peer;

TEST_F(LinuxPeer, BannerThenArpAndTheFirstDatagramWhoseEchoIsCounted)
{
    ASSERT_NO_FATAL_FAILURE(start_echo());
    ASSERT_NO_FATAL_FAILURE(start_board(4.5, presses({2.5, 3.5})));
    const BoardRun r = finish_board();
    ASSERT_EQ(0, r.exit_code) << r.err;
    EXPECT_EQ(kBanner + kUdpSend + kUdpSend, r.out);
    EXPECT_NEAR(2.0, console_time(r.log, kBanner), 0.05) << "the banner comes after the PHY's 2 s start-up";

    const auto arp = frames("arp.opcode==1 && arp.src.proto_ipv4==" + kBoardIp + " && arp.dst.proto_ipv4==192.168.1.206",
                            {"frame.time_epoch", "eth.dst"});
    ASSERT_FALSE(arp.empty()) << "no ARP request for 192.168.1.206";
    EXPECT_EQ("ff:ff:ff:ff:ff:ff", arp[0][1]);
    const double press_line = console_time(r.log, kUdpSend);
    EXPECT_NEAR(2.5, press_line, kSlack);
    EXPECT_GT(std::stod(arp[0][0]), press_line);

    const auto sent = datagrams();
    ASSERT_EQ(2u, sent.size());
    EXPECT_GT(sent[0].t, std::stod(arp[0][0])) << "the datagram waits for the ARP reply";
    EXPECT_EQ("sending udp client message 0", sent[0].text);
    EXPECT_EQ("sending udp client message 1", sent[1].text) << "the echo of the first was not counted";
    for (const auto& d : sent) {
        EXPECT_EQ("49153", d.port);
        EXPECT_EQ("255", d.ttl);
        EXPECT_EQ(kGood, d.ip_check) << "IPv4 header checksum of \"" << d.text << "\"";
        EXPECT_EQ(kGood, d.udp_check) << "UDP checksum of \"" << d.text << "\"";
    }
    EXPECT_NEAR(3.5, sent[1].t, kSlack);

    // Linux's echo service answered each from port 7 to port 49153.
    const auto echoes = frames("ip.src==192.168.1.206 && udp.srcport==7 && udp.dstport==49153", {"udp.payload"});
    ASSERT_EQ(2u, echoes.size());
    EXPECT_EQ("sending udp client message 0", from_hex(echoes[0][0]));
}

TEST_F(LinuxPeer, PingAnsweredWithTtl255AndBroadcastPingIgnored)
{
    ASSERT_NO_FATAL_FAILURE(start_board(4.0, {}));
    at(2.6);
    const Output ping = in_ns({"ping", "-c", "3", "-i", "0.2", "-W", "1", kBoardIp});
    const Output broadcast = in_ns({"ping", "-b", "-c", "2", "-i", "0.2", "-W", "1", "192.168.1.255"});
    const BoardRun r = finish_board();
    ASSERT_EQ(0, r.exit_code) << r.err;

    EXPECT_EQ(0, ping.status) << ping.text;
    EXPECT_NE(std::string::npos, ping.text.find("3 received")) << ping.text;
    EXPECT_EQ(3u, count_of(ping.text, "ttl=255")) << ping.text;
    EXPECT_NE(std::string::npos, broadcast.text.find("0 received")) << broadcast.text;

    const auto replies = frames("icmp.type==0 && ip.src==" + kBoardIp,
                                {"frame.time_epoch", "ip.dst", "ip.ttl", "ip.checksum.status", "icmp.checksum.status"});
    ASSERT_EQ(3u, replies.size()) << "only the three pings to the board's own address are answered";
    for (const auto& f : replies) {
        EXPECT_EQ("192.168.1.206", f[1]);
        EXPECT_EQ("255", f[2]);
        EXPECT_EQ(kGood, f[3]);
        EXPECT_EQ(kGood, f[4]);
        EXPECT_NEAR(2.9, std::stod(f[0]), 0.3 + kSlack);
    }
    EXPECT_EQ(2u, frames("icmp.type==8 && ip.dst==192.168.1.255", {"frame.number"}).size())
        << "the broadcast pings reached the board";
    // A request ends the board's idle wait when it comes in: the reply
    // follows at once, not at the next tick.
    const auto latencies = ping_latencies();
    ASSERT_EQ(3u, latencies.size());
    for (double l : latencies) {
        EXPECT_LT(l, 0.0002);
    }
}

TEST_F(LinuxPeer, TcpConnectionRefusedWithAReset)
{
    ASSERT_NO_FATAL_FAILURE(start_board(3.5, {}));
    at(2.6);
    const Output connect = in_ns({"bash", "-c", "echo > /dev/tcp/" + kBoardIp + "/80"});
    const BoardRun r = finish_board();
    ASSERT_EQ(0, r.exit_code) << r.err;

    EXPECT_NE(0, connect.status);
    EXPECT_NE(std::string::npos, connect.text.find("Connection refused")) << connect.text;
    const auto syn = frames("tcp.flags.syn==1 && tcp.flags.ack==0 && ip.dst==" + kBoardIp + " && tcp.dstport==80",
                            {"frame.time_epoch", "tcp.srcport", "tcp.seq_raw"});
    ASSERT_FALSE(syn.empty());
    const auto rst = frames("tcp.flags.reset==1 && ip.src==" + kBoardIp,
                            {"frame.time_epoch", "tcp.srcport", "tcp.dstport", "tcp.ack_raw", "ip.ttl",
                             "ip.checksum.status", "tcp.checksum.status"});
    ASSERT_EQ(1u, rst.size());
    EXPECT_EQ("80", rst[0][1]);
    EXPECT_EQ(syn[0][1], rst[0][2]);
    EXPECT_EQ(std::to_string(std::stoul(syn[0][2]) + 1), rst[0][3]) << "the reset acknowledges the SYN";
    EXPECT_EQ("255", rst[0][4]);
    EXPECT_EQ(kGood, rst[0][5]);
    EXPECT_EQ(kGood, rst[0][6]);
    EXPECT_NEAR(std::stod(syn[0][0]), std::stod(rst[0][0]), 0.01);
}

TEST_F(LinuxPeer, DatagramFromAnotherPortRefusedAndNotCounted)
{
    ASSERT_NO_FATAL_FAILURE(start_echo());
    ASSERT_NO_FATAL_FAILURE(start_board(5.0, presses({2.5, 4.0})));
    at(3.2);
    const Output stray = in_ns({"bash", "-c", "echo stray | socat - UDP4-SENDTO:" + kBoardIp + ":49153,sourceport=9000"});
    const BoardRun r = finish_board();
    ASSERT_EQ(0, r.exit_code) << r.err;
    EXPECT_EQ(0, stray.status) << stray.text;

    EXPECT_EQ(kBanner + kUdpSend + kUdpSend, r.out);
    const auto sent = datagrams();
    ASSERT_EQ(2u, sent.size());
    EXPECT_EQ("sending udp client message 0", sent[0].text);
    EXPECT_EQ("sending udp client message 1", sent[1].text) << "only the echo service's reply counts";

    // Port unreachable, quoting the refused datagram's headers.
    const auto icmp = frames("icmp.type==3 && icmp.code==3 && ip.src==" + kBoardIp,
                             {"ip.dst", "ip.ttl", "icmp.checksum.status", "udp.srcport", "udp.dstport"});
    ASSERT_EQ(1u, icmp.size());
    EXPECT_EQ("192.168.1.206", icmp[0][0]);
    EXPECT_EQ("255", icmp[0][1]);
    EXPECT_EQ(kGood, icmp[0][2]);
    EXPECT_EQ("9000", icmp[0][3]);
    EXPECT_EQ("49153", icmp[0][4]);
}

// A ping flood while the button is pressed: every request that reached the
// board is answered, and every press still gives its datagram.
TEST_F(LinuxPeer, PingFloodAnsweredWhilePressesAreServed)
{
    const std::vector<double> at_s = {3.0, 3.5, 4.0, 4.5};
    ASSERT_NO_FATAL_FAILURE(start_echo());
    ASSERT_NO_FATAL_FAILURE(start_board(6.0, presses(at_s)));
    at(2.5);
    const Output flood = in_ns({"ping", "-f", "-w", "3", kBoardIp});
    const BoardRun r = finish_board();
    ASSERT_EQ(0, r.exit_code) << r.err;

    unsigned long sent = 0, received = 0;
    const size_t stats = flood.text.find(" packets transmitted, ");
    ASSERT_NE(std::string::npos, stats) << flood.text;
    std::sscanf(flood.text.c_str() + flood.text.rfind('\n', stats) + 1, "%lu packets transmitted, %lu received",
                &sent, &received);
    EXPECT_GT(sent, 300u) << flood.text;
    EXPECT_LE(sent - received, 1u) << "at most the one under way at the deadline goes unanswered\n" << flood.text;

    const auto requests = frames("icmp.type==8 && ip.dst==" + kBoardIp, {"frame.number"});
    const auto replies = frames("icmp.type==0 && ip.src==" + kBoardIp, {"frame.number"});
    // The last reply may reach Linux after ping's deadline.
    EXPECT_GE(replies.size(), received);
    EXPECT_LE(replies.size(), received + 1);
    EXPECT_LE(requests.size() - replies.size(), 1u) << "requests that reached the board went unanswered";
    const auto latencies = ping_latencies();
    ASSERT_FALSE(latencies.empty());
    EXPECT_LT(std::accumulate(latencies.begin(), latencies.end(), 0.0) / static_cast<double>(latencies.size()),
              0.0001)
        << "mean time to answer a request";

    EXPECT_EQ(at_s.size(), count_of(r.out, kUdpSend));
    const auto datagrams_sent = datagrams();
    ASSERT_EQ(at_s.size(), datagrams_sent.size());
    for (size_t i = 0; i < datagrams_sent.size(); ++i) {
        EXPECT_EQ("sending udp client message " + std::to_string(i), datagrams_sent[i].text);
        EXPECT_NEAR(at_s[i], datagrams_sent[i].t, kSlack);
    }
}

// What --tap refuses before any frame moves: the run ends with status 2
// and the reason, the image never started.
struct Refusal {
    const char* name;
    std::vector<std::string> args;
    bool opens_device;  // the reason comes from the attempt to attach
    const char* message;
};

class TapRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(TapRefusal, SaysWhy)
{
    const Refusal& c = GetParam();
    if (c.opens_device && access("/dev/net/tun", R_OK | W_OK) != 0) {
        GTEST_SKIP() << "no usable /dev/net/tun";
    }
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--for", "1s"});
    const board_test::SimRun run = board_test::run_image("Netreply", args);
    EXPECT_EQ(2, run.exit_code) << run.err;
    EXPECT_NE(std::string::npos, run.err.find(c.message)) << run.err;
    EXPECT_EQ("", run.out) << "the image ran";
}

INSTANTIATE_TEST_SUITE_P(
    Netreply, TapRefusal,
    ::testing::Values(
        Refusal{"NotAnInterfaceName", {"--tap", "tap/0"}, false, "is not a network interface name"},
        Refusal{"NameTooLong", {"--tap", "a-name-of-16-chr"}, false, "is not a network interface name"},
        Refusal{"BuiltInHostKnobWithTap", {"--tap", "lo", "--peer-silent"}, false,
                "--peer-silent is for the built-in host, not for --tap"},
        // The loopback interface exists and is no TAP device: nothing is made.
        Refusal{"NotATapDevice", {"--tap", "lo"}, true, "cannot attach to TAP device 'lo'"}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

}  // namespace
