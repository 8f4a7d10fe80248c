// Netreply on the virtual board against Linux's own network stack: the
// board's cable joined (--tap) to a TAP device in a network namespace each
// test makes for itself, holding the echo host's address 192.168.1.206/24
// and a UDP echo service on port 7 (socat). Every frame stays in that
// namespace, and the namespace goes when the test ends, passed or failed.
//
// Linux does not wait for virtual time, so these runs follow wall time:
// what a test does to the board happens at wall times. What it checks is
// read in virtual time from the console log and the capture, with
// tolerances for a loaded machine. Where the namespace, the TAP device or a
// tool is not to be had, the tests are skipped with the reason.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <numeric>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sim_run.h"

namespace {

using Clock = std::chrono::steady_clock;
using board_test::read_console_log;
using board_test::slurp;
using board_test::temp_path;

const std::string kBoardIp = "192.168.1.110";
const std::string kBanner = "ETH LwIP UDP_Client LAN8742 Test \r\n";
const std::string kUdpSend = "udp send\r\n";

// Virtual-time tolerance for what follows an action the test took at a
// wall time: the board may lag the wall clock while it computes.
constexpr double kSlack = 0.25;

struct Output {
    int status = -1;
    std::string text;  // standard output (and error, when asked for)
};

std::vector<char*> c_argv(const std::vector<std::string>& argv)
{
    std::vector<char*> v;
    for (const auto& a : argv) {
        v.push_back(const_cast<char*>(a.c_str()));
    }
    v.push_back(nullptr);
    return v;
}

int exit_status(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

// Runs a command to its end.
Output run(const std::vector<std::string>& argv, bool with_errors = true)
{
    int fds[2];
    if (pipe(fds) != 0) {
        return {};
    }
    std::vector<char*> args = c_argv(argv);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        const int quiet = open("/dev/null", O_RDWR);
        dup2(with_errors ? fds[1] : quiet, 2);
        dup2(quiet, 0);
        close(fds[0]);
        close(fds[1]);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(fds[1]);
    Output out;
    char buf[4096];
    for (;;) {
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n > 0) {
            out.text.append(buf, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    out.status = exit_status(status);
    return out;
}

// Starts a command in a process group of its own, so that stopping it
// stops whatever it started too.
pid_t spawn(const std::vector<std::string>& argv, const std::string& out, const std::string& err)
{
    std::vector<char*> args = c_argv(argv);
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int quiet = open("/dev/null", O_RDONLY);
        if (o < 0 || e < 0 || quiet < 0) {
            _exit(126);
        }
        dup2(o, 1);
        dup2(e, 2);
        dup2(quiet, 0);
        execvp(args[0], args.data());
        _exit(127);
    }
    if (pid > 0) {
        setpgid(pid, pid);
    }
    return pid;
}

// Waits for a process until `deadline`; -1 if it has not ended by then.
int wait_until(pid_t pid, Clock::time_point deadline)
{
    for (;;) {
        int status = 0;
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            return exit_status(status);
        }
        if (r < 0) {
            return -1;
        }
        if (Clock::now() >= deadline) {
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void stop_group(pid_t& pid)
{
    if (pid <= 0) {
        return;
    }
    kill(-pid, SIGTERM);
    if (wait_until(pid, Clock::now() + std::chrono::seconds(3)) < 0) {
        kill(-pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    kill(-pid, SIGKILL);  // the group's stragglers (echo children)
    pid = 0;
}

bool on_path(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "/usr/sbin:/usr/bin:/sbin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) {
            return true;
        }
    }
    return false;
}

// Why the tests cannot run here, or "" when nothing is known to stand in
// the way (making the namespace may still fail, for want of rights).
std::string missing_prerequisite()
{
    for (const char* tool : {"ip", "socat", "tshark", "ping", "bash"}) {
        if (!on_path(tool)) {
            return std::string(tool) + " is not installed";
        }
    }
    if (access("/dev/net/tun", R_OK | W_OK) != 0) {
        return std::string("/dev/net/tun is not usable: ") + std::strerror(errno);
    }
    return "";
}

// "73:65:6e" or "73656e" as text.
std::string from_hex(std::string hex)
{
    std::string digits;
    for (char c : hex) {
        if (c != ':') {
            digits.push_back(c);
        }
    }
    std::string text;
    for (size_t i = 0; i + 1 < digits.size(); i += 2) {
        text.push_back(static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    }
    return text;
}

size_t count_of(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) {
        ++n;
    }
    return n;
}

// The first time the console carried `line`, in virtual seconds; -1 if never.
double console_time(const std::vector<board_test::ConsoleByte>& log, const std::string& line)
{
    std::string text;
    for (const auto& b : log) {
        text.push_back(static_cast<char>(b.byte));
    }
    const size_t at = text.find(line);
    return at == std::string::npos ? -1.0 : static_cast<double>(log[at].t_ns) / 1e9;
}

// Presses of the PI11 button at virtual times, 100 ms each.
std::vector<std::string> presses(const std::vector<double>& at_s)
{
    std::vector<std::string> args;
    for (double t : at_s) {
        args.push_back("--press");
        args.push_back(std::to_string(t) + "s");
    }
    return args;
}

class LinuxPeer : public ::testing::Test {
protected:
    struct BoardRun {
        int exit_code = -1;
        std::string out;  // console bytes
        std::string err;
        std::vector<board_test::ConsoleByte> log;
    };
    // One captured frame's fields, in the order asked for.
    using Fields = std::vector<std::string>;

    void SetUp() override
    {
        const std::string missing = missing_prerequisite();
        if (!missing.empty()) {
            GTEST_SKIP() << "cannot join the board to Linux here: " << missing;
        }
        static int made = 0;
        const std::string id = std::to_string(getpid()) + "n" + std::to_string(++made);
        ns_ = "netreply-" + id;
        tap_ = "nr" + id;  // within the 15 characters of an interface name
        Output o = run({"ip", "netns", "add", ns_});
        if (o.status != 0) {
            GTEST_SKIP() << "cannot make a network namespace: " << o.text;
        }
        have_ns_ = true;
        o = in_ns({"ip", "tuntap", "add", "dev", tap_, "mode", "tap"});
        if (o.status != 0) {
            GTEST_SKIP() << "cannot make a TAP device: " << o.text;
        }
        for (const auto& cmd : std::vector<std::vector<std::string>>{
                 {"ip", "link", "set", "lo", "up"},
                 {"ip", "addr", "add", "192.168.1.206/24", "dev", tap_},
                 {"ip", "link", "set", tap_, "up"}}) {
            o = in_ns(cmd);
            ASSERT_EQ(0, o.status) << o.text;
        }
        // Keeps Linux's IPv6 announcements off the cable; where the kernel
        // has no IPv6 there are none to keep off.
        in_ns({"sysctl", "-qw", "net.ipv6.conf." + tap_ + ".disable_ipv6=1"});
        pcap_ = temp_path("netreply.pcap");
        log_ = temp_path("netreply.console");
    }

    void TearDown() override
    {
        stop_group(board_);
        stop_group(echo_);
        if (have_ns_) {
            // The device first, so that it is gone even while a straggler
            // keeps the namespace alive.
            in_ns({"ip", "link", "del", tap_});
            const Output o = run({"ip", "netns", "del", ns_});
            EXPECT_EQ(0, o.status) << "namespace " << ns_ << " left behind: " << o.text;
        }
    }

    Output in_ns(std::vector<std::string> cmd, bool with_errors = true)
    {
        cmd.insert(cmd.begin(), {"ip", "netns", "exec", ns_});
        return run(cmd, with_errors);
    }

    // The echo service: each datagram to port 7 goes back to its sender.
    void start_echo()
    {
        const std::string err = temp_path("socat.err");
        echo_ = spawn({"ip", "netns", "exec", ns_, "socat", "-T1", "UDP4-RECVFROM:7,fork", "PIPE"},
                      temp_path("socat.out"), err);
        ASSERT_GT(echo_, 0);
        for (int i = 0; i < 200; ++i) {
            if (in_ns({"cat", "/proc/net/udp"}).text.find(":0007 ") != std::string::npos) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        FAIL() << "the echo service did not start: " << slurp(err);
    }

    void start_board(double run_s, const std::vector<std::string>& extra)
    {
        run_s_ = run_s;
        out_ = temp_path("netreply.out");
        err_ = temp_path("netreply.err");
        std::vector<std::string> argv = {"ip",    "netns", "exec", ns_, std::string(SIM_BIN_DIR) + "/Netreply",
                                         "--tap", tap_,    "--for", std::to_string(run_s) + "s",
                                         "--pcap", pcap_,  "--console-log", log_};
        argv.insert(argv.end(), extra.begin(), extra.end());
        start_ = Clock::now();
        board_ = spawn(argv, out_, err_);
        ASSERT_GT(board_, 0);
    }

    // Sleeps until `s` seconds of wall time after the board started.
    void at(double s)
    {
        std::this_thread::sleep_until(start_ + std::chrono::microseconds(static_cast<int64_t>(s * 1e6)));
    }

    BoardRun finish_board()
    {
        BoardRun r;
        const auto limit = start_ + std::chrono::seconds(static_cast<int>(run_s_) + 20);
        r.exit_code = wait_until(board_, limit);
        if (r.exit_code < 0) {
            ADD_FAILURE() << "the board did not end its " << run_s_ << " s run in time";
            stop_group(board_);
        }
        // Virtual time never runs ahead of the wall clock: the run cannot
        // end sooner than it says (later, on a loaded machine, it may).
        const std::chrono::duration<double> took = Clock::now() - start_;
        EXPECT_GE(took.count(), run_s_) << "the run did not follow wall time";
        board_ = 0;
        r.out = slurp(out_);
        r.err = slurp(err_);
        r.log = read_console_log(log_);
        return r;
    }

    // The captured frames `filter` picks (IPv4, UDP and TCP checksums
    // verified), with the first occurrence of each field.
    std::vector<Fields> frames(const std::string& filter, const std::vector<std::string>& fields)
    {
        std::vector<std::string> argv = {"tshark", "-r", pcap_, "-o", "ip.check_checksum:TRUE",
                                         "-o", "udp.check_checksum:TRUE", "-o", "tcp.check_checksum:TRUE",
                                         "-Y", filter, "-T", "fields", "-E", "separator=|", "-E", "occurrence=f"};
        for (const auto& f : fields) {
            argv.push_back("-e");
            argv.push_back(f);
        }
        const Output o = run(argv, false);
        EXPECT_EQ(0, o.status) << "tshark could not read " << pcap_;
        std::vector<Fields> rows;
        std::stringstream lines(o.text);
        std::string line;
        while (std::getline(lines, line)) {
            Fields row;
            std::stringstream cells(line);
            std::string cell;
            while (std::getline(cells, cell, '|')) {
                row.push_back(cell);
            }
            row.resize(fields.size());
            rows.push_back(row);
        }
        return rows;
    }

    // The board's datagrams to the echo service: time, source port, TTL,
    // IPv4 and UDP checksum status, text.
    struct Datagram {
        double t;
        std::string port, ttl, ip_check, udp_check, text;
    };
    std::vector<Datagram> datagrams()
    {
        std::vector<Datagram> v;
        for (const Fields& f : frames("ip.src==" + kBoardIp + " && ip.dst==192.168.1.206 && udp.dstport==7",
                                      {"frame.time_epoch", "udp.srcport", "ip.ttl", "ip.checksum.status",
                                       "udp.checksum.status", "udp.payload"})) {
            v.push_back({std::stod(f[0]), f[1], f[2], f[3], f[4], from_hex(f[5])});
        }
        return v;
    }

    // Virtual time from each echo request to the board to its reply, by
    // sequence number.
    std::vector<double> ping_latencies()
    {
        std::map<std::string, double> asked;
        std::vector<double> v;
        for (const Fields& f : frames("(icmp.type==8 && ip.dst==" + kBoardIp + ") || (icmp.type==0 && ip.src==" +
                                          kBoardIp + ")",
                                      {"frame.time_epoch", "icmp.type", "icmp.seq"})) {
            if (f[1] == "8") {
                asked[f[2]] = std::stod(f[0]);
            } else if (asked.count(f[2]) != 0) {
                v.push_back(std::stod(f[0]) - asked[f[2]]);
            }
        }
        return v;
    }

    std::string ns_, tap_, pcap_, log_, out_, err_;
    bool have_ns_ = false;
    pid_t board_ = 0, echo_ = 0;
    Clock::time_point start_;
    double run_s_ = 0;
};

// Wireshark's checksum status: verified and right.
const std::string kGood = "1";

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
