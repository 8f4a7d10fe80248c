// The network at the far end of the board's Ethernet cable, when no test
// plugs in a peer of its own: one host, 192.168.1.206 at 02:00:00:00:00:CE
// (a locally administered address), that answers ARP requests for its
// address, ICMP echo requests, and echoes UDP datagrams sent to its port 7
// back to the sender's port, all with correct checksums, pad and FCS.
//
// It drops what a real host would: frames with a bad FCS, frames for
// another station, IPv4 packets with a bad header or payload checksum.
// Replies leave after the host's latency (--peer-delay). Knobs for what a
// person could do to that host: take it away (--peer-absent: nothing
// answers), stop its echo service (--peer-silent: ARP and ping answered, UDP
// not echoed), or have it answer from the wrong port (--peer-wrong-port:
// replies come from port 8).
#pragma once

#include <cstdint>
#include <memory>

#include "sim/eth_wire.h"

namespace sim {

class Board;

class NetworkPeer : public EthPeer {
public:
    struct Config {
        bool absent = false;
        bool silent = false;
        bool wrong_port = false;
        Time delay = 100 * kUs;
    };
    static constexpr uint8_t kMac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0xCE};
    static constexpr uint8_t kIp[4] = {192, 168, 1, 206};
    static constexpr uint16_t kEchoPort = 7;
    static constexpr uint16_t kWrongPort = 8;

    explicit NetworkPeer(const Config& config) : config_(config) {}
    static Config from_options(const Board& board);

    void frame_from_board(const EthBytes& frame, Time now) override;

    struct Counts {
        uint64_t frames = 0;        // arrived from the board
        uint64_t bad_fcs = 0;       // dropped: FCS wrong or frame too short
        uint64_t bad_checksum = 0;  // dropped: IPv4 header, ICMP or UDP checksum wrong
        uint64_t arp_replies = 0;
        uint64_t ping_replies = 0;
        uint64_t udp_echoes = 0;
    };
    const Counts& counts() const { return counts_; }

private:
    void arp(const EthBytes& f, Time now);
    void ipv4(const EthBytes& f, Time now);
    void send_ipv4(const uint8_t* to_mac, const uint8_t* to_ip, uint8_t proto, const EthBytes& payload, Time now);
    void send(EthBytes frame, Time now);

    Config config_;
    Counts counts_;
    uint16_t next_id_ = 1;
};

// The peer the options ask for: the one place a board's cable gets its far
// end. The built-in host, or the host's TAP device with --tap (eth_tap.h).
std::unique_ptr<EthPeer> make_network_peer(Board& board);

}  // namespace sim
