// The pieces of the tests that join Netreply on the virtual board to
// Linux's own network stack (--tap): a network namespace and TAP device per
// test with the echo host's address 192.168.1.206/24, the echo service on
// port 7 (socat), the image run inside it, and ways to read what happened
// (console log, capture). Every frame stays in that namespace, and the
// namespace goes when the test ends, passed or failed. Where the namespace,
// the TAP device or a tool is not to be had, the tests are skipped with
// the reason.
#pragma once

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
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sim_run.h"

namespace linux_peer {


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

inline std::vector<char*> c_argv(const std::vector<std::string>& argv)
{
    std::vector<char*> v;
    for (const auto& a : argv) {
        v.push_back(const_cast<char*>(a.c_str()));
    }
    v.push_back(nullptr);
    return v;
}

inline int exit_status(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

// Runs a command to its end.
inline Output run(const std::vector<std::string>& argv, bool with_errors = true)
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
inline pid_t spawn(const std::vector<std::string>& argv, const std::string& out, const std::string& err)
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
inline int wait_until(pid_t pid, Clock::time_point deadline)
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

inline void stop_group(pid_t& pid)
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

inline bool on_path(const std::string& name)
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
inline std::string missing_prerequisite()
{
    for (const char* tool : {"ip", "nsenter", "socat", "tshark", "ping", "bash"}) {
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
inline std::string from_hex(std::string hex)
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

inline size_t count_of(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) {
        ++n;
    }
    return n;
}

// The first time the console carried `line`, in virtual seconds; -1 if never.
inline double console_time(const std::vector<board_test::ConsoleByte>& log, const std::string& line)
{
    std::string text;
    for (const auto& b : log) {
        text.push_back(static_cast<char>(b.byte));
    }
    const size_t at = text.find(line);
    return at == std::string::npos ? -1.0 : static_cast<double>(log[at].t_ns) / 1e9;
}

// Presses of the PI11 button at virtual times, 100 ms each.
inline std::vector<std::string> presses(const std::vector<double>& at_s)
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

    // `cmd` run in the namespace. nsenter joins its network only, where
    // "ip netns exec" also remounts /sys in a mount namespace of its own, which
    // fails wherever / is not a mount point (a chroot).
    std::vector<std::string> ns_command(std::vector<std::string> cmd) const
    {
        cmd.insert(cmd.begin(), {"nsenter", "--net=/run/netns/" + ns_});
        return cmd;
    }

    Output in_ns(const std::vector<std::string>& cmd, bool with_errors = true)
    {
        return run(ns_command(cmd), with_errors);
    }

    // The echo service: each datagram to port 7 goes back to its sender.
    void start_echo()
    {
        const std::string err = temp_path("socat.err");
        echo_ = spawn(ns_command({"socat", "-T1", "UDP4-RECVFROM:7,fork", "PIPE"}),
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

    // The image in the namespace for `run_s` seconds; without `capture` no
    // capture file is written (a long flood would fill the disk).
    void start_board(double run_s, const std::vector<std::string>& extra, bool capture = true)
    {
        run_s_ = run_s;
        out_ = temp_path("netreply.out");
        err_ = temp_path("netreply.err");
        std::vector<std::string> argv = ns_command({std::string(SIM_BIN_DIR) + "/Netreply", "--tap", tap_, "--for",
                                                    std::to_string(run_s) + "s", "--console-log", log_});
        if (capture) {
            argv.insert(argv.end(), {"--pcap", pcap_});
        }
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
        read_outputs(r);
        return r;
    }

    // Ends the run now, as Ctrl-C does (outputs flushed, status 130).
    BoardRun stop_board()
    {
        BoardRun r;
        kill(-board_, SIGTERM);
        r.exit_code = wait_until(board_, Clock::now() + std::chrono::seconds(10));
        if (r.exit_code < 0) {
            ADD_FAILURE() << "the board did not stop";
            stop_group(board_);
        }
        read_outputs(r);
        return r;
    }

    // What the ended run left: console bytes, errors, the console log.
    void read_outputs(BoardRun& r)
    {
        board_ = 0;
        r.out = slurp(out_);
        r.err = slurp(err_);
        r.log = read_console_log(log_);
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

}  // namespace linux_peer
