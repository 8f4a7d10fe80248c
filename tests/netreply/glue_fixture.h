// The Netreply image on the MAC, PHY and cable models, brought up as main
// does it, once per test process for all its suites (lwIP cannot be started
// twice), with a test peer on the cable that sends frames and keeps the
// board's. Frame builders for the peer's side.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ethernetif.h"
#include "gpio.h"
#include "lwip.h"
#include "main.h"
#include "netif/ethernet.h"
#include "netreply.h"
#include "sim/board.h"
#include "sim/eth_mac.h"
#include "sim/eth_wire.h"
#include "system_stm32h7xx.h"
#include "usart.h"

namespace glue_test {

using sim::EthBytes;
using sim::kMs;
using sim::kUs;
using sim::Time;

const uint8_t kBoardMac[6] = {0x00, 0x80, 0xE1, 0x00, 0x00, 0x00};
const uint8_t kBoardIp[4] = {192, 168, 1, 110};
const uint8_t kPeerIp[4] = {192, 168, 1, 206};

// The host a test plays, on the peer's side of the cable.
struct Host {
    uint8_t mac[6];
    uint8_t ip[4];
};

inline void append(EthBytes& b, const uint8_t* p, size_t n) { b.insert(b.end(), p, p + n); }
inline void append16(EthBytes& b, uint16_t v)
{
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}

inline EthBytes ethernet(const uint8_t* dst, const uint8_t* src, uint16_t type, const EthBytes& payload)
{
    EthBytes f;
    append(f, dst, 6);
    append(f, src, 6);
    append16(f, type);
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
}

inline EthBytes arp(uint16_t op, const Host& from, const uint8_t* target_mac, const uint8_t* target_ip)
{
    EthBytes a;
    append16(a, 1);
    append16(a, 0x0800);
    a.push_back(6);
    a.push_back(4);
    append16(a, op);
    append(a, from.mac, 6);
    append(a, from.ip, 4);
    append(a, target_mac, 6);
    append(a, target_ip, 4);
    const uint8_t broadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    return ethernet(op == 1 ? broadcast : target_mac, from.mac, 0x0806, a);
}

// An IPv4 packet (header checksum filled in); `offset_field` holds the
// flags and fragment offset as on the wire.
inline EthBytes ipv4(const uint8_t* src, const uint8_t* dst, uint8_t proto, const EthBytes& payload, uint16_t id = 1,
              uint16_t offset_field = 0)
{
    EthBytes p;
    p.push_back(0x45);
    p.push_back(0);
    append16(p, static_cast<uint16_t>(20 + payload.size()));
    append16(p, id);
    append16(p, offset_field);
    p.push_back(64);
    p.push_back(proto);
    append16(p, 0);
    append(p, src, 4);
    append(p, dst, 4);
    sim::net::put16(&p[10], sim::net::checksum_of(sim::net::ones_sum(p.data(), 20)));
    p.insert(p.end(), payload.begin(), payload.end());
    return p;
}

inline EthBytes icmp_echo(uint8_t type, uint16_t id, uint16_t seq, const EthBytes& data)
{
    EthBytes m = {type, 0, 0, 0};
    append16(m, id);
    append16(m, seq);
    m.insert(m.end(), data.begin(), data.end());
    sim::net::put16(&m[2], sim::net::checksum_of(sim::net::ones_sum(m.data(), m.size())));
    return m;
}

inline EthBytes udp(uint16_t sport, uint16_t dport, const std::string& text)
{
    EthBytes u;
    append16(u, sport);
    append16(u, dport);
    append16(u, static_cast<uint16_t>(8 + text.size()));
    append16(u, 0);  // no checksum: allowed for UDP over IPv4
    u.insert(u.end(), text.begin(), text.end());
    return u;
}

inline EthBytes pattern(size_t n)
{
    EthBytes d(n);
    for (size_t i = 0; i < n; ++i) {
        d[i] = static_cast<uint8_t>(i * 7 + 3);
    }
    return d;
}

// The test peer, with a look at the board while each of its frames arrives.
struct GluePeer : public sim::EthTestPeer {
    std::function<void(const EthBytes&)> on_frame;  // called as the frame's last bit comes in
    void frame_from_board(const EthBytes& frame, Time now) override
    {
        if (on_frame) {
            on_frame(frame);
        }
        sim::EthTestPeer::frame_from_board(frame, now);
    }
};

// A frame the glue handed to the stack, as it was at that moment.
struct Delivered {
    uint16_t tot_len;
    uint16_t len;
    bool chained;
    int record;       // the rx_pbuf record that wraps it, -1 for none (a copy)
    int buffer;       // the receive buffer its payload lies in, -1 for none
    uint32_t rdes3;   // write-back status of the frame's last receive descriptor
    EthBytes bytes;
};

// A frame the board sent, parsed far enough for the checks here.
struct Seen {
    EthBytes f;  // without FCS
    uint16_t type() const { return sim::net::get16(&f[12]); }
    bool is_arp(uint16_t op) const { return type() == 0x0806 && sim::net::get16(&f[20]) == op; }
    const uint8_t* arp_target_ip() const { return &f[38]; }
    bool is_ipv4(uint8_t proto) const { return type() == 0x0800 && f[23] == proto; }
    const uint8_t* ip_dst() const { return &f[30]; }
    size_t ip_total() const { return sim::net::get16(&f[16]); }
    uint16_t offset_field() const { return sim::net::get16(&f[20]); }
    EthBytes ip_payload() const { return EthBytes(f.begin() + 34, f.begin() + 14 + static_cast<long>(ip_total())); }
};

// The board's image, brought up once, and the test peer plugged into its cable.
class Glue : public ::testing::Test {
protected:
    static void SetUpTestSuite() { bring_up({}); }

    // Options as on the command line, without the leading dashes, "name" or
    // "name=value". Every suite of the program shares the first bring-up.
    static void bring_up(const std::vector<std::string>& options)
    {
        if (board_ != nullptr) {
            return;
        }
        persistent_ = std::make_unique<sim::Persistent>();
        options_ = std::make_unique<sim::Options>();
        for (const auto& o : options) {
            const auto eq = o.find('=');
            options_->set(o.substr(0, eq), eq == std::string::npos ? "" : o.substr(eq + 1));
        }
        board_ = std::make_unique<sim::Board>(*options_, *persistent_);
        whole_console_.clear();
        board_->outputs().set_console_sink([](Time, uint8_t b) {
            console_.push_back(static_cast<char>(b));
            whole_console_.push_back(static_cast<char>(b));
        });
        board_->model<sim::EthMac>("ETH")->wire().attach(peer_);

        SystemInit();
        image_setup(nullptr);
        netreply_connect();
    }

public:
    // The end of the program's run: the board goes before the peer does.
    static void power_off() { board_.reset(); }

protected:

    void SetUp() override
    {
        run_for(10 * kMs);
        peer_.received.clear();
        console_.clear();
        delivered_.clear();
    }

    // No receive record or buffer is lost, whatever the test did: once the
    // loop has taken up what is left, every record is released and every
    // receive descriptor is back with the DMA (when the driver has them).
    void TearDown() override
    {
        gnetif.input = ethernet_input;
        peer_.on_frame = nullptr;
        run_for(5 * kMs);
        for (uint32_t i = 0; i < ETH_RX_DESC_CNT; ++i) {
            EXPECT_EQ(rx_pbuf[i].pbuf.ref, 0) << "receive record " << i << " still held";
            if (heth.RxDescList.RxDesc[i] != nullptr) {
                EXPECT_NE(DMARxDscrTab[i].DESC3 & ETH_DMARXNDESCRF_OWN, 0u)
                    << "receive descriptor " << i << " not back with the DMA";
            }
        }
    }

    // From now on until the test ends, every frame the glue hands to the
    // stack is kept in delivered_ on its way to lwIP's input.
    static void watch_input() { gnetif.input = keep_and_input; }

    static err_t keep_and_input(struct pbuf* p, struct netif* netif)
    {
        Delivered d{p->tot_len, p->len, p->next != nullptr, -1, -1, 0, EthBytes(p->tot_len)};
        pbuf_copy_partial(p, d.bytes.data(), p->tot_len, 0);
        for (int i = 0; i < static_cast<int>(ETH_RX_DESC_CNT); ++i) {
            if (p == &rx_pbuf[i].pbuf) {
                d.record = i;
            }
            if (p->payload == Rx_Buff[i]) {
                d.buffer = i;
            }
        }
        const ETH_RxDescListTypeDef& list = heth.RxDescList;
        if (list.AppDescNbr != 0U) {
            d.rdes3 = DMARxDscrTab[(list.FirstAppDesc + list.AppDescNbr - 1U) % ETH_RX_DESC_CNT].DESC3;
        }
        delivered_.push_back(std::move(d));
        return ethernet_input(p, netif);
    }

    static Time now() { return board_->now(); }

    // The main loop's passes for a while of virtual time.
    static void run_for(Time span)
    {
        const Time end = now() + span;
        while (now() < end) {
            MX_LWIP_Process();
            netreply_serve_requests();
        }
    }

    static void send(const EthBytes& frame) { peer_.send(frame, now()); }

    // Frames the board sent since the test's start, without their FCS.
    static std::vector<Seen> sent()
    {
        std::vector<Seen> out;
        for (const auto& r : peer_.received) {
            out.push_back({EthBytes(r.frame.begin(), r.frame.end() - sim::net::kFcsLen)});
        }
        return out;
    }

    // Makes the board learn `host` from an ARP request of its own for the
    // board, which the board answers.
    static void introduce(const Host& host)
    {
        const uint8_t unknown[6] = {};
        send(arp(1, host, unknown, kBoardIp));
        run_for(2 * kMs);
    }

    inline static std::unique_ptr<sim::Persistent> persistent_;
    inline static std::unique_ptr<sim::Options> options_;
    inline static std::unique_ptr<sim::Board> board_;
    inline static GluePeer peer_;
    inline static std::vector<Delivered> delivered_;
    inline static std::string console_;        // since the test's start
    inline static std::string whole_console_;  // since power-on
};

// The board lives from the first suite's start to the end of the run.
struct GlueBoardLifetime : public ::testing::Environment {
    void TearDown() override { Glue::power_off(); }
};
inline ::testing::Environment* const kGlueBoardLifetime = ::testing::AddGlobalTestEnvironment(new GlueBoardLifetime);

}  // namespace glue_test
