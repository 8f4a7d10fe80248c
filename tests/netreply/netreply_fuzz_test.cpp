// Hostile frames into the Netreply image: random and mutated frames from a
// peer on the cable, through the MAC model, the driver and the glue into
// lwIP, with the image's loop running and virtual time advancing so that
// lwIP's timers (ARP, reassembly) run between and after them.
//
// Every frame starts from a valid template (ARP request or reply, ping,
// echo from the service at 192.168.1.206:7, datagram from a stranger, TCP
// SYN, a datagram in IPv4 fragments) and gets one kind of damage: runts,
// giants, truncation, wrong IPv4 total or header length, version, flags and
// offset, bad checksums, UDP lengths that disagree, odd ICMP types, ARP with
// odd fields, broadcast and multicast sources, odd EtherTypes, bit flips,
// random bytes, a bad FCS; fragments out of order, overlapping, duplicated,
// never completed, or too many at once. Most damaged frames get their
// checksums made right again, so that the MAC's checksum offload lets them
// through to the stack; every fourth stretch of 2,500 frames goes with the
// offload off, as if the MAC let everything through, so that lwIP's own
// checks of headers are reached too. Frames come in bursts that overrun the receive ring, in
// trickles, and with long pauses, and the button is pressed now and then.
//
// What must hold:
//   - no crash and no sanitizer report (the sanitizer build runs this), no
//     assertion line of lwIP or the glue on the console;
//   - the stack gets only frames that were sent, in their order, never a
//     runt or one with a bad FCS, and keeps none in its receive buffer past
//     its input call;
//   - after each round, once the stack's timers have run out (reassembly
//     3 s, pending ARP entries 5 s): every receive record released, every
//     receive descriptor owned by the DMA, every lwIP pool and the heap back
//     to what they held before the first frame;
//   - the reply count moves only for a frame that is a datagram from
//     192.168.1.206 port 7 to port 49153 (or a fragment that may complete
//     one), by at most one, and moves for every valid echo that reached the
//     stack;
//   - after the storm the image answers a ping and serves a press with its
//     datagram on the wire.
//
// Deterministic: ETH_FUZZ_SEED and ETH_FUZZ_FRAMES (defaults: seed 1, a
// slice small enough for every test run). ETH_FUZZ_DUMP names a folder where
// the frames of a failing round are written as a capture file, with a list
// of what each was. ETH_FUZZ_ROUND sets the frames of a round (2,500); the
// frames and their timing stay the same whatever it is, so a run with
// small rounds finds the frames that left something held.
// scripts/eth_fuzz runs long campaigns and sums the "[ fuzz ]" line this
// prints.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "fuzz_rng.h"
#include "glue_fixture.h"
#include "lwip/mem.h"
#include "lwip/memp.h"
#include "lwip/priv/memp_priv.h"
#include "sim/button.h"

namespace {

using namespace glue_test;
using sim::net::get16;
using sim::net::put16;

constexpr unsigned long kDefaultFrames = 50000;
constexpr unsigned long kDefaultSeed = 1;
constexpr unsigned kRoundFrames = 2500;
// Long enough for every datagram being reassembled to run out (3 s), and
// then the ARP entry its "time exceeded" message waits on (5 s), with the
// timers' own 1 s steps.
constexpr Time kSettle = 10000 * kMs;

using fuzz::env_number;
using fuzz::Rng;

// ---- templates and damage ---------------------------------------------------------------

enum Template : uint8_t { kArpRequest, kArpReply, kPing, kEcho, kStrangerUdp, kTcpSyn, kFragmented, kTemplateCount };
const char* const kTemplateNames[kTemplateCount] = {"arp_request", "arp_reply", "ping",     "echo",
                                                    "stranger_udp", "tcp_syn", "fragments"};

constexpr unsigned bit(Template t) { return 1u << t; }
constexpr unsigned kAny = (1u << kTemplateCount) - 1;
constexpr unsigned kArp = bit(kArpRequest) | bit(kArpReply);
constexpr unsigned kIp = bit(kPing) | bit(kEcho) | bit(kStrangerUdp) | bit(kTcpSyn) | bit(kFragmented);
constexpr unsigned kUdp = bit(kEcho) | bit(kStrangerUdp);

enum Mutation : uint8_t {
    kValid,
    kRunt,            // 14 to 59 bytes before the FCS: under the minimum
    kRuntTiny,        // not even an Ethernet header
    kGiant,           // 1515 to 2000 bytes
    kTruncated,       // cut short, then padded and given a right FCS
    kIpTotalLength,   // IPv4 total length other than the packet's
    kIpHeaderLength,  // IPv4 header length 0 to 15 words, options or not
    kIpVersion,       // IPv4 version other than 4
    kIpFlagsOffset,   // flags and fragment offset at random
    kIpChecksum,      // IPv4 header checksum wrong
    kL4Checksum,      // UDP, ICMP or TCP checksum wrong
    kUdpLength,       // UDP length disagreeing with the packet's
    kIcmpOdd,         // ICMP type and code at random
    kFragOutOfOrder,  // a datagram's fragments shuffled
    kFragOverlap,     // fragments whose ranges overlap
    kFragDuplicate,   // fragments sent twice
    kFragIncomplete,  // a fragment missing: never completed
    kFragTooMany,     // more datagrams or fragments than reassembly holds
    kArpOdd,          // ARP with odd hardware/protocol types, lengths, operation, addresses
    kOddSource,       // broadcast or multicast source address
    kOddType,         // EtherType of VLAN, IPv6, pause, 802.3 length, random
    kBitFlips,        // a few bits flipped anywhere past the addresses
    kRandomBytes,     // a frame of random bytes, for the board or broadcast
    kBadFcs,          // a valid frame with a wrong FCS
    kMutationCount
};

bool fragment_damage(Mutation m) { return m >= kFragOutOfOrder && m <= kFragTooMany; }

struct MutationKind {
    const char* name;
    unsigned weight;
    unsigned templates;  // the templates it applies to
};

const MutationKind kMutations[kMutationCount] = {
    {"valid", 8, kAny},           {"runt", 1, kAny},
    {"runt_tiny", 1, kAny},       {"giant", 1, kAny},
    {"truncated", 2, kAny},       {"ip_total_length", 2, kIp},
    {"ip_header_length", 2, kIp}, {"ip_version", 1, kIp},
    {"ip_flags_offset", 2, kIp},  {"ip_checksum", 1, kIp},
    {"l4_checksum", 1, kIp},      {"udp_length", 2, kUdp},
    {"icmp_odd", 2, bit(kPing)},  {"frag_out_of_order", 2, bit(kFragmented)},
    {"frag_overlap", 2, bit(kFragmented)},
    {"frag_duplicate", 2, bit(kFragmented)},
    {"frag_incomplete", 2, bit(kFragmented)},
    {"frag_too_many", 1, bit(kFragmented)},
    {"arp_odd", 3, kArp},         {"odd_source", 1, kAny},
    {"odd_type", 1, kAny},        {"bit_flips", 2, kAny},
    {"random_bytes", 1, kAny},    {"bad_fcs", 1, kAny},
};

const uint8_t kServiceMac[6] = {0x02, 0, 0, 0, 0, 0xCE};
// Strangers 192.168.1.1 to .40 (02:10:00:00:00:nn); those up to .29 answer
// the board's ARP requests, the others never do, so that both resolved and
// forever-pending entries come up.
constexpr uint8_t kLastStranger = 40;
constexpr uint8_t kLastAnsweringStranger = 29;
const uint8_t kBroadcastMac[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr uint16_t kEchoPort = 7;
constexpr uint16_t kBoardPort = 49153;

// Where a frame is in an IPv4 frame.
constexpr size_t kIpAt = 14;

uint16_t type_of(const EthBytes& f) { return f.size() >= 14 ? get16(&f[12]) : 0; }
bool is_ipv4_frame(const EthBytes& f) { return type_of(f) == 0x0800 && f.size() >= kIpAt + 20; }
size_t ihl_of(const EthBytes& f) { return (f[kIpAt] & 0xFu) * 4u; }

// The sum of the pseudo-header UDP and TCP checksums cover.
uint32_t pseudo_sum(const uint8_t* src, const uint8_t* dst, uint8_t proto, size_t length)
{
    return sim::net::ones_sum(dst, 4, sim::net::ones_sum(src, 4, proto + static_cast<uint32_t>(length)));
}

// The checksums a sender would have put in: the IPv4 header's over the
// header length it states, the payload's (UDP, ICMP, TCP, not in a fragment)
// over the total length it states, as far as the frame holds them.
void fix_checksums(EthBytes& f)
{
    if (!is_ipv4_frame(f)) {
        return;
    }
    const size_t ihl = ihl_of(f);
    if (ihl >= 20 && kIpAt + ihl <= f.size()) {
        put16(&f[kIpAt + 10], 0);
        put16(&f[kIpAt + 10], sim::net::checksum_of(sim::net::ones_sum(&f[kIpAt], ihl)));
    }
    const size_t total = get16(&f[kIpAt + 2]);
    if ((get16(&f[kIpAt + 6]) & 0x3FFF) != 0 || ihl < 20 || total < ihl || kIpAt + total > f.size()) {
        return;
    }
    const uint8_t proto = f[kIpAt + 9];
    const size_t at = kIpAt + ihl, length = total - ihl;
    size_t field;
    if (proto == 17 && length >= 8) {
        field = 6;
    } else if (proto == 1 && length >= 4) {
        field = 2;
    } else if (proto == 6 && length >= 20) {
        field = 16;
    } else {
        return;
    }
    if (proto == 17 && get16(&f[at + field]) == 0) {
        return;  // sent without one
    }
    put16(&f[at + field], 0);
    const uint32_t pseudo = proto == 1 ? 0 : pseudo_sum(&f[kIpAt + 12], &f[kIpAt + 16], proto, length);
    uint16_t c = sim::net::checksum_of(sim::net::ones_sum(&f[at], length, pseudo));
    if (proto == 17 && c == 0) {
        c = 0xFFFF;
    }
    put16(&f[at + field], c);
}

EthBytes udp_with_checksum(const uint8_t* src, const uint8_t* dst, uint16_t sport, uint16_t dport,
                           const std::string& text)
{
    EthBytes u = udp(sport, dport, text);
    const uint32_t pseudo = pseudo_sum(src, dst, 17, u.size());
    const uint16_t c = sim::net::checksum_of(sim::net::ones_sum(u.data(), u.size(), pseudo));
    put16(&u[6], c == 0 ? 0xFFFF : c);
    return u;
}

EthBytes tcp_syn(const uint8_t* src, const uint8_t* dst, uint16_t sport, uint16_t dport, uint32_t seq)
{
    EthBytes t;
    append16(t, sport);
    append16(t, dport);
    append16(t, static_cast<uint16_t>(seq >> 16));
    append16(t, static_cast<uint16_t>(seq));
    append16(t, 0);
    append16(t, 0);
    t.push_back(5 << 4);
    t.push_back(0x02);  // SYN
    append16(t, 8192);
    append16(t, 0);
    append16(t, 0);
    put16(&t[16], sim::net::checksum_of(sim::net::ones_sum(t.data(), t.size(), pseudo_sum(src, dst, 6, t.size()))));
    return t;
}

// One frame as the generator made it.
struct Shot {
    EthBytes bytes;
    bool raw = false;  // goes on the cable exactly as given, FCS included
    Mutation mutation = kValid;  // what was done to this frame
};

// What the generator made of one template: one frame, or a datagram's
// fragments (with one of them damaged, or the series as a whole).
struct Volley {
    Template tmpl;
    Mutation mutation;
    bool valid_echo = false;  // a datagram from the service that the count must take
    std::vector<Shot> shots;
};

class Generator {
public:
    explicit Generator(uint64_t seed) : rng_{seed * 0x9E3779B97F4A7C15ull + 0x51ED} {}

    Volley next()
    {
        Volley v;
        v.mutation = pick_mutation();
        v.tmpl = pick_template(kMutations[v.mutation].templates);
        if (v.tmpl == kFragmented) {
            fragmented(v);
            if (fragment_damage(v.mutation)) {
                for (Shot& s : v.shots) {
                    s.mutation = v.mutation;
                }
            }
        } else {
            v.shots.push_back({single(v.tmpl), false});
            v.valid_echo = v.mutation == kValid && v.tmpl == kEcho;
            if (v.mutation != kValid) {
                damage(v.mutation, v.tmpl, v.shots[0]);
            }
        }
        return v;
    }

    // A datagram from the echo service to the board's control block, as the
    // service sends back what it got.
    static EthBytes echo_from_service(const std::string& text)
    {
        return ethernet(kBoardMac, kServiceMac, 0x0800,
                        ipv4(kPeerIp, kBoardIp, 17, udp_with_checksum(kPeerIp, kBoardIp, kEchoPort, kBoardPort, text)));
    }

private:
    Mutation pick_mutation()
    {
        unsigned total = 0;
        for (const auto& m : kMutations) {
            total += m.weight;
        }
        unsigned r = rng_.below(total);
        for (int i = 0; i < kMutationCount; ++i) {
            if (r < kMutations[i].weight) {
                return static_cast<Mutation>(i);
            }
            r -= kMutations[i].weight;
        }
        return kValid;
    }

    Template pick_template(unsigned mask)
    {
        for (;;) {
            const auto t = static_cast<Template>(rng_.below(kTemplateCount));
            if (mask & bit(t)) {
                return t;
            }
        }
    }

    // A host on the board's network: the service now and then, else one of
    // the strangers (more than the ARP table holds, so it turns over).
    Host host()
    {
        if (rng_.one_in(5)) {
            return {{0x02, 0, 0, 0, 0, 0xCE}, {192, 168, 1, 206}};
        }
        const uint8_t n = static_cast<uint8_t>(rng_.range(1, kLastStranger));
        return {{0x02, 0x10, 0, 0, 0, n}, {192, 168, 1, n}};
    }

    EthBytes data(size_t max)
    {
        const size_t n = rng_.one_in(4) ? rng_.below(static_cast<uint32_t>(max) + 1) : rng_.below(64);
        EthBytes d(n);
        for (auto& b : d) {
            b = rng_.byte();
        }
        return d;
    }

    std::string text(size_t max)
    {
        const EthBytes d = data(max);
        return std::string(d.begin(), d.end());
    }

    // The board's address mostly; broadcast now and then.
    const uint8_t* dst_mac() { return rng_.one_in(12) ? kBroadcastMac : kBoardMac; }

    EthBytes single(Template t)
    {
        const Host h = host();
        switch (t) {
        case kArpRequest: {
            const uint8_t unknown[6] = {};
            uint8_t target[4] = {192, 168, 1, 110};
            if (rng_.one_in(4)) {
                target[3] = static_cast<uint8_t>(rng_.range(1, 254));
            }
            return arp(1, h, unknown, target);
        }
        case kArpReply:
            return arp(2, h, kBoardMac, kBoardIp);
        case kPing:
            return ethernet(dst_mac(), h.mac, 0x0800,
                            ipv4(h.ip, kBoardIp, 1, icmp_echo(8, rng_.u16(), rng_.u16(), data(1472)), rng_.u16()));
        case kEcho: {
            const std::string echoed = text(1472);
            const EthBytes u = rng_.one_in(3) ? udp(kEchoPort, kBoardPort, echoed)  // no checksum
                                              : udp_with_checksum(kPeerIp, kBoardIp, kEchoPort, kBoardPort, echoed);
            return ethernet(dst_mac(), kServiceMac, 0x0800, ipv4(kPeerIp, kBoardIp, 17, u, rng_.u16()));
        }
        case kStrangerUdp: {
            uint16_t sport = rng_.u16();
            const uint16_t dport = rng_.one_in(2) ? kBoardPort : rng_.u16();
            if (h.ip[3] == 206 && sport == kEchoPort) {
                sport = 8;  // a stranger's port, not the service's
            }
            return ethernet(dst_mac(), h.mac, 0x0800,
                            ipv4(h.ip, kBoardIp, 17, udp_with_checksum(h.ip, kBoardIp, sport, dport, text(1472)),
                                 rng_.u16()));
        }
        case kTcpSyn:
        default:
            return ethernet(kBoardMac, h.mac, 0x0800,
                            ipv4(h.ip, kBoardIp, 6,
                                 tcp_syn(h.ip, kBoardIp, static_cast<uint16_t>(rng_.range(1024, 65535)),
                                         static_cast<uint16_t>(rng_.below(1024)), static_cast<uint32_t>(rng_.next())),
                                 rng_.u16()));
        }
    }

    // ---- damage to one frame

    void damage(Mutation m, Template t, Shot& s)
    {
        s.mutation = m;
        EthBytes& f = s.bytes;
        bool fix = !rng_.one_in(4);  // most damaged frames get right checksums, to reach the stack
        switch (m) {
        case kRunt:
        case kRuntTiny: {
            const size_t n = m == kRunt ? rng_.range(14, 59) : rng_.range(1, 13);
            f.resize(std::min(f.size(), n));
            while (f.size() < n) {
                f.push_back(rng_.byte());
            }
            sim::net::append_fcs(f);
            s.raw = true;
            return;
        }
        case kGiant: {
            const size_t n = rng_.range(1515, 2000);
            const size_t old = f.size();
            f.resize(n);
            for (size_t i = old; i < n; ++i) {
                f[i] = rng_.byte();
            }
            if (is_ipv4_frame(f) && rng_.one_in(2)) {
                put16(&f[kIpAt + 2], static_cast<uint16_t>(n - kIpAt));  // the header agrees
            }
            break;
        }
        case kTruncated:
            f.resize(rng_.range(14, static_cast<uint32_t>(std::max<size_t>(14, f.size() - 1))));
            break;
        case kIpTotalLength: {
            const uint16_t total = get16(&f[kIpAt + 2]);
            const auto near = [total](int d) { return static_cast<uint16_t>(total + d); };
            const uint16_t choices[] = {0,        1,       19,        20,        static_cast<uint16_t>(ihl_of(f) + 1),
                                        near(-1), near(1), near(100), near(-100), static_cast<uint16_t>(total / 2),
                                        0xFFFF,   rng_.u16()};
            put16(&f[kIpAt + 2], choices[rng_.below(std::size(choices))]);
            if (rng_.one_in(2) && f.size() < 60) {
                f.resize(60, 0);  // a pad the total length may take in
            }
            break;
        }
        case kIpHeaderLength: {
            const uint8_t ihl = static_cast<uint8_t>(rng_.below(16));
            if (ihl > 5 && rng_.one_in(2)) {
                // Options inserted, the total length grown to hold them: the
                // header is sound, the options are whatever they are.
                EthBytes options((ihl - 5) * 4u);
                for (auto& b : options) {
                    // End of list, no-op and small lengths now and then.
                    b = rng_.one_in(3) ? static_cast<uint8_t>(rng_.below(4)) : rng_.byte();
                }
                f.insert(f.begin() + kIpAt + 20, options.begin(), options.end());
                put16(&f[kIpAt + 2], static_cast<uint16_t>(get16(&f[kIpAt + 2]) + options.size()));
            }
            f[kIpAt] = static_cast<uint8_t>((f[kIpAt] & 0xF0) | ihl);
            break;
        }
        case kIpVersion:
            f[kIpAt] = static_cast<uint8_t>((f[kIpAt] & 0x0F) | (rng_.one_in(2) ? 6u << 4 : rng_.below(16) << 4));
            break;
        case kIpFlagsOffset: {
            const uint16_t choices[] = {0x2000, 0x4000, 0x8000, 0x6000, 0x1FFF, 0x3FFF, 0x2001, 0x0001,
                                        static_cast<uint16_t>(0x2000 | rng_.below(0x2000)),
                                        static_cast<uint16_t>(rng_.below(0x2000)), rng_.u16()};
            put16(&f[kIpAt + 6], choices[rng_.below(std::size(choices))]);
            break;
        }
        case kIpChecksum:
            fix_checksums(f);
            f[kIpAt + 10] ^= static_cast<uint8_t>(rng_.range(1, 255));
            return;
        case kL4Checksum: {
            fix_checksums(f);
            const uint8_t proto = f[kIpAt + 9];
            const size_t at = kIpAt + ihl_of(f) + (proto == 17 ? 6 : proto == 1 ? 2 : 16);
            if (at + 1 < f.size()) {
                f[at] ^= static_cast<uint8_t>(rng_.range(1, 255));
            }
            return;
        }
        case kUdpLength: {
            const size_t at = kIpAt + ihl_of(f) + 4;
            const uint16_t real = get16(&f[at]);
            const uint16_t choices[] = {0, 1, 7, 8, static_cast<uint16_t>(real - 1), static_cast<uint16_t>(real + 1),
                                        static_cast<uint16_t>(real + 200), 0xFFFF, rng_.u16()};
            put16(&f[at], choices[rng_.below(std::size(choices))]);
            if (rng_.one_in(3)) {
                put16(&f[at + 2], 0);  // and no checksum to disagree with it
            }
            break;
        }
        case kIcmpOdd: {
            const size_t at = kIpAt + ihl_of(f);
            const uint8_t types[] = {0, 3, 4, 5, 11, 12, 13, 14, 15, 17, 18, 30, 40, 255, rng_.byte()};
            f[at] = types[rng_.below(std::size(types))];
            f[at + 1] = rng_.one_in(2) ? 0 : rng_.byte();
            if (f[at] == 8 && f[at + 1] == 0) {
                f[at + 1] = 1;  // a request with an unknown code, still not a plain one
            }
            break;
        }
        case kArpOdd:
            arp_odd(f);
            break;
        case kOddSource: {
            const uint8_t sources[][6] = {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
                                          {0x01, 0x00, 0x5E, 0x00, 0x00, 0x01},
                                          {0x33, 0x33, 0x00, 0x00, 0x00, 0x01},
                                          {0x01, 0x80, 0xC2, 0x00, 0x00, 0x00},
                                          {0x00, 0x80, 0xE1, 0x00, 0x00, 0x00},  // the board's own
                                          {0x00, 0x00, 0x00, 0x00, 0x00, 0x00}};
            std::copy_n(sources[rng_.below(std::size(sources))], 6, f.begin() + 6);
            if (t == kArpRequest || t == kArpReply) {
                if (rng_.one_in(2)) {
                    std::copy_n(f.begin() + 6, 6, f.begin() + 22);  // the ARP sender says so too
                }
            }
            break;
        }
        case kOddType: {
            const uint16_t types[] = {0x8100, 0x88A8, 0x86DD, 0x8808, 0x0000, 0x002E, 0x05DC, 0x05FF,
                                      0x0600, 0x0801, 0x0805, 0x8035, 0x88CC, rng_.u16()};
            put16(&f[12], types[rng_.below(std::size(types))]);
            break;
        }
        case kBitFlips: {
            const unsigned flips = rng_.range(1, 8);
            for (unsigned i = 0; i < flips && f.size() > 12; ++i) {
                f[rng_.range(12, static_cast<uint32_t>(f.size() - 1))] ^= static_cast<uint8_t>(1u << rng_.below(8));
            }
            break;
        }
        case kRandomBytes: {
            const uint8_t* dst = rng_.one_in(3) ? kBroadcastMac : kBoardMac;
            f.assign(rng_.range(14, 1514), 0);
            for (auto& b : f) {
                b = rng_.byte();
            }
            std::copy_n(dst, 6, f.begin());
            if (rng_.one_in(2)) {
                f[6] &= 0xFE;  // a unicast source
                const uint16_t types[] = {0x0800, 0x0806};
                put16(&f[12], types[rng_.below(2)]);
                if (type_of(f) == 0x0800 && f.size() >= kIpAt + 20) {
                    f[kIpAt] = 0x45;
                }
            }
            break;
        }
        case kBadFcs:
            if (f.size() < sim::net::kMinFrameNoFcs) {
                f.resize(sim::net::kMinFrameNoFcs, 0);
            }
            sim::net::append_fcs(f);
            f[f.size() - 1 - rng_.below(4)] ^= static_cast<uint8_t>(rng_.range(1, 255));
            s.raw = true;
            return;
        default:
            fix = false;
            break;
        }
        if (fix) {
            fix_checksums(f);
        }
    }

    void arp_odd(EthBytes& f)
    {
        // hardware type 14, protocol 16, lengths 18 and 19, operation 20,
        // sender 22 and 28, target 32 and 38.
        const unsigned what = rng_.below(8);
        switch (what) {
        case 0: put16(&f[14], static_cast<uint16_t>(rng_.one_in(2) ? rng_.range(0, 40) : rng_.next())); break;
        case 1: put16(&f[16], static_cast<uint16_t>(rng_.one_in(2) ? 0x86DD : rng_.next())); break;
        case 2: f[18] = rng_.one_in(2) ? static_cast<uint8_t>(rng_.below(16)) : rng_.byte(); break;
        case 3: f[19] = rng_.one_in(2) ? static_cast<uint8_t>(rng_.below(16)) : rng_.byte(); break;
        case 4: put16(&f[20], static_cast<uint16_t>(rng_.one_in(2) ? rng_.range(0, 10) : rng_.next())); break;
        case 5: {
            const uint8_t macs[][6] = {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {0x01, 0x00, 0x5E, 0x7F, 0xFF, 0xFA},
                                       {0, 0, 0, 0, 0, 0},                   {0x00, 0x80, 0xE1, 0x00, 0x00, 0x00}};
            std::copy_n(macs[rng_.below(std::size(macs))], 6, f.begin() + 22);
            break;
        }
        case 6: {
            // Sender addresses no host may claim, the service's among them
            // (its entry then points elsewhere until it speaks again).
            const uint8_t ips[][4] = {{0, 0, 0, 0},       {255, 255, 255, 255}, {192, 168, 1, 255}, {192, 168, 1, 110},
                                      {224, 0, 0, 1},     {10, 1, 2, 3},        {127, 0, 0, 1},     {192, 168, 1, 206}};
            std::copy_n(ips[rng_.below(std::size(ips))], 4, f.begin() + 28);
            break;
        }
        default: {
            const uint8_t ips[][4] = {{0, 0, 0, 0}, {255, 255, 255, 255}, {192, 168, 1, 255}, {192, 168, 2, 110}};
            std::copy_n(ips[rng_.below(std::size(ips))], 4, f.begin() + 38);
            break;
        }
        }
        if (rng_.one_in(3)) {
            f.resize(rng_.range(14, 41));  // and the packet cut short
        }
    }

    // ---- fragments

    struct Piece {
        size_t offset;  // bytes
        size_t length;
        bool more;
    };

    // A datagram's payload cut into fragments of multiples of 8 bytes.
    std::vector<Piece> cut(size_t total)
    {
        // Up to 1480 bytes a fragment, at most eight fragments: a datagram
        // reassembly can hold whole.
        const size_t unit = 8 * rng_.range(static_cast<uint32_t>((total + 63) / 64), 185);
        std::vector<Piece> pieces;
        for (size_t at = 0; at < total; at += unit) {
            pieces.push_back({at, std::min(unit, total - at), at + unit < total});
        }
        if (pieces.size() == 1) {  // one piece is no fragment: cut it in two
            const size_t half = std::max<size_t>(8, (total / 16) * 8);
            pieces = {{0, half, true}, {half, total - half, false}};
        }
        return pieces;
    }

    // A datagram to the board in fragments: a ping, an echo from the
    // service, or a stranger's datagram.
    void fragmented(Volley& v)
    {
        const unsigned kind = rng_.below(3);
        Host h = host();
        EthBytes payload;
        uint8_t proto;
        const size_t size = rng_.range(16, 3000);
        if (kind == 0) {
            proto = 1;
            EthBytes d(size - 8);
            for (auto& b : d) {
                b = rng_.byte();
            }
            payload = icmp_echo(8, rng_.u16(), rng_.u16(), d);
        } else {
            proto = 17;
            if (kind == 1) {
                h = {{0x02, 0, 0, 0, 0, 0xCE}, {192, 168, 1, 206}};
            }
            const uint16_t sport = kind == 1 ? kEchoPort : static_cast<uint16_t>(rng_.range(1024, 65535));
            payload = udp_with_checksum(h.ip, kBoardIp, sport, kBoardPort, std::string(size - 8, 'F'));
        }
        const uint16_t id = rng_.u16();
        std::vector<Piece> pieces = cut(payload.size());
        auto frame = [&](const Piece& p, uint16_t ident, const EthBytes& from) {
            EthBytes part(from.begin() + static_cast<long>(p.offset),
                          from.begin() + static_cast<long>(std::min(from.size(), p.offset + p.length)));
            part.resize(p.length, 0xEE);
            const uint16_t field = static_cast<uint16_t>((p.more ? 0x2000 : 0) | ((p.offset / 8) & 0x1FFF));
            return Shot{ethernet(kBoardMac, h.mac, 0x0800, ipv4(h.ip, kBoardIp, proto, part, ident, field)), false};
        };
        switch (v.mutation) {
        case kFragOutOfOrder:
            for (size_t i = pieces.size() - 1; i > 0; --i) {
                std::swap(pieces[i], pieces[rng_.below(static_cast<uint32_t>(i + 1))]);
            }
            if (pieces.size() == 2 && pieces[0].offset == 0) {
                std::swap(pieces[0], pieces[1]);
            }
            break;
        case kFragOverlap: {
            // A piece that starts inside another, with other bytes, anywhere in the order.
            const Piece& base = pieces[rng_.below(static_cast<uint32_t>(pieces.size()))];
            const auto units = static_cast<uint32_t>(std::max<size_t>(1, base.length / 8));
            const size_t start = base.offset + 8 * rng_.below(units);
            const Piece extra{start, 8 * rng_.range(1, 60), !rng_.one_in(4)};
            EthBytes other = payload;
            for (auto& b : other) {
                b = static_cast<uint8_t>(~b);
            }
            const size_t at = rng_.below(static_cast<uint32_t>(pieces.size() + 1));
            for (size_t i = 0; i < pieces.size(); ++i) {
                if (i == at) {
                    v.shots.push_back(frame(extra, id, other));
                }
                v.shots.push_back(frame(pieces[i], id, payload));
            }
            if (at == pieces.size()) {
                v.shots.push_back(frame(extra, id, other));
            }
            return;
        }
        case kFragDuplicate: {
            const unsigned copies = rng_.range(1, 3);
            for (unsigned c = 0; c < copies; ++c) {
                const Piece p = pieces[rng_.below(static_cast<uint32_t>(pieces.size()))];
                pieces.insert(pieces.begin() + rng_.below(static_cast<uint32_t>(pieces.size() + 1)), p);
            }
            break;
        }
        case kFragIncomplete:
            pieces.erase(pieces.begin() + rng_.below(static_cast<uint32_t>(pieces.size())));
            break;
        case kFragTooMany:
            if (rng_.one_in(2)) {
                // Many datagrams at once, none complete: more than reassembly
                // has records and buffers for.
                const unsigned datagrams = rng_.range(6, 10);
                for (unsigned d = 0; d < datagrams; ++d) {
                    for (size_t i = 0; i + 1 < pieces.size(); ++i) {
                        v.shots.push_back(frame(pieces[i], static_cast<uint16_t>(id + d), payload));
                    }
                }
            } else {
                // One datagram in 8-byte fragments: more pieces than
                // reassembly keeps for one datagram.
                const size_t n = std::min<size_t>(payload.size() / 8, rng_.range(11, 40));
                for (size_t i = 0; i < n; ++i) {
                    v.shots.push_back(frame({8 * i, 8, true}, id, payload));
                }
                v.shots.push_back(frame({8 * n, payload.size() - 8 * n, false}, id, payload));
            }
            return;
        default:
            break;
        }
        for (const Piece& p : pieces) {
            v.shots.push_back(frame(p, id, payload));
        }
        if (v.mutation != kValid && !fragment_damage(v.mutation)) {
            // A frame-level damage to one of the fragments.
            damage(v.mutation, kFragmented, v.shots[rng_.below(static_cast<uint32_t>(v.shots.size()))]);
        }
    }

    Rng rng_;
};

// ---- what the board does with it ---------------------------------------------------------

// A frame on its way: what the MAC would store of it, if anything.
struct InFlight {
    EthBytes bytes;       // without FCS, padded as sent
    Mutation mutation;
    Template tmpl;
    bool valid_echo;
    bool deliverable;     // false: the MAC must drop it (runt, bad FCS)
    bool generated;       // made by the generator, not an answer of the peer's
};

struct Tally {
    uint64_t frames = 0;  // generated
    uint64_t rounds = 0;
    uint64_t offload_off = 0;
    uint64_t sent[kMutationCount] = {};
    uint64_t reached[kMutationCount] = {};  // handed to the stack
    uint64_t templates[kTemplateCount] = {};
    uint64_t valid_echoes_reached = 0, valid_echoes_lost = 0, echoes_counted = 0;
    uint64_t pings_answered = 0, unreachables = 0, time_exceeded = 0, resets = 0, arp_replies = 0, arp_requests = 0;
    uint64_t presses = 0, press_requests = 0, press_datagrams = 0, peer_answers = 0, board_frames = 0;
    uint64_t held_past_input = 0;
};

// The datagram's text, when the frame is one of the board's to the service.
bool press_datagram(const EthBytes& f, std::string& text)
{
    if (!is_ipv4_frame(f) || f[kIpAt + 9] != 17 || !std::equal(kPeerIp, kPeerIp + 4, &f[kIpAt + 16])) {
        return false;
    }
    const size_t at = kIpAt + ihl_of(f);
    if (f.size() < at + 8 || get16(&f[at]) != kBoardPort || get16(&f[at + 2]) != kEchoPort) {
        return false;
    }
    const size_t end = std::min(f.size(), kIpAt + get16(&f[kIpAt + 2]));
    text.assign(f.begin() + static_cast<long>(at + 8), f.begin() + static_cast<long>(std::max(end, at + 8)));
    return true;
}

// A delivered frame that may move the reply count: a datagram from the
// service's address and port to the board's port, or a fragment from the
// service's address that may complete one (lwIP matches fragments by
// addresses and identification, not protocol: the first fragment's header
// says what the datagram is).
bool may_count(const EthBytes& f)
{
    if (!is_ipv4_frame(f) || (f[kIpAt] >> 4) != 4 || !std::equal(kPeerIp, kPeerIp + 4, &f[kIpAt + 12])) {
        return false;
    }
    if ((get16(&f[kIpAt + 6]) & 0x3FFF) != 0) {
        return true;
    }
    const size_t at = kIpAt + ihl_of(f);
    return f[kIpAt + 9] == 17 && f.size() >= at + 8 && get16(&f[at]) == kEchoPort &&
           get16(&f[at + 2]) == kBoardPort;
}

std::string hex(const EthBytes& f, size_t max = 96)
{
    std::string s;
    char b[4];
    for (size_t i = 0; i < f.size() && i < max; ++i) {
        std::snprintf(b, sizeof b, "%02x", f[i]);
        s += b;
    }
    if (f.size() > max) {
        s += "...";
    }
    return s + " (" + std::to_string(f.size()) + " bytes)";
}

// Free elements of each of lwIP's pools, counted on their free lists.
std::vector<int> free_elements()
{
    std::vector<int> v;
    for (int i = 0; i < MEMP_MAX; ++i) {
        int n = 0;
        for (const struct memp* m = *memp_pools[i]->tab; m != nullptr; m = m->next) {
            ++n;
        }
        v.push_back(n);
    }
    return v;
}

const char* const kPoolNames[] = {
#define LWIP_MEMPOOL(name, num, size, desc) #name,
#include "lwip/priv/memp_std.h"
};

// The largest block lwIP's heap hands out at once: with nothing held, the
// whole heap; a block still held anywhere makes it smaller.
size_t largest_heap_block()
{
    size_t lo = 0, hi = MEM_SIZE + 64;
    while (lo + 1 < hi) {
        const size_t mid = (lo + hi) / 2;
        void* p = mem_malloc(static_cast<mem_size_t>(mid));
        if (p != nullptr) {
            mem_free(p);
            lo = mid;
        } else {
            hi = mid;
        }
    }
    return lo;
}

// Frames as a capture file readers take (LINKTYPE_ETHERNET, no FCS).
bool write_pcap(const std::string& path, const std::vector<EthBytes>& frames)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        return false;
    }
    const uint32_t header[6] = {0xA1B2C3D4u, 0x00040002u, 0, 0, 65535, 1};
    std::fwrite(header, sizeof header, 1, f);
    uint32_t n = 0;
    for (const auto& fr : frames) {
        const auto size = static_cast<uint32_t>(fr.size());
        const uint32_t rec[4] = {n / 1000000, n % 1000000, size, size};  // a microsecond apart
        ++n;
        std::fwrite(rec, sizeof rec, 1, f);
        std::fwrite(fr.data(), 1, fr.size(), f);
    }
    return std::fclose(f) == 0;
}

class EthFuzz : public Glue {
protected:
    void SetUp() override
    {
        Glue::SetUp();
        current_ = this;
        peer_.on_frame = [](const EthBytes& frame) { current_->from_board(frame); };
        gnetif.input = fuzz_input;
    }

    void TearDown() override
    {
        current_ = nullptr;
        Glue::TearDown();
    }

    static void set_offload(bool on)
    {
        ETH->MACCR = on ? (ETH->MACCR | ETH_MACCR_IPC) : (ETH->MACCR & ~ETH_MACCR_IPC);
    }

    // Puts a frame on the cable at `at` (or as soon as the line is free)
    // and keeps it in line for the stack.
    void inject(const Shot& s, Mutation mutation, Template tmpl, bool valid_echo, bool generated, Time at)
    {
        InFlight e{{}, mutation, tmpl, valid_echo, !s.raw, generated};
        if (s.raw) {
            e.bytes.assign(s.bytes.begin(), s.bytes.end() - static_cast<long>(std::min<size_t>(4, s.bytes.size())));
        } else {
            e.bytes = s.bytes;
            if (e.bytes.size() < sim::net::kMinFrameNoFcs) {
                e.bytes.resize(sim::net::kMinFrameNoFcs, 0);  // as the peer pads it
            }
        }
        if (generated) {
            ++t_.sent[mutation];
            ++t_.frames;
        }
        round_frames_.push_back(e.bytes);
        round_kinds_.push_back(std::string(generated ? "" : "peer ") + kMutations[mutation].name + " " +
                               kTemplateNames[tmpl] + (s.raw ? " (as given, FCS included)" : ""));
        in_flight_.push_back(std::move(e));
        ASSERT_NE(peer_.send(s.bytes, at, s.raw), sim::kNever) << "no link";
    }

    // What the peer answers: the board's ARP requests for the service, and
    // the service's echo of each datagram.
    void from_board(const EthBytes& with_fcs)
    {
        const EthBytes f(with_fcs.begin(), with_fcs.end() - static_cast<long>(sim::net::kFcsLen));
        ++t_.board_frames;
        if (type_of(f) == 0x0806 && f.size() >= 42) {
            const uint16_t op = get16(&f[20]);
            if (op == 2) {
                ++t_.arp_replies;
            } else if (op == 1) {
                ++t_.arp_requests;
                const uint8_t* asked = &f[38];
                if (std::equal(kPeerIp, kPeerIp + 4, asked)) {
                    const Host service = {{0x02, 0, 0, 0, 0, 0xCE}, {192, 168, 1, 206}};
                    answers_.push_back(arp(2, service, &f[6], kBoardIp));
                } else if (asked[0] == 192 && asked[1] == 168 && asked[2] == 1 && asked[3] >= 1 &&
                           asked[3] <= kLastAnsweringStranger) {
                    const Host stranger = {{0x02, 0x10, 0, 0, 0, asked[3]}, {192, 168, 1, asked[3]}};
                    answers_.push_back(arp(2, stranger, &f[6], kBoardIp));
                }
            }
            return;
        }
        if (!is_ipv4_frame(f)) {
            return;
        }
        const size_t at = kIpAt + ihl_of(f);
        const uint8_t proto = f[kIpAt + 9];
        std::string text;
        if (proto == 1 && f.size() > at + 8) {
            if (f[at] == 0) {
                ++t_.pings_answered;
                if (get16(&f[at + 4]) == kProbeId) {
                    probe_replies_.push_back(get16(&f[at + 6]));
                }
            } else if (f[at] == 3) {
                ++t_.unreachables;
            } else if (f[at] == 11) {
                ++t_.time_exceeded;
            }
        } else if (proto == 6 && f.size() > at + 14 && (f[at + 13] & 0x04)) {
            ++t_.resets;
        } else if (press_datagram(f, text)) {
            ++t_.press_datagrams;
            press_texts_.push_back(text);
            answers_.push_back(Generator::echo_from_service(text));
        }
    }

    // The loop for a while, with the peer's answers put on the cable as
    // they come up.
    void pump(Time span)
    {
        const Time end = now() + span;
        while (now() < end && !HasFatalFailure()) {
            run_for(std::min<Time>(end - now(), 1 * kMs));
            flush_answers();
        }
    }

    void flush_answers()
    {
        std::vector<EthBytes> answers;
        answers.swap(answers_);
        for (const auto& a : answers) {
            ++t_.peer_answers;
            const bool echo = type_of(a) == 0x0800;
            inject(Shot{a, false}, kValid, echo ? kEcho : kArpReply, echo, false, now());
        }
    }

    // Every frame the glue hands to the stack comes through here.
    static err_t fuzz_input(struct pbuf* p, struct netif* netif)
    {
        EthBytes bytes(p->tot_len);
        pbuf_copy_partial(p, bytes.data(), p->tot_len, 0);
        const bool wrapped = std::any_of(std::begin(rx_pbuf), std::end(rx_pbuf),
                                         [p](const struct pbuf_custom& r) { return p == &r.pbuf; });
        const uint32_t before = message_count;
        const err_t result = ethernet_input(p, netif);
        if (current_ != nullptr) {
            // A frame kept in its receive buffer past the input call: the
            // glue then holds the descriptor back and reception pauses
            // until the stack lets go. Fragments, the frames the stack
            // keeps, come to it as copies, so this never happens.
            const bool held = wrapped && result == ERR_OK && p->ref != 0;
            EXPECT_FALSE(held) << "the stack kept a frame in its receive buffer past its input call: " << hex(bytes);
            current_->t_.held_past_input += held;
            current_->delivered(bytes, message_count - before);
        }
        return result;
    }

    void delivered(const EthBytes& d, uint32_t counted)
    {
        // The MAC keeps the order: frames ahead of this one were dropped.
        while (!in_flight_.empty()) {
            InFlight& e = in_flight_.front();
            const bool length_type = type_of(e.bytes) < 0x0600;  // the MAC strips pad and CRC by its length
            const bool match = e.deliverable && d.size() <= e.bytes.size() &&
                               (length_type || d.size() == e.bytes.size()) &&
                               std::equal(d.begin(), d.end(), e.bytes.begin());
            if (match) {
                break;
            }
            dropped(e);
            in_flight_.pop_front();
        }
        if (in_flight_.empty()) {
            ADD_FAILURE() << "the stack got a frame that was never sent, or one the MAC must drop: " << hex(d);
            return;
        }
        const InFlight e = std::move(in_flight_.front());
        in_flight_.pop_front();
        if (e.generated) {
            ++t_.reached[e.mutation];
        }
        t_.echoes_counted += counted;
        if (e.valid_echo) {
            ++t_.valid_echoes_reached;
            EXPECT_EQ(counted, 1u) << "a valid echo from the service was not counted: " << hex(d) << where();
        } else if (counted != 0) {
            EXPECT_TRUE(may_count(d) && counted == 1)
                << "the reply count moved by " << counted << " for a " << kMutations[e.mutation].name << " "
                << kTemplateNames[e.tmpl] << " frame: " << hex(d) << where();
        }
    }

    void dropped(const InFlight& e)
    {
        if (e.valid_echo) {
            ++t_.valid_echoes_lost;
        }
    }

    std::string where() const
    {
        return " (seed " + std::to_string(seed_) + ", round " + std::to_string(t_.rounds) + ")";
    }

    // The presses the image took ("udp send" each; presses that overlap
    // make one).
    void count_requests()
    {
        const std::string line = "udp send\r\n";
        for (size_t at = console_.find(line); at != std::string::npos; at = console_.find(line, at + 1)) {
            ++t_.press_requests;
        }
        console_.clear();
    }

    // Nothing held once the stack's timers have run out.
    void check_settled(const std::vector<int>& pools, size_t heap)
    {
        while (!in_flight_.empty()) {
            dropped(in_flight_.front());
            in_flight_.pop_front();
        }
        for (uint32_t i = 0; i < ETH_RX_DESC_CNT; ++i) {
            EXPECT_EQ(rx_pbuf[i].pbuf.ref, 0) << "receive record " << i << " still held" << where();
            EXPECT_NE(DMARxDscrTab[i].DESC3 & ETH_DMARXNDESCRF_OWN, 0u)
                << "receive descriptor " << i << " not back with the DMA" << where();
        }
        const std::vector<int> now_free = free_elements();
        for (int i = 0; i < MEMP_MAX; ++i) {
            EXPECT_EQ(now_free[i], pools[i]) << "lwIP pool " << kPoolNames[i] << where();
        }
        EXPECT_EQ(largest_heap_block(), heap) << "lwIP heap" << where();
        EXPECT_EQ(console_.find("Assertion"), std::string::npos) << console_ << where();
    }

    static constexpr uint16_t kProbeId = 0x7E57;

    inline static EthFuzz* current_ = nullptr;
    Tally t_;
    uint64_t seed_ = 0;
    std::deque<InFlight> in_flight_;
    std::vector<EthBytes> answers_;
    std::vector<EthBytes> round_frames_;  // what the peer sent this round, for a capture of a failing one
    std::vector<std::string> round_kinds_;  // and what each was
    std::vector<uint16_t> probe_replies_;
    std::vector<std::string> press_texts_;
};

TEST_F(EthFuzz, HostileFramesLeaveNothingHeldAndTheImageServing)
{
    const unsigned long frames = env_number("ETH_FUZZ_FRAMES", kDefaultFrames);
    seed_ = env_number("ETH_FUZZ_SEED", kDefaultSeed);
    const char* dump = std::getenv("ETH_FUZZ_DUMP");
    const unsigned long round_frames = std::max(1ul, env_number("ETH_FUZZ_ROUND", kRoundFrames));
    Generator gen(seed_);
    Rng rng{seed_ * 0xD1B54A32D192ED03ull + 7};  // gaps and presses, apart from the frames
    sim::EthMac* mac = board_->model<sim::EthMac>("ETH");
    sim::Button* button = board_->wiring().button();
    ASSERT_NE(button, nullptr);

    // The timers through a full turn: the state every round must come back
    // to.
    pump(kSettle);
    const std::vector<int> pools = free_elements();
    const size_t heap = largest_heap_block();
    ASSERT_GT(heap, MEM_SIZE / 2u);
    const uint32_t count_start = message_count;
    const sim::EthMac::Stats mac_start = mac->stats();

    while (t_.frames < frames && !HasFailure()) {
        round_frames_.clear();
        round_kinds_.clear();
        const uint64_t round_end = std::min<uint64_t>(frames, t_.frames + round_frames);
        uint64_t next_press = t_.frames + rng.range(100, 600);
        while (t_.frames < round_end && !HasFailure()) {
            // The offload off for every fourth stretch of frames, whatever
            // the rounds.
            const bool offload = (t_.frames / kRoundFrames) % 4 != 3;
            set_offload(offload);
            const Volley v = gen.next();
            ++t_.templates[v.tmpl];
            if (!offload) {
                t_.offload_off += v.shots.size();
            }
            for (const Shot& s : v.shots) {
                inject(s, s.mutation, v.tmpl, v.valid_echo, true, now());
            }
            if (t_.frames >= next_press) {
                button->press(now() + rng.below(1000) * kUs, 1);
                ++t_.presses;
                next_press = t_.frames + rng.range(200, 800);
            }
            // Back to back (the ring overruns), a trickle, or a pause.
            const uint32_t r = rng.below(100);
            const Time gap = r < 25 ? 0 : r < 92 ? rng.below(400) * kUs : rng.range(1, 40) * kMs;
            if (gap != 0) {
                pump(gap);
            }
        }
        set_offload(true);
        pump(kSettle);
        ++t_.rounds;
        check_settled(pools, heap);
        if (HasFailure() && dump != nullptr) {
            const std::string path = std::string(dump) + "/eth-seed" + std::to_string(seed_) + "-round" +
                                     std::to_string(t_.rounds - 1) + ".pcap";
            EXPECT_TRUE(write_pcap(path, round_frames_)) << path;
            if (std::FILE* list = std::fopen((path + ".txt").c_str(), "w")) {
                for (size_t i = 0; i < round_kinds_.size(); ++i) {
                    std::fprintf(list, "%zu %s\n", i + 1, round_kinds_[i].c_str());
                }
                std::fclose(list);
            }
            std::printf("[ fuzz ] the round's frames are in %s, what each was in %s.txt\n", path.c_str(), path.c_str());
        }
        count_requests();
    }
    ASSERT_FALSE(HasFailure()) << "stopped at the first failing round" << where();

    // After the storm: a ping from the service is answered, a press gives its
    // datagram, and its echo counts.
    probe_replies_.clear();
    const EthBytes probe =
        ethernet(kBoardMac, kServiceMac, 0x0800, ipv4(kPeerIp, kBoardIp, 1, icmp_echo(8, kProbeId, 1, pattern(56))));
    inject(Shot{probe, false}, kValid, kPing, false, false, now());
    pump(20 * kMs);
    EXPECT_EQ(probe_replies_, std::vector<uint16_t>{1}) << "the ping after the storm";

    press_texts_.clear();
    const uint32_t count_before = message_count;
    button->press(now(), 1);
    ++t_.presses;
    pump(300 * kMs);
    EXPECT_NE(console_.find("udp send\r\n"), std::string::npos);
    ASSERT_EQ(press_texts_.size(), 1u) << "the press after the storm";
    EXPECT_EQ(press_texts_[0], "sending udp client message " + std::to_string(count_before));
    EXPECT_EQ(message_count, count_before + 1) << "its echo";
    pump(kSettle);
    check_settled(pools, heap);
    count_requests();

    const sim::EthMac::Stats& ms = mac->stats();
    std::string line = "[ fuzz ] ETH seed " + std::to_string(seed_) + " frames " + std::to_string(t_.frames) +
                       " rounds " + std::to_string(t_.rounds) + " offload_off " + std::to_string(t_.offload_off);
    for (int m = 0; m < kMutationCount; ++m) {
        line += std::string(" ") + kMutations[m].name + " " + std::to_string(t_.sent[m]) + " " + kMutations[m].name +
                "_reached " + std::to_string(t_.reached[m]);
    }
    for (int k = 0; k < kTemplateCount; ++k) {
        line += std::string(" tmpl_") + kTemplateNames[k] + " " + std::to_string(t_.templates[k]);
    }
    const std::pair<const char*, uint64_t> totals[] = {
        {"valid_echoes_reached", t_.valid_echoes_reached},
        {"valid_echoes_lost", t_.valid_echoes_lost},
        {"echoes_counted", t_.echoes_counted},
        {"count_moved", message_count - count_start},
        {"pings_answered", t_.pings_answered},
        {"unreachables", t_.unreachables},
        {"time_exceeded", t_.time_exceeded},
        {"tcp_resets", t_.resets},
        {"arp_replies", t_.arp_replies},
        {"arp_requests", t_.arp_requests},
        {"presses", t_.presses},
        {"press_requests", t_.press_requests},
        {"press_datagrams", t_.press_datagrams},
        {"peer_answers", t_.peer_answers},
        {"held_past_input", t_.held_past_input},
        {"board_frames", t_.board_frames},
        {"mac_written", ms.rx_frames - mac_start.rx_frames},
        {"mac_bad_fcs", ms.rx_bad_fcs - mac_start.rx_bad_fcs},
        {"mac_filtered", ms.rx_filtered - mac_start.rx_filtered},
        {"mac_watchdog", ms.rx_errors - mac_start.rx_errors},
        {"mac_bad_checksum", ms.rx_bad_checksum - mac_start.rx_bad_checksum},
        {"mac_no_descriptor", ms.rx_no_descriptor - mac_start.rx_no_descriptor},
    };
    for (const auto& [name, value] : totals) {
        line += std::string(" ") + name + " " + std::to_string(value);
    }
    std::printf("%s\n", line.c_str());

    EXPECT_EQ(message_count - count_start, t_.echoes_counted) << "the count moved outside the stack's input";
    if (frames >= 5000) {
        // The frames must reach the stack's paths, not only the MAC's drops.
        EXPECT_GT(t_.valid_echoes_reached, 0u);
        EXPECT_GT(t_.pings_answered, 0u);
        EXPECT_GT(t_.unreachables, 0u);
        EXPECT_GT(t_.resets, 0u);
        EXPECT_GT(t_.press_datagrams, 0u);
        EXPECT_GT(ms.rx_no_descriptor - mac_start.rx_no_descriptor, 0u) << "no burst overran the ring";
        EXPECT_GT(ms.rx_bad_checksum - mac_start.rx_bad_checksum, 0u);
        for (Mutation m : {kTruncated, kIpTotalLength, kIpHeaderLength, kIpFlagsOffset, kUdpLength, kIcmpOdd,
                           kFragOutOfOrder, kFragOverlap, kFragDuplicate, kFragIncomplete, kFragTooMany, kArpOdd,
                           kOddSource, kBitFlips}) {
            EXPECT_GT(t_.reached[m], 0u) << kMutations[m].name << " never reached the stack";
        }
    }
}

// Frames the storm found, each on its own. An IPv4 fragment with no data
// (total length equal to the header's): lwIP would chain an empty piece
// into the reassembled ping, and its ARP queue then takes the reply for a
// queue of packets and reports an assertion on the console while the
// reply waits for the host's address. The glue drops such a fragment, as
// other stacks do; the datagram never completes and runs out.
TEST_F(EthFuzz, EmptyFragmentNeverReachesTheStack)
{
    const std::vector<int> pools = free_elements();
    const size_t heap = largest_heap_block();
    const Host host = {{0x02, 0x10, 0, 0, 0, 21}, {192, 168, 1, 21}};  // unknown to the board, answers ARP
    const EthBytes ping = icmp_echo(8, 0x4242, 1, pattern(40));       // 48 bytes: offset 6 for the empty piece
    const EthBytes first = ethernet(kBoardMac, host.mac, 0x0800, ipv4(host.ip, kBoardIp, 1, ping, 0x77, 0x2000));
    const EthBytes empty = ethernet(kBoardMac, host.mac, 0x0800, ipv4(host.ip, kBoardIp, 1, {}, 0x77, 48 / 8));
    inject(Shot{first, false}, kValid, kFragmented, false, true, now());
    inject(Shot{empty, false, kFragIncomplete}, kFragIncomplete, kFragmented, false, true, now());
    pump(20 * kMs);
    EXPECT_EQ(t_.reached[kValid], 1u);
    EXPECT_EQ(t_.reached[kFragIncomplete], 0u) << "the empty fragment reached the stack";
    EXPECT_EQ(console_.find("Assertion"), std::string::npos) << console_;
    pump(kSettle);
    check_settled(pools, heap);
    EXPECT_EQ(t_.pings_answered, 0u);
    EXPECT_EQ(t_.time_exceeded, 1u) << "the datagram ran out, with the first fragment in";
}

}  // namespace
