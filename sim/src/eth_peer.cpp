/*
 * NetworkPeer is the built-in host on the simulated cable. frame_from_board checks size and FCS,
 * drops frames not sent to kMac or broadcast, strips the FCS and hands ARP or IPv4 on. arp answers
 * requests for kIp; ipv4 checks the header and answers ICMP echo requests and UDP datagrams to
 * kEchoPort. Replies go through send_ipv4, which builds the IPv4 header, and send, which pads,
 * appends the FCS and gives the frame to the wire after config_.delay. make_network_peer chooses
 * between this host and a TAP device by the tap setting.
 */
#include "sim/eth_peer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sim/board.h"
#include "sim/eth_tap.h"

namespace sim {

SIM_OPTION("peer-absent", nullptr, "no host at 192.168.1.206 on the Ethernet: nothing answers, not even ARP");
SIM_OPTION("peer-silent", nullptr, "the host at 192.168.1.206 answers ARP and ping but echoes no UDP datagram");
SIM_OPTION("peer-delay", "TIME", "time the host at 192.168.1.206 takes to answer (default 100us)");
SIM_OPTION("peer-wrong-port", nullptr, "the host at 192.168.1.206 echoes UDP datagrams from port 8 instead of 7");

namespace {
constexpr uint16_t kTypeArp = 0x0806, kTypeIpv4 = 0x0800;
constexpr uint8_t kProtoIcmp = 1, kProtoUdp = 17;
constexpr uint8_t kIcmpEchoRequest = 8, kIcmpEchoReply = 0;
constexpr uint8_t kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

bool same(const uint8_t* a, const uint8_t* b, size_t n) { return std::memcmp(a, b, n) == 0; }

uint16_t udp_checksum(const uint8_t* src_ip, const uint8_t* dst_ip, const uint8_t* udp, size_t length)
{
    uint32_t sum = net::ones_sum(src_ip, 4);
    sum = net::ones_sum(dst_ip, 4, sum);
    sum += kProtoUdp + static_cast<uint32_t>(length);
    return net::checksum_of(net::ones_sum(udp, length, sum));
}
}  // namespace

// The peer's behaviour is copied from the board's parsed Ethernet settings into a Config.
NetworkPeer::Config NetworkPeer::from_options(const Board& board)
{
    const EthSettings& e = board.settings().eth;
    Config c;
    c.absent = e.peer_absent;
    c.silent = e.peer_silent;
    c.wrong_port = e.peer_wrong_port;
    c.delay = e.peer_delay;
    return c;
}

std::unique_ptr<EthPeer> make_network_peer(Board& board)
{
    const EthSettings& e = board.settings().eth;
    // With no TAP device named, the built-in host answers the board.
    if (e.tap.empty()) {
        return std::make_unique<NetworkPeer>(NetworkPeer::from_options(board));
    }
    std::string error;
    std::unique_ptr<TapPeer> tap = TapPeer::open(board, e.tap, error);
    if (tap == nullptr) {
        // A TAP device is had only at a boot: the first one ends the run as a
        // refusal before it would.
        board.refuse("--tap: %s", error.c_str());
        // The absent host returned here answers nothing.
        return std::make_unique<NetworkPeer>(NetworkPeer::Config{.absent = true});
    }
    return tap;
}

void NetworkPeer::frame_from_board(const EthBytes& frame, Time now)
{
    ++counts_.frames;
    // Short or corrupt frames count as bad_fcs even when the host is absent, and never reach the
    // protocol handlers.
    if (frame.size() < net::kMinFrame || !net::fcs_ok(frame)) {
        ++counts_.bad_fcs;
        return;
    }
    if (config_.absent || (!same(frame.data(), kMac, 6) && !same(frame.data(), kBroadcast, 6))) {
        return;
    }
    // fcs_ok has proved that the frame holds at least kFcsLen bytes, so cutting them off cannot
    // underflow.
    const EthBytes f(frame.begin(), frame.end() - net::kFcsLen);
    switch (net::get16(f.data() + 12)) {
    case kTypeArp: arp(f, now); break;
    case kTypeIpv4: ipv4(f, now); break;
    default: break;
    }
}

// An ARP request for our address gets the reply a host gives.
void NetworkPeer::arp(const EthBytes& f, Time now)
{
    const uint8_t* a = f.data() + 14;
    // Only a request (opcode 1) is accepted, for Ethernet hardware (type 1, length 6) and IPv4
    // (length 4), whose target protocol address at bytes 24 to 27 is kIp. The sender's hardware
    // and protocol addresses start at bytes 8 and 14.
    if (f.size() < 14 + 28 || net::get16(a) != 1 || net::get16(a + 2) != kTypeIpv4 || a[4] != 6 || a[5] != 4 ||
        net::get16(a + 6) != 1 || !same(a + 24, kIp, 4)) {
        return;
    }
    EthBytes r(14 + 28, 0);
    std::copy(a + 8, a + 14, r.begin());  // to the sender's hardware address
    std::copy(kMac, kMac + 6, r.begin() + 6);
    net::put16(&r[12], kTypeArp);
    uint8_t* p = &r[14];
    net::put16(p, 1);
    net::put16(p + 2, kTypeIpv4);
    p[4] = 6;
    p[5] = 4;
    net::put16(p + 6, 2);  // reply
    std::copy(kMac, kMac + 6, p + 8);
    std::copy(kIp, kIp + 4, p + 14);
    std::copy(a + 8, a + 18, p + 18);  // the requester's hardware and protocol addresses
    ++counts_.arp_replies;
    send(std::move(r), now);
}

void NetworkPeer::ipv4(const EthBytes& f, Time now)
{
    const uint8_t* h = f.data() + 14;
    if (f.size() < 14 + 20) {
        return;
    }
    // The low nibble counts 32-bit words: a first byte of 0x45 gives version 4 and a 20-byte
    // header.
    const size_t ihl = (h[0] & 0xFu) * 4;
    const size_t total = net::get16(h + 2);
    // total must cover the header and fit in the frame; bytes past it, such as Ethernet padding,
    // are ignored. A valid header summed with its checksum gives all ones, which checksum_of turns
    // into 0.
    if ((h[0] >> 4) != 4 || ihl < 20 || total < ihl || 14 + total > f.size() ||
        net::checksum_of(net::ones_sum(h, ihl)) != 0) {
        ++counts_.bad_checksum;
        return;
    }
    // The mask keeps the more-fragments flag and the fragment offset, so don't-fragment is the
    // only flag that may be set.
    if (!same(h + 16, kIp, 4) || (net::get16(h + 6) & 0x3FFF) != 0) {
        return;  // not for us, or a fragment: this host reassembles nothing
    }
    const uint8_t* src_mac = f.data() + 6;
    const uint8_t* src_ip = h + 12;
    const uint8_t* body = h + ihl;
    const size_t length = total - ihl;
    if (h[9] == kProtoIcmp) {
        // The ICMP checksum covers the whole message, header and data.
        if (length < 8 || net::checksum_of(net::ones_sum(body, length)) != 0) {
            ++counts_.bad_checksum;
            return;
        }
        if (body[0] != kIcmpEchoRequest || body[1] != 0) {
            return;
        }
        // The reply keeps the identifier, sequence number and data. Only the type changes, and the
        // checksum is recomputed with its field zeroed first.
        EthBytes reply(body, body + length);
        reply[0] = kIcmpEchoReply;
        net::put16(&reply[2], 0);
        net::put16(&reply[2], net::checksum_of(net::ones_sum(reply.data(), reply.size())));
        ++counts_.ping_replies;
        send_ipv4(src_mac, src_ip, kProtoIcmp, reply, now);
    } else if (h[9] == kProtoUdp) {
        // The UDP length field must match the IP payload; for example, 4 data bytes give 12. A
        // zero checksum field means none was sent, so only a nonzero one is checked, over the
        // pseudo-header and the datagram.
        if (length < 8 || net::get16(body + 4) != length ||
            (net::get16(body + 6) != 0 && udp_checksum(src_ip, h + 16, body, length) != 0)) {
            ++counts_.bad_checksum;
            return;
        }
        // This test comes after validation, so a silent host still counts bad checksums.
        if (net::get16(body + 2) != kEchoPort || config_.silent) {
            return;
        }
        EthBytes reply(body, body + length);
        net::put16(&reply[0], config_.wrong_port ? kWrongPort : kEchoPort);
        std::copy(body, body + 2, reply.begin() + 2);  // back to the sender's port
        net::put16(&reply[6], 0);
        uint16_t c = udp_checksum(kIp, src_ip, reply.data(), reply.size());
        // A computed 0 goes out as 0xFFFF, because a 0 field would mean no checksum.
        net::put16(&reply[6], c == 0 ? 0xFFFF : c);
        ++counts_.udp_echoes;
        send_ipv4(src_mac, src_ip, kProtoUdp, reply, now);
    }
}

void NetworkPeer::send_ipv4(const uint8_t* to_mac, const uint8_t* to_ip, uint8_t proto, const EthBytes& payload,
                            Time now)
{
    EthBytes r(14 + 20);
    std::copy(to_mac, to_mac + 6, r.begin());
    std::copy(kMac, kMac + 6, r.begin() + 6);
    net::put16(&r[12], kTypeIpv4);
    uint8_t* h = &r[14];
    // Version 4 with a five-word header and no options.
    h[0] = 0x45;
    h[1] = 0;
    net::put16(h + 2, static_cast<uint16_t>(20 + payload.size()));
    // Each datagram sent takes the next identification value.
    net::put16(h + 4, next_id_++);
    net::put16(h + 6, 0x4000);  // don't fragment
    h[8] = 64;
    h[9] = proto;
    std::copy(kIp, kIp + 4, h + 12);
    std::copy(to_ip, to_ip + 4, h + 16);
    // The header checksum is computed after every other header field is set and before the
    // checksum field at bytes 10 and 11 is written.
    net::put16(h + 10, net::checksum_of(net::ones_sum(h, 20)));
    r.resize(14 + 20 + payload.size());
    std::copy(payload.begin(), payload.end(), r.begin() + 14 + 20);
    send(std::move(r), now);
}

void NetworkPeer::send(EthBytes frame, Time now)
{
    // Short frames are zero-padded to kMinFrameNoFcs before the FCS is computed over them.
    if (frame.size() < net::kMinFrameNoFcs) {
        frame.resize(net::kMinFrameNoFcs, 0);
    }
    net::append_fcs(frame);
    if (wire_ != nullptr) {
        // The wire starts the frame no earlier than config_.delay after the board's frame that
        // caused it. With no wire plugged, the reply is lost.
        wire_->from_peer(std::move(frame), now + config_.delay);
    }
}

}  // namespace sim
