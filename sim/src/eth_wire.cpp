/*
 * EthWire joins the board's MAC port to one peer. from_board passes frames straight to the peer
 * when the link is up and the speeds match. from_peer queues the peer's frames back to back at
 * link speed, and the arrival_ timer delivers the head of the queue to the port. Both directions
 * are counted, and with a pcap file set every frame passed either way is recorded. The net helpers
 * compute the CRC-32 frame check sequence and the one's complement sums behind IP, ICMP and UDP
 * checksums.
 */
#include "sim/eth_wire.h"

#include <algorithm>
#include <cstdlib>

#include "sim/board.h"

namespace sim {

SIM_OPTION("pcap", "FILE",
           "write every Ethernet frame either way to FILE as a pcap capture (time stamps in virtual time)");

namespace net {

uint32_t crc32(const uint8_t* data, size_t size)
{
    // The table is built once, on first use, for the reflected CRC-32 with an all-ones start value
    // and a final inversion.
    static const auto table = [] {
        std::vector<uint32_t> t(256);
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) {
                c = (c & 1) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
            }
            t[n] = c;
        }
        return t;
    }();
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    }
    return ~crc;
}

void append_fcs(EthBytes& frame)
{
    const uint32_t fcs = crc32(frame.data(), frame.size());
    for (int i = 0; i < 4; ++i) {
        // The FCS is appended least significant byte first.
        frame.push_back(static_cast<uint8_t>(fcs >> (8 * i)));
    }
}

bool fcs_ok(const EthBytes& frame)
{
    // A frame shorter than the FCS itself is never valid.
    if (frame.size() < kFcsLen) {
        return false;
    }
    const size_t n = frame.size() - kFcsLen;
    const uint32_t fcs = crc32(frame.data(), n);
    for (int i = 0; i < 4; ++i) {
        if (frame[n + i] != static_cast<uint8_t>(fcs >> (8 * i))) {
            return false;
        }
    }
    return true;
}

uint32_t ones_sum(const uint8_t* data, size_t size, uint32_t acc)
{
    uint64_t sum = acc;
    size_t i = 0;
    // Bytes pair into 16-bit words through get16. An odd last byte is the high half of a word
    // whose low half is zero.
    for (; i + 1 < size; i += 2) {
        sum += get16(data + i);
    }
    if (i < size) {
        sum += static_cast<uint32_t>(data[i]) << 8;
    }
    // Carries are folded back into 32 bits, so acc can chain partial sums, as the UDP
    // pseudo-header does.
    while (sum >> 32) {
        sum = (sum & 0xFFFFFFFFu) + (sum >> 32);
    }
    return static_cast<uint32_t>(sum);
}

uint16_t checksum_of(uint32_t sum)
{
    // The sum is folded to 16 bits and inverted. Data summed with a correct checksum gives, for
    // example, 0x1FFFE, which folds to 0xFFFF and inverts to 0.
    while (sum >> 16) {
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return static_cast<uint16_t>(~sum);
}

}  // namespace net

EthWire::EthWire(Board& board, const EthLink* phy, EthPort& port)
    : board_(board), phy_(phy), port_(port), arrival_(board.sched(), [this] { deliver_to_board(); }),
      pcap_(board, "pcap")
{
    // Nothing is captured unless a pcap file is set.
    if (!board.settings().eth.pcap.empty()) {
        open_capture();
    }
}

EthWire::~EthWire()
{
    // The peer is told that the cable is gone before the wire goes.
    if (peer_ != nullptr) {
        peer_->plugged(nullptr);
    }
}

void EthWire::attach(std::unique_ptr<EthPeer> peer)
{
    EthPeer* p = peer.get();
    // A null peer unplugs the current one and leaves the cable with no far end.
    if (p == nullptr) {
        if (peer_ != nullptr) {
            peer_->plugged(nullptr);
        }
        peer_ = nullptr;
        owned_.reset();
        return;
    }
    // attach(*p) unplugs the old peer and resets owned_, so the new peer's ownership is taken only
    // after that.
    attach(*p);
    owned_ = std::move(peer);
}

void EthWire::attach(EthPeer& peer)
{
    // A peer attached by reference is not owned; it must outlive its time plugged into this wire.
    if (peer_ != nullptr) {
        peer_->plugged(nullptr);
    }
    owned_.reset();
    peer_ = &peer;
    peer.plugged(this);
}

Time EthWire::now() const { return board_.now(); }

bool EthWire::link_up() const { return phy_ != nullptr && phy_->link_up(); }

unsigned EthWire::link_mbps() const { return link_up() ? phy_->link_mbps() : 0; }

void EthWire::from_board(const EthBytes& frame)
{
    // Frames from the board are lost, and counted, when there is no link or the MAC runs at a
    // speed other than the link's. The rest reach the peer at once, stamped with the board's time.
    if (!link_up()) {
        ++counts_.lost_no_link;
        return;
    }
    if (port_.mac_mbps() != link_mbps()) {
        ++counts_.lost_speed;
        return;
    }
    ++counts_.to_peer;
    capture(frame);
    if (peer_ != nullptr) {
        peer_->frame_from_board(frame, now());
    }
}

Time EthWire::from_peer(EthBytes frame, Time earliest)
{
    const unsigned mbps = link_mbps();
    if (mbps == 0) {
        ++counts_.lost_no_link;
        return kNever;
    }
    // The frame starts at the latest of the peer's earliest time, now, and the time the line is
    // free. For example, with the line free at 12 us and earliest 10 us, it starts at 12 us, and
    // the line is next free after its frame time plus the gap.
    const Time start = std::max({earliest, now(), peer_line_free_});
    const Time end = start + net::frame_time(frame.size(), mbps);
    peer_line_free_ = end + net::gap_time(mbps);
    to_board_.push_back({end, std::move(frame)});
    // Each end is later than the one before, so the queue stays ordered and an armed timer already
    // points at the head.
    if (!arrival_.armed()) {
        arrival_.at(to_board_.front().end);
    }
    return end;
}

// The frame at the head of the line has arrived; a link lost while it was
// under way, or a MAC at another speed, leaves nothing of it.
void EthWire::deliver_to_board()
{
    Queued q = std::move(to_board_.front());
    to_board_.pop_front();
    // The timer is re-armed for the next frame before the checks, so a dropped frame does not
    // stall the queue.
    if (!to_board_.empty()) {
        arrival_.at(to_board_.front().end);
    }
    // Link and speed are checked again at arrival, not only when the frame was queued.
    if (!link_up()) {
        ++counts_.lost_no_link;
        return;
    }
    if (port_.mac_mbps() != link_mbps()) {
        ++counts_.lost_speed;
        return;
    }
    ++counts_.to_board;
    capture(q.frame);
    port_.frame_from_wire(q.frame);
}

// ---- Capture ----------------------------------------------------------------------------
//
// Classic pcap, microsecond time stamps, LINKTYPE_ETHERNET. Every boot of a
// run appends to the file the first boot created; each record is flushed as
// it is written, since a boot ends its process without unwinding.

namespace {
void put_le32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<uint8_t>(v >> (8 * i));
    }
}
}  // namespace

void EthWire::open_capture()
{
    const std::string& path = board_.settings().eth.pcap;
    // A later boot carries on after the file's header, if it has one.
    uint64_t size = 0;
    if (!pcap_.open_with_header(path, board_.persistent().boots == 0, 24, "wb", "ab", size)) {
        return;
    }
    // A size of 0 means that the file has no header yet.
    if (size == 0) {
        uint8_t header[24] = {};
        put_le32(header, 0xA1B2C3D4u);  // microsecond time stamps
        header[4] = 2;                  // version 2.4
        header[6] = 4;
        put_le32(header + 16, 65535);   // snapshot length
        put_le32(header + 20, 1);       // LINKTYPE_ETHERNET
        pcap_.write(header, sizeof header);
        pcap_.flush();
    }
}

void EthWire::capture(const EthBytes& frame)
{
    if (!pcap_.is_open()) {
        return;
    }
    // The record leaves out the FCS, and its captured and original lengths are equal.
    const uint32_t size = frame.size() >= net::kFcsLen ? static_cast<uint32_t>(frame.size() - net::kFcsLen) : 0;
    // Time stamps are virtual time, split into seconds and microseconds.
    const Time us = now() / kUs;
    uint8_t record[16];
    put_le32(record, static_cast<uint32_t>(us / 1000000));
    put_le32(record + 4, static_cast<uint32_t>(us % 1000000));
    put_le32(record + 8, size);
    put_le32(record + 12, size);
    pcap_.write(record, sizeof record);
    pcap_.write(frame.data(), size);
    pcap_.flush();
}

}  // namespace sim
