#include "sim/eth_tap.h"

#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "sim/board.h"
#include "sim/idle_spin.h"

namespace sim {

SIM_OPTION("tap", "IFNAME",
           "join the Ethernet cable to the host's TAP device IFNAME (made if absent) instead of the "
           "built-in host; the run then follows wall time");

namespace {

// While the board computes and lags the wall clock, the host's frames are
// looked for every so many clock moves (each about a register access).
constexpr uint32_t kHoldsBetweenLooks = 256;
// Frames taken from the host at one look; the rest wait for the next.
constexpr int kFramesPerLook = 64;
// The host's frames on the cable or about to go: a network card sends one
// after the other and takes the next when there is room, so a host sending
// faster than the link carries finds the device's queue full, and Linux
// drops what does not fit (the device's tx_dropped), as it would at a real
// card. Unbounded, the frames read would pile up on the cable, and a
// flooded board would fall ever further behind the wall clock.
constexpr size_t kHostFramesUnderWay = 2;
// The longest single sleep, so that a gone device or a signal is noticed.
constexpr Time kLongestSleep = 100 * kMs;

uint64_t monotonic_ns()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}
}  // namespace

std::unique_ptr<TapPeer> TapPeer::open(Board& board, const std::string& ifname, std::string& error)
{
    const bool existed = if_nametoindex(ifname.c_str()) != 0;
    const int fd = ::open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = std::string("cannot open /dev/net/tun: ") + std::strerror(errno);
        return nullptr;
    }
    ifreq ifr{};
    ifr.ifr_flags = IFF_TAP | IFF_NO_PI;
    std::strncpy(ifr.ifr_name, ifname.c_str(), IFNAMSIZ - 1);
    if (ioctl(fd, TUNSETIFF, &ifr) < 0) {
        const int e = errno;
        error = "cannot attach to TAP device '" + ifname + "': " + std::strerror(e);
        if (e == EINVAL) {
            error += " (is it a TUN device, or of another queue kind?)";
        } else if (e == EBUSY) {
            error += " (another program has it open)";
        } else if (e == EPERM) {
            error += " (making or using it needs CAP_NET_ADMIN)";
        }
        ::close(fd);
        return nullptr;
    }
    if (!existed) {
        std::fprintf(stderr,
                     "sim: --tap: made TAP device %s; it is down, has no address and goes away with each "
                     "boot (make it beforehand with 'ip tuntap add dev %s mode tap')\n",
                     ifname.c_str(), ifname.c_str());
    }
    return std::unique_ptr<TapPeer>(new TapPeer(board, fd, ifname));
}

TapPeer::TapPeer(Board& board, int fd, std::string ifname)
    : board_(board), fd_(fd), ifname_(std::move(ifname)), buffer_(65536)
{
    // Virtual time 0 is the wall time the first boot started; later boots
    // keep it, so a reset does not restart the count.
    Persistent& p = board.persistent();
    if (p.wall_origin_ns == 0) {
        p.wall_origin_ns = monotonic_ns() - board.now() / kNs;
    }
    origin_ns_ = p.wall_origin_ns;
}

TapPeer::~TapPeer()
{
    if (board_.sched().pacer() == this) {
        board_.sched().set_pacer(nullptr);
    }
    ::close(fd_);
}

void TapPeer::plugged(EthWire* wire)
{
    EthPeer::plugged(wire);
    if (wire != nullptr) {
        board_.sched().set_pacer(this);
    } else if (board_.sched().pacer() == this) {
        board_.sched().set_pacer(nullptr);
    }
}

Time TapPeer::wall_now() const
{
    const uint64_t ns = monotonic_ns();
    return ns > origin_ns_ ? (ns - origin_ns_) * kNs : 0;
}

void TapPeer::frame_from_board(const EthBytes& frame, Time)
{
    if (frame.size() < net::kMinFrame || !net::fcs_ok(frame)) {
        ++counts_.bad_fcs;
        return;
    }
    if (gone_) {
        return;
    }
    if (::write(fd_, frame.data(), frame.size() - net::kFcsLen) < 0) {
        ++counts_.not_taken;
        if (errno == EBADFD || errno == ENODEV) {
            lost_device("write", errno);
        } else if (!told_refused_) {
            told_refused_ = true;
            std::fprintf(stderr, "sim: --tap: %s refuses the board's frames (%s); is it up?\n", ifname_.c_str(),
                         std::strerror(errno));
        }
        return;
    }
    ++counts_.to_host;
}

// The clock may move on to `to` once the wall clock has reached it. Until
// then the board waits for it, and a frame from the host ends the wait at
// the wall clock's time.
bool TapPeer::hold(Time to)
{
    if (to <= wall_seen_ && ++holds_since_look_ < kHoldsBetweenLooks) {
        return false;  // behind the wall clock: nothing to wait for, no look due yet
    }
    holds_since_look_ = 0;
    Scheduler& s = board_.sched();
    for (;;) {
        wall_seen_ = wall_now();
        const bool ahead = to > wall_seen_;
        if (take_frames(ahead ? std::max(wall_seen_, s.now()) : s.now())) {
            return true;
        }
        // With the line full, what the host has waiting stays in the device
        // until a frame has arrived, which is an event at or before `to`.
        if (!ahead || !wait_for_host(to - wall_seen_, line_has_room())) {
            return false;
        }
    }
}

bool TapPeer::line_has_room() const
{
    return wire_ == nullptr || wire_->from_peer_under_way() < kHostFramesUnderWay;
}

bool TapPeer::take_frames(Time at)
{
    if (gone_) {
        return false;
    }
    int taken = 0;
    while (taken < kFramesPerLook && line_has_room()) {
        const ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
        if (n < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                lost_device("read", errno);
            }
            break;
        }
        if (n < 14) {
            continue;  // not even an Ethernet header: nothing a network card would send
        }
        if (taken++ == 0 && at > board_.now()) {
            board_.sched().set_now(at);
        }
        EthBytes frame(buffer_.begin(), buffer_.begin() + n);
        if (frame.size() < net::kMinFrameNoFcs) {
            frame.resize(net::kMinFrameNoFcs, 0);
        }
        net::append_fcs(frame);
        ++counts_.from_host;
        if (wire_ != nullptr) {
            wire_->from_peer(std::move(frame), board_.now());
        }
    }
    return taken > 0;
}

bool TapPeer::wait_for_host(Time span, bool frames_wake)
{
    const Time sleep = std::min(span, kLongestSleep);
    const uint64_t ns = (sleep + kNs - 1) / kNs;
    timespec timeout{static_cast<time_t>(ns / 1000000000u), static_cast<long>(ns % 1000000000u)};
    pollfd p{fd_, POLLIN, 0};
    const bool watch = !gone_ && frames_wake;
    // Ctrl-C ends the wait; the looks for idle loops stay out of it, as the
    // thread waits here in the kernel, not in a loop of the image.
    sigset_t during;
    pthread_sigmask(SIG_BLOCK, nullptr, &during);
    sigaddset(&during, idle_look_signal());
    const int r = ppoll(watch ? &p : nullptr, watch ? 1 : 0, &timeout, &during);
    if (r < 0) {
        return errno != EINTR;
    }
    if (r > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
        lost_device("poll", EIO);
    }
    return true;
}

void TapPeer::lost_device(const char* what, int error)
{
    if (!gone_) {
        gone_ = true;
        std::fprintf(stderr, "sim: --tap: %s on %s failed (%s): the cable's far end is gone\n", what,
                     ifname_.c_str(), std::strerror(error));
    }
}

}  // namespace sim
