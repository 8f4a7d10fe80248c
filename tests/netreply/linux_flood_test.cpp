// Floods from Linux over the TAP device (linux_peer.h) while the PI11
// button is pressed: datagrams from the echo service's address and port
// 192.168.1.206:7 to the board's 49153 (each one a reply the board counts),
// datagrams from other ports (each refused with an ICMP port unreachable),
// and a ping flood. The image must keep answering and serve every press:
// its "udp send" line, its datagram on the wire, numbered by the count of
// echoes so far.
//
// The datagrams are sent from a raw socket in the namespace, faster than
// the link carries them, so the service's own socket (socat on port 7)
// still gets the board's datagrams and echoes them; the same process reads
// the board's datagrams and ICMP messages as they arrive. The floods last
// NETREPLY_FLOOD_S seconds (default 3); for long runs by hand:
//   NETREPLY_FLOOD_S=60 build/sim/tests/netreply/netreply_linux_flood_test
// Each test prints a "[ flood ]" line with its figures.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>

#include "linux_peer.h"

namespace {

using namespace linux_peer;

constexpr uint16_t kEchoPort = 7;
constexpr uint16_t kBoardPort = 49153;
constexpr double kFloodStart = 2.5;  // s after the board starts: its link is up at 2 s
// Datagrams a second: more than the link carries (148,800 of the smallest
// frames), so the TAP device's queue stays full, without spending a whole
// core on frames Linux drops anyway.
constexpr double kFloodRate = 200000;

double flood_seconds()
{
    const char* v = std::getenv("NETREPLY_FLOOD_S");
    const double s = v != nullptr ? std::atof(v) : 0.0;
    return s > 0 ? s : 3.0;
}

enum class Flood { kFromTheService, kFromOtherPorts, kPing };

struct FloodCase {
    const char* name;
    Flood flood;
};
void PrintTo(const FloodCase& c, std::ostream* os) { *os << c.name; }

// What the process in the namespace sent and saw.
struct Seen {
    long sent = 0;          // datagrams the socket took
    long refused = 0;       // sends the socket refused
    long unreachable = 0;   // ICMP port unreachable from the board for port 49153
    double flood_s = 0;     // how long the flood went on
    std::vector<std::string> datagrams;  // the board's datagrams to the service, in order
};

// The checksum field's value for `n` bytes, their sum started at `acc`.
uint16_t sum16(const uint8_t* p, size_t n, uint32_t acc)
{
    for (size_t i = 0; i + 1 < n; i += 2) {
        acc += static_cast<uint32_t>(p[i] << 8 | p[i + 1]);
    }
    if (n & 1) {
        acc += static_cast<uint32_t>(p[n - 1] << 8);
    }
    while (acc >> 16) {
        acc = (acc & 0xFFFF) + (acc >> 16);
    }
    return static_cast<uint16_t>(~acc);
}

// Runs in a child process joined to the namespace `ns`: floods (unless
// `flood` is kPing) for at least `flood_s` seconds and until the board has
// sent `served` datagrams (the presses during the flood; the board falls
// behind the wall clock while it is flooded, and its presses come in its
// own time), at most `cap_s` seconds; then reads what the board sends until
// `stop` can be read, and writes what it saw to `fd` as lines of text.
[[noreturn]] void flood_and_listen(const std::string& ns, Flood flood, double flood_s, size_t served, double cap_s,
                                   int stop, int fd)
{
    const int nsfd = open(("/run/netns/" + ns).c_str(), O_RDONLY);
    if (nsfd < 0 || setns(nsfd, CLONE_NEWNET) != 0) {
        _exit(3);
    }
    const int udp = socket(AF_INET, SOCK_RAW, IPPROTO_UDP);  // sends datagrams, sees every one that comes in
    const int icmp = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
    if (udp < 0 || icmp < 0) {
        _exit(4);
    }
    sockaddr_in board{};
    board.sin_family = AF_INET;
    inet_pton(AF_INET, "192.168.1.110", &board.sin_addr);
    const uint8_t src[4] = {192, 168, 1, 206}, dst[4] = {192, 168, 1, 110};

    Seen seen;
    uint8_t buf[2048];
    auto listen = [&] {
        for (ssize_t n; (n = recv(udp, buf, sizeof buf, MSG_DONTWAIT)) > 0;) {
            const size_t ihl = (buf[0] & 0xFu) * 4u;
            if (static_cast<size_t>(n) >= ihl + 8 && std::equal(dst, dst + 4, buf + 12) &&
                (buf[ihl] << 8 | buf[ihl + 1]) == kBoardPort && (buf[ihl + 2] << 8 | buf[ihl + 3]) == kEchoPort) {
                seen.datagrams.emplace_back(reinterpret_cast<char*>(buf + ihl + 8), static_cast<size_t>(n) - ihl - 8);
            }
        }
        for (ssize_t n; (n = recv(icmp, buf, sizeof buf, MSG_DONTWAIT)) > 0;) {
            // Port unreachable quoting a datagram to the board's port.
            const size_t ihl = (buf[0] & 0xFu) * 4u;
            const size_t quoted = ihl + 8;
            if (static_cast<size_t>(n) >= quoted + 28 && buf[ihl] == 3 && buf[ihl + 1] == 3) {
                const size_t qihl = (buf[quoted] & 0xFu) * 4u;
                if (static_cast<size_t>(n) >= quoted + qihl + 4 &&
                    (buf[quoted + qihl + 2] << 8 | buf[quoted + qihl + 3]) == kBoardPort) {
                    ++seen.unreachable;
                }
            }
        }
    };

    const auto start = Clock::now();
    auto flooding = [&] {
        const double s = std::chrono::duration<double>(Clock::now() - start).count();
        return flood != Flood::kPing && s < cap_s && (s < flood_s || seen.datagrams.size() < served);
    };
    uint8_t d[8 + 32];
    for (long i = 0;; ++i) {
        if (!flooding()) {
            if (seen.flood_s == 0) {
                seen.flood_s = std::chrono::duration<double>(Clock::now() - start).count();
                if (write(fd, "over\n", 5) != 5) {
                    _exit(5);
                }
            }
            listen();
            pollfd p = {stop, POLLIN, 0};
            if (poll(&p, 1, 1) > 0) {
                break;
            }
            continue;
        }
        if (seen.sent + seen.refused > kFloodRate * std::chrono::duration<double>(Clock::now() - start).count()) {
            listen();
            std::this_thread::sleep_for(std::chrono::microseconds(100));
            continue;
        }
        const uint16_t sport = flood == Flood::kFromTheService ? kEchoPort : static_cast<uint16_t>(1024 + i % 60000);
        const int text = std::snprintf(reinterpret_cast<char*>(d + 8), sizeof d - 8, "flood %ld", i);
        const size_t len = 8 + static_cast<size_t>(text);
        d[0] = static_cast<uint8_t>(sport >> 8);
        d[1] = static_cast<uint8_t>(sport);
        d[2] = static_cast<uint8_t>(kBoardPort >> 8);
        d[3] = static_cast<uint8_t>(kBoardPort & 0xFF);
        d[4] = 0;
        d[5] = static_cast<uint8_t>(len);
        d[6] = d[7] = 0;
        uint8_t pseudo[12] = {};
        std::copy(src, src + 4, pseudo);
        std::copy(dst, dst + 4, pseudo + 4);
        pseudo[9] = IPPROTO_UDP;
        pseudo[11] = static_cast<uint8_t>(len);
        uint32_t acc = 0;
        for (int k = 0; k < 12; k += 2) {
            acc += static_cast<uint32_t>(pseudo[k] << 8 | pseudo[k + 1]);
        }
        uint16_t c = sum16(d, len, acc);
        if (c == 0) {
            c = 0xFFFF;
        }
        d[6] = static_cast<uint8_t>(c >> 8);
        d[7] = static_cast<uint8_t>(c);
        if (sendto(udp, d, len, 0, reinterpret_cast<const sockaddr*>(&board), sizeof board) ==
            static_cast<ssize_t>(len)) {
            ++seen.sent;
        } else {
            ++seen.refused;
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        if ((i & 63) == 0) {
            listen();
        }
    }
    listen();
    std::string report = "sent " + std::to_string(seen.sent) + "\nrefused " + std::to_string(seen.refused) +
                         "\nunreachable " + std::to_string(seen.unreachable) + "\nflood_s " +
                         std::to_string(seen.flood_s) + "\n";
    for (const auto& t : seen.datagrams) {
        report += "datagram " + t + "\n";
    }
    for (size_t at = 0; at < report.size();) {
        const ssize_t n = write(fd, report.data() + at, report.size() - at);
        if (n <= 0) {
            _exit(5);
        }
        at += static_cast<size_t>(n);
    }
    _exit(0);
}

class LinuxFlood : public LinuxPeer, public ::testing::WithParamInterface<FloodCase> {
protected:
    // A counter of the TAP device in the namespace (tx: towards the board),
    // from /proc/net/dev, which shows the reader's own network namespace
    // (/sys/class/net shows the one /sys was mounted in).
    long tap_counter(const std::string& name)
    {
        // The transmit columns follow the eight receive ones.
        const std::vector<std::string> columns = {"tx_bytes", "tx_packets", "tx_errs", "tx_dropped"};
        const auto column = std::find(columns.begin(), columns.end(), name);
        const Output o = in_ns({"cat", "/proc/net/dev"});
        std::istringstream lines(o.text);
        for (std::string line; o.status == 0 && column != columns.end() && std::getline(lines, line);) {
            std::istringstream fields(line);
            std::string device;
            fields >> device;
            if (device == tap_ + ":") {
                std::vector<long> values;
                for (long v; fields >> v;) {
                    values.push_back(v);
                }
                const size_t at = 8 + static_cast<size_t>(column - columns.begin());
                return at < values.size() ? values[at] : -1;
            }
        }
        return -1;
    }

    // Starts the flood (or only the listening) in a child in the
    // namespace at `from_s`; collect() stops it and reads its report.
    void start_flood(Flood flood, double from_s, double flood_s, size_t served)
    {
        int report[2], stop[2];
        ASSERT_EQ(0, pipe(report));
        ASSERT_EQ(0, pipe(stop));
        at(from_s);
        child_ = fork();
        if (child_ == 0) {
            close(report[0]);
            close(stop[1]);
            flood_and_listen(ns_, flood, flood_s, served, 6 * flood_s + 30, stop[0], report[1]);
        }
        close(report[1]);
        close(stop[0]);
        report_fd_ = report[0];
        stop_fd_ = stop[1];
        ASSERT_GT(child_, 0);
    }

    // Waits until the flood is over (its first report line).
    void wait_for_the_flood()
    {
        std::string line;
        char ch;
        while (line != "over\n") {
            const ssize_t n = read(report_fd_, &ch, 1);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                ADD_FAILURE() << "the flood ended without a word";
                return;
            }
            line.push_back(ch);
        }
    }

    Seen collect()
    {
        if (write(stop_fd_, "x", 1) != 1) {
            ADD_FAILURE() << "cannot stop the flood";
        }
        close(stop_fd_);
        std::string text;
        char buf[4096];
        for (ssize_t n; (n = read(report_fd_, buf, sizeof buf)) != 0;) {
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                break;
            }
            text.append(buf, static_cast<size_t>(n));
        }
        close(report_fd_);
        int status = 0;
        waitpid(child_, &status, 0);
        child_ = 0;
        EXPECT_EQ(0, exit_status(status)) << "the flood could not join the namespace or open its sockets";
        Seen seen;
        std::stringstream lines(text);
        std::string line;
        while (std::getline(lines, line)) {
            if (line.rfind("sent ", 0) == 0) {
                seen.sent = std::atol(line.c_str() + 5);
            } else if (line.rfind("refused ", 0) == 0) {
                seen.refused = std::atol(line.c_str() + 8);
            } else if (line.rfind("unreachable ", 0) == 0) {
                seen.unreachable = std::atol(line.c_str() + 12);
            } else if (line.rfind("flood_s ", 0) == 0) {
                seen.flood_s = std::atof(line.c_str() + 8);
            } else if (line.rfind("datagram ", 0) == 0) {
                seen.datagrams.push_back(line.substr(9));
            }
        }
        return seen;
    }

    void TearDown() override
    {
        if (child_ > 0) {
            kill(child_, SIGKILL);
            waitpid(child_, nullptr, 0);
        }
        LinuxPeer::TearDown();
    }

    pid_t child_ = 0;
    int report_fd_ = -1, stop_fd_ = -1;
};

TEST_P(LinuxFlood, ImageKeepsAnsweringAndServesEveryPress)
{
    const FloodCase& c = GetParam();
    const double span = flood_seconds();
    // Presses every half second of a short flood, every two of a long one,
    // and one after it, whose datagram carries the count of all echoes.
    // The flood goes on until the presses meant for it have been served:
    // flooded, the board falls behind the wall clock, and presses come in
    // its own time. Once the flood is over it catches up at once, so the
    // run is long and ends when the test has seen the rest.
    const double every = span <= 10 ? 0.5 : 2.0;
    std::vector<double> at_s;
    for (double t = kFloodStart + every / 2; t < kFloodStart + span; t += every) {
        at_s.push_back(t);
    }
    const double last_press = kFloodStart + span + 0.5;
    at_s.push_back(last_press);

    ASSERT_NO_FATAL_FAILURE(start_echo());
    ASSERT_NO_FATAL_FAILURE(start_board(10 * span + 100, presses(at_s), false));
    const long tx_before = tap_counter("tx_packets"), dropped_before = tap_counter("tx_dropped");
    ASSERT_NO_FATAL_FAILURE(start_flood(c.flood, kFloodStart, span, at_s.size() - 1));
    // A ping beside the datagram floods (what gets through the TAP
    // device's full queue is answered), or the flood itself; and a few once
    // the flood is over.
    const Output ping = c.flood == Flood::kPing
                            ? in_ns({"ping", "-f", "-w", std::to_string(static_cast<int>(span)), kBoardIp})
                            : in_ns({"ping", "-i", "0.2", "-w", std::to_string(static_cast<int>(span)), kBoardIp});
    wait_for_the_flood();
    // What the device still holds of the flood drains first (a full queue
    // would drop the next ping before the board saw it).
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const Output after = in_ns({"ping", "-c", "3", "-i", "0.2", "-W", "1", kBoardIp});
    at(std::max(last_press + 0.5, std::chrono::duration<double>(Clock::now() - start_).count() + 0.5));
    const BoardRun r = stop_board();
    const double took = std::chrono::duration<double>(Clock::now() - start_).count();
    const Seen seen = collect();
    const long to_board = tap_counter("tx_packets") - tx_before;
    const long dropped = tap_counter("tx_dropped") - dropped_before;
    ASSERT_EQ(130, r.exit_code) << "not stopped as asked: " << r.err;

    unsigned long pings = 0, answered = 0;
    const size_t stats = ping.text.find(" packets transmitted, ");
    ASSERT_NE(std::string::npos, stats) << ping.text;
    std::sscanf(ping.text.c_str() + ping.text.rfind('\n', stats) + 1, "%lu packets transmitted, %lu received", &pings,
                &answered);

    // The datagrams' numbers: the echoes counted when each was built.
    std::vector<long> numbers;
    for (const auto& text : seen.datagrams) {
        long n = -1;
        EXPECT_EQ(1, std::sscanf(text.c_str(), "sending udp client message %ld", &n)) << text;
        numbers.push_back(n);
    }
    // Each earlier press's echo counts too, when it got through the flood.
    const long presses_before = static_cast<long>(at_s.size()) - 1;
    const long counted = numbers.empty() ? 0 : numbers.back() - presses_before;
    std::printf("[ flood ] %s: %.1f s of flood (run of %.1f s): sent %ld (refused %ld), "
                "TAP to the board %ld (dropped at the TAP %ld), counted %ld, port unreachable %ld, "
                "ping %lu/%lu answered meanwhile, presses %zu served %zu, last \"%s\"\n",
                c.name, c.flood == Flood::kPing ? span : seen.flood_s, took, seen.sent, seen.refused, to_board,
                dropped, counted, seen.unreachable, answered, pings, at_s.size(), seen.datagrams.size(),
                seen.datagrams.empty() ? "" : seen.datagrams.back().c_str());

    // Every press: its line, its datagram, numbered by the echoes counted.
    std::string lines = kBanner;
    for (size_t i = 0; i < at_s.size(); ++i) {
        lines += kUdpSend;
    }
    EXPECT_EQ(lines, r.out);
    EXPECT_EQ(at_s.size(), seen.datagrams.size()) << "presses without their datagram";
    EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end())) << "the count went back";
    EXPECT_NE(std::string::npos, after.text.find("3 received")) << "pings after the flood\n" << after.text;
    switch (c.flood) {
    case Flood::kFromTheService:
        EXPECT_GT(seen.sent, 100);
        EXPECT_GT(counted, 0) << "no datagram of the flood was counted";
        EXPECT_LE(counted, seen.sent);
        break;
    case Flood::kFromOtherPorts:
        EXPECT_GT(seen.sent, 100);
        EXPECT_GT(seen.unreachable, 0);
        EXPECT_LE(seen.unreachable, seen.sent);
        EXPECT_LE(counted, 0) << "datagrams from other ports were counted";
        break;
    case Flood::kPing:
        EXPECT_GT(pings, 100u) << ping.text;
        EXPECT_LE(pings - answered, pings / 100 + 1) << "requests went unanswered\n" << ping.text;
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(Netreply, LinuxFlood,
                         ::testing::Values(FloodCase{"UdpFromTheService", Flood::kFromTheService},
                                           FloodCase{"UdpFromOtherPorts", Flood::kFromOtherPorts},
                                           FloodCase{"Ping", Flood::kPing}),
                         [](const ::testing::TestParamInfo<FloodCase>& info) { return std::string(info.param.name); });

}  // namespace
