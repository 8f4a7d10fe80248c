// The far end of the board's Ethernet cable as a TAP device of the host
// (--tap IFNAME): whatever Linux's network stack does on that interface is
// what the board's MAC sees, and the other way round.
//
// A frame crosses whole: the board's go to the TAP device without their FCS
// (a frame with a wrong FCS, or a runt, is dropped as a host's network card
// would); the host's are padded to the minimum and given their FCS before
// they go on the cable, as its network card would.
//
// The host does not wait for virtual time, so while the device is attached
// virtual time follows wall time: it never runs ahead of the host's
// monotonic clock (counted from the first boot's start, the offset kept
// across resets), and an idle span lasts as long as it says. Busy
// computation may fall behind the wall clock; it then runs as fast as it
// can. A frame from the host comes onto the cable at the virtual time it
// was seen: while the board waits, the wall clock's time; when it lags,
// the current virtual time. The host's frames are taken as the cable has
// room for them, one after the other like a network card's: a host
// sending faster than the link carries finds the device's queue full, and
// Linux drops the rest.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/eth_wire.h"
#include "sim/scheduler.h"

namespace sim {

class Board;

class TapPeer : public EthPeer, private Pacer {
public:
    // Attaches to the host's TAP device `ifname`, made if there is none
    // and the process may make one; null with the reason when it cannot.
    static std::unique_ptr<TapPeer> open(Board& board, const std::string& ifname, std::string& error);
    ~TapPeer() override;
    TapPeer(const TapPeer&) = delete;
    TapPeer& operator=(const TapPeer&) = delete;

    // Plugged in, the board's clock follows wall time; unplugged, it is free.
    void plugged(EthWire* wire) override;
    void frame_from_board(const EthBytes& frame, Time now) override;

    struct Counts {
        uint64_t to_host = 0;     // board frames written to the device
        uint64_t from_host = 0;   // host frames put on the cable
        uint64_t bad_fcs = 0;     // board frames dropped: runt or wrong FCS
        uint64_t not_taken = 0;   // board frames the device refused (interface down)
    };
    const Counts& counts() const { return counts_; }

private:
    TapPeer(Board& board, int fd, std::string ifname);
    bool hold(Time to) override;
    // Virtual time the host's monotonic clock stands at.
    Time wall_now() const;
    // Puts the frames the host has waiting on the cable at `at`, as many
    // as the line has room for; false when it put none.
    bool take_frames(Time at);
    // The line takes another of the host's frames.
    bool line_has_room() const;
    // Sleeps up to `span` of wall time or, when `frames_wake`, until the
    // host has a frame; false when a signal cut it short (Ctrl-C: let the
    // run stop).
    bool wait_for_host(Time span, bool frames_wake);
    void lost_device(const char* what, int error);

    Board& board_;
    int fd_;
    std::string ifname_;
    uint64_t origin_ns_;      // monotonic clock at virtual time 0
    Time wall_seen_ = 0;      // the wall clock's time when last looked at
    uint32_t holds_since_look_ = 0;
    bool gone_ = false;       // the device went away: only the clock is followed
    bool told_refused_ = false;
    std::vector<uint8_t> buffer_;
    Counts counts_;
};

}  // namespace sim
