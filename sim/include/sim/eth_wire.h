// The Ethernet cable between the board's MAC (through its PHY) and whatever
// sits at the other end: one peer at a time.
//
// Frames cross it whole, one event per frame, as the bits on the cable
// carry them: destination address to frame check sequence (FCS) included,
// without preamble and start delimiter. Keeping the FCS lets each end check
// it as real hardware does (a peer can send a corrupted frame, the MAC can be
// told not to append one). The capture file (--pcap) holds the frames
// without their FCS, which is what LINKTYPE_ETHERNET readers expect.
//
// Each direction is a line of its own (full duplex): a frame starts once the
// previous one in that direction and the inter-packet gap are over, and it
// reaches the far end when its last bit has, at the link's speed. The board
// side times its own frames (the MAC knows when it sends); the peer side is
// timed here. Nothing crosses while the PHY has no link, and a MAC set to a
// speed other than the link's garbles everything both ways.
//
// Peers: a test's (EthTestPeer, below), the built-in network host
// (eth_peer.h), and a TAP device of the host (eth_tap.h); make_network_peer()
// in eth_peer.cpp is the one place that chooses the peer from the options.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "sim/outputs.h"
#include "sim/scheduler.h"

namespace sim {

class Board;

using EthBytes = std::vector<uint8_t>;

// Frame arithmetic both ends of the wire need.
namespace net {

constexpr size_t kFcsLen = 4;
constexpr size_t kMinFrame = 64;        // with FCS
constexpr size_t kMinFrameNoFcs = 60;
constexpr uint32_t kPreambleBytes = 8;  // preamble and start delimiter
constexpr uint32_t kGapBits = 96;       // inter-packet gap

// CRC-32 as the FCS uses it (reflected, polynomial 0x04C11DB7, inverted).
uint32_t crc32(const uint8_t* data, size_t size);
// Appends the FCS, least significant byte first as it goes on the wire.
void append_fcs(EthBytes& frame);
// True when the last four bytes are the right FCS for the rest.
bool fcs_ok(const EthBytes& frame);

// One's-complement sum of 16-bit big-endian words (an odd last byte is
// padded with zero), added to `acc`, not folded.
uint32_t ones_sum(const uint8_t* data, size_t size, uint32_t acc = 0);
// Folds a sum to 16 bits and complements it: the checksum field's value.
uint16_t checksum_of(uint32_t sum);

inline uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline void put16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

// Time a frame of `bytes` (FCS included) takes on the cable at `mbps`,
// preamble included, gap not.
inline Time frame_time(size_t bytes, unsigned mbps)
{
    return (kPreambleBytes + bytes) * 8 * (1000000 / mbps) * kPs;
}
inline Time gap_time(unsigned mbps) { return kGapBits * (1000000 / mbps) * kPs; }

}  // namespace net

class EthWire;

// What sits at the far end of the cable.
class EthPeer {
public:
    virtual ~EthPeer() = default;
    // The peer is plugged into `wire`, or unplugged (nullptr).
    virtual void plugged(EthWire* wire) { wire_ = wire; }
    // A frame from the board has arrived whole: its last bit came in now.
    // Bytes from destination address to FCS, the FCS possibly wrong.
    virtual void frame_from_board(const EthBytes& frame, Time now) = 0;
    bool plugged_in() const { return wire_ != nullptr; }

protected:
    EthWire* wire_ = nullptr;
};

// The board's end: the MAC.
class EthPort {
public:
    virtual ~EthPort() = default;
    // A frame from the peer has arrived whole, its last bit now.
    virtual void frame_from_wire(const EthBytes& frame) = 0;
    // The speed the MAC is set to, in Mb/s.
    virtual unsigned mac_mbps() const = 0;
};

// What gives the cable its link: the PHY at the board's end.
class EthLink {
public:
    virtual ~EthLink() = default;
    virtual bool link_up() const = 0;
    // Speed the link runs at, in Mb/s; meaningful only while it is up.
    virtual unsigned link_mbps() const = 0;
};

class EthWire {
public:
    // `phy` gives the link (none: never a link); `port` is the MAC.
    EthWire(Board& board, const EthLink* phy, EthPort& port);
    ~EthWire();
    EthWire(const EthWire&) = delete;
    EthWire& operator=(const EthWire&) = delete;

    // Plugs a peer in instead of the one there (one at a time); a null
    // pointer unplugs it. The owning form keeps it; the other leaves it to
    // the caller (a test's peer), who unplugs it before it goes if the
    // board lives on.
    void attach(std::unique_ptr<EthPeer> peer);
    void attach(EthPeer& peer);
    EthPeer* peer() const { return peer_; }

    Board& board() { return board_; }
    Time now() const;
    bool link_up() const;
    unsigned link_mbps() const;  // 0 without a link

    // Board side: the MAC has put the last bit of `frame` on the cable now.
    void from_board(const EthBytes& frame);
    // Peer side: sends `frame` (FCS included) starting no earlier than
    // `earliest` and after the peer's previous frames; returns when its last
    // bit reaches the board, or kNever when there is no link to send on.
    Time from_peer(EthBytes frame, Time earliest);
    // The peer's frames sent and not yet arrived: on the line or waiting
    // for it.
    size_t from_peer_under_way() const { return to_board_.size(); }

    struct Counts {
        uint64_t to_peer = 0;       // delivered to the peer
        uint64_t to_board = 0;      // delivered to the MAC
        uint64_t lost_no_link = 0;  // either way, no link when sent or while under way
        uint64_t lost_speed = 0;    // either way, the MAC at another speed than the link
    };
    const Counts& counts() const { return counts_; }

private:
    struct Queued {
        Time end;
        EthBytes frame;
    };
    void deliver_to_board();
    void capture(const EthBytes& frame);
    void open_capture();

    Board& board_;
    const EthLink* phy_;
    EthPort& port_;
    EthPeer* peer_ = nullptr;
    std::unique_ptr<EthPeer> owned_;
    std::deque<Queued> to_board_;  // frames under way from the peer, in order
    Time peer_line_free_ = 0;      // when the peer's line can start its next frame
    Timer arrival_;
    Counts counts_;
    OutputFile pcap_;
};

// A peer for tests: frames put on the cable at chosen times, and every frame
// the board sent kept with the time it arrived.
class EthTestPeer : public EthPeer {
public:
    struct Received {
        Time at;         // when its last bit arrived
        EthBytes frame;  // as on the cable, FCS included
    };

    void frame_from_board(const EthBytes& frame, Time now) override { received.push_back({now, frame}); }

    // Sends `frame` from `at` on: destination address onwards, padded to
    // the minimum and given a correct FCS as a MAC would, unless `with_fcs`
    // says it goes on the cable exactly as given (runts, bad FCS).
    // Returns when it reaches the board, kNever when there is no link.
    Time send(EthBytes frame, Time at, bool with_fcs = false)
    {
        if (!with_fcs) {
            if (frame.size() < net::kMinFrameNoFcs) {
                frame.resize(net::kMinFrameNoFcs, 0);
            }
            net::append_fcs(frame);
        }
        return wire_ == nullptr ? kNever : wire_->from_peer(std::move(frame), at);
    }

    std::vector<Received> received;
};

}  // namespace sim
