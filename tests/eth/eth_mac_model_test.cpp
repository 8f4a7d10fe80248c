// The Ethernet MAC, MTL and DMA model driven at register level, with
// descriptors and buffers in the test's own memory and a test peer at the
// far end of the cable: what leaves, what arrives, what the descriptors and
// status registers say, and when, in virtual time.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "board_fixture.h"
#include "pin_setup.h"
#include "scratch.h"
#include "sim/eth_mac.h"
#include "sim/eth_peer.h"
#include "sim/eth_wire.h"
#include "sim/lan8742.h"
#include "sim/memory_port.h"

using sim::kMs;
using sim::kNever;
using sim::kNs;
using sim::kUs;
using sim::Time;
using Bytes = std::vector<uint8_t>;

namespace {

// ---- The block as the reference manual maps it --------------------------------------------

constexpr uint32_t kEth = 0x40028000;
constexpr uint32_t kRccAhb1Enr = 0x58024400 + 0xD8;
constexpr uint32_t kEthClocks = 7u << 15;  // ETH1MAC, ETH1TX, ETH1RX

constexpr uint32_t MACCR = 0x000, MACPFR = 0x008, MACA0HR = 0x300, MACA0LR = 0x304;
constexpr uint32_t MTLTXQOMR = 0xD00, MTLTXQDR = 0xD08, MTLRXQOMR = 0xD30;
constexpr uint32_t DMAMR = 0x1000, DMADSR = 0x100C, DMACCR = 0x1100, DMACTXCR = 0x1104, DMACRXCR = 0x1108;
constexpr uint32_t DMACTXDLAR = 0x1114, DMACRXDLAR = 0x111C, DMACTXDTPR = 0x1120, DMACRXDTPR = 0x1128;
constexpr uint32_t DMACTXRLR = 0x112C, DMACRXRLR = 0x1130, DMACIER = 0x1134, DMACSR = 0x1160, DMACMFCR = 0x116C;

// Control bits of the MAC configuration register; start() writes its chosen set first without RE
// and TE and ORs them in only as its last step, after both DMA directions are running, so no frame
// can arrive before the receive ring is armed.
constexpr uint32_t RE = 1u << 0, TE = 1u << 1, DM = 1u << 13, FES = 1u << 14, ACS = 1u << 20, CST = 1u << 21;
constexpr uint32_t IPC = 1u << 27, SARC_REPLACE0 = 3u << 28;
constexpr uint32_t PR = 1u << 0, PM = 1u << 4, DBF = 1u << 5;
constexpr uint32_t FTQ = 1u << 0, TSF = 1u << 1, RSF = 1u << 5;
// DSL_2 sets the descriptor skip length to two words, matching Desc::backup; kRxBufLen is shifted
// left by one because the buffer size field in DMACRXCR starts at bit 1, so 1524 is written as
// 3048 (0xBE8).
constexpr uint32_t SWR = 1u << 0, DSL_2 = 2u << 18, ST = 1u << 0, OSF = 1u << 4, SR = 1u << 0, PBL32 = 32u << 16;
// Status bits of DMACSR; the tests clear them by writing 1s back, and expect a 0 write to leave
// them set.
constexpr uint32_t TI = 1u << 0, TBU = 1u << 2, RI = 1u << 6, RBU = 1u << 7, FBE = 1u << 12, NIS = 1u << 15;
constexpr uint32_t TIE = 1u << 0, RIE = 1u << 6, NIE = 1u << 15;

// Bits of the fourth descriptor word; OWN hands a descriptor to the DMA, and the DMA clears it on
// write-back while keeping FD and LD to mark the first and last descriptor of a frame.
constexpr uint32_t OWN = 1u << 31, FD = 1u << 29, LD = 1u << 28;
constexpr uint32_t TX_IOC = 1u << 31;  // in DESC2
// Checksum insertion control, placed in TDES3 bits 16-17 through queue_tx's flags: header only,
// full with the pseudo-header computed by the MAC, or full with the pseudo-header sum already
// supplied by software in the checksum field.
constexpr uint32_t CIC_HEADER = 1u << 16, CIC_FULL_PSEUDO = 3u << 16, CIC_FULL_SOFTWARE = 2u << 16;
constexpr uint32_t TX_FF = 1u << 13, TX_ES = 1u << 15;
// PL masks the packet length the DMA writes back into RDES3; rx_frame and the receive tests read
// the stored length through it.
constexpr uint32_t RX_IOC = 1u << 30, BUF1V = 1u << 24, RX_ES = 1u << 15, RX_GP = 1u << 23, PL = 0x7FFF;
constexpr uint32_t RDES1_IPV4 = 1u << 4, RDES1_IPHE = 1u << 3, RDES1_PT = 7;

// Line number relative to sim::Core::kFirstIrq, checked as pending in the receive interrupt test.
constexpr int kEthIrq = 61;
constexpr Time kLinkTime = 1300 * kMs;  // the PHY's auto-negotiation and then some

// ---- Descriptors and buffers: static, as a firmware places them ------------------------

struct Desc {
    // The four words the DMA reads and writes back; tests inspect w[1] for receive checksum status
    // and w[3] for OWN, FD, LD and length.
    uint32_t w[4];
    uint32_t backup[2];  // the driver's words, skipped by the DMA
};
// Ring addresses step by sizeof(Desc), and the DMA steps by four words plus the DSL_2 skip, so
// both must come to 24 bytes or every descriptor after the first would be misread.
static_assert(sizeof(Desc) == 24, "four DMA words and two driver words");

// Written into the ring length registers as kRing - 1, i.e. 3 for four descriptors.
constexpr unsigned kRing = 4;
// The receive buffer size given to the DMA; the buffers are four bytes longer so the test can
// check that byte 1524 of a full 1524-byte buffer is never written.
constexpr uint32_t kRxBufLen = 1524;
Desc g_tx[kRing];
Desc g_rx[kRing];
uint8_t g_rx_buf[kRing][1528];
// queue_frame copies a whole frame into one of these, so frames sent through it must fit 2048
// bytes.
uint8_t g_tx_buf[kRing][2048];

// Every address put into a register or descriptor goes through this, so the DMA reaches the same
// memory the test reads back.
uint32_t addr(const void* p) { return sim::memory_address(p); }

// ---- Frames, built and checked with the test's own arithmetic -------------------------

const uint8_t kOwnMac[6] = {0x00, 0x80, 0xE1, 0x00, 0x00, 0x00};
// The far end's address; kOtherMac differs from kOwnMac only in its last byte, so the address
// filter drops it unless promiscuous mode is on.
const uint8_t kPeerMac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0xCE};
const uint8_t kOtherMac[6] = {0x00, 0x80, 0xE1, 0x00, 0x00, 0x01};
const uint8_t kBroadcastMac[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
const uint8_t kMulticastMac[6] = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x01};
const uint8_t kOwnIp[4] = {192, 168, 1, 110};
const uint8_t kPeerIp[4] = {192, 168, 1, 206};
constexpr uint16_t kLocalExperimental = 0x88B5;

// Bit by bit, so that the model's table-driven CRC is not checked against itself.
uint32_t crc32_bitwise(const uint8_t* p, size_t n)
{
    // Reflected CRC-32: all-ones start, polynomial 0xEDB88320 applied LSB first, and the result
    // inverted; EthFcs.KnownAnswer checks it gives 0xCBF43926 for the nine digits "123456789".
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int k = 0; k < 8; ++k) {
            // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the
            // polynomial is XORed in only for a 1 bit, without a branch.
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

bool fcs_matches(const Bytes& f)
{
    // A frame shorter than its own FCS cannot match, and the size - 4 below would wrap.
    if (f.size() < 4) {
        return false;
    }
    const size_t n = f.size() - 4;
    // The FCS is read least significant byte first, as it goes on the cable; the last byte is
    // widened to uint32_t before the 24-bit shift so the promoted int cannot reach its sign bit.
    const uint32_t fcs = f[n] | (f[n + 1] << 8) | (f[n + 2] << 16) | (static_cast<uint32_t>(f[n + 3]) << 24);
    return crc32_bitwise(f.data(), n) == fcs;
}

// Network byte order: most significant byte first, as IP, UDP, ARP and EtherType fields are laid
// out.
uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
void set16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

// One's-complement sum folded to 16 bits.
uint16_t fold_sum(const uint8_t* p, size_t n, uint32_t sum = 0)
{
    // Bytes are paired big-endian; an odd trailing byte is taken as the high half with a zero low
    // half. The sum argument lets a pseudo-header total be carried in.
    for (size_t i = 0; i < n; i += 2) {
        sum += (p[i] << 8) | (i + 1 < n ? p[i + 1] : 0);
    }
    // Repeated because one fold can itself carry: 0x1FFFF folds to 0x10000, then to 0x0001.
    while (sum >> 16) {
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return static_cast<uint16_t>(sum);
}

// Payload byte i of the frame, counted from the frame start, holds seed + 7*i truncated to 8 bits,
// so byte 20 of a frame with seed 2 is 142; tests use that byte to tell frames apart.
Bytes ether(const uint8_t* dst, const uint8_t* src, uint16_t type, size_t payload_len, uint8_t seed = 0)
{
    Bytes f(14 + payload_len);
    std::memcpy(f.data(), dst, 6);
    std::memcpy(f.data() + 6, src, 6);
    set16(&f[12], type);
    for (size_t i = 14; i < f.size(); ++i) {
        f[i] = static_cast<uint8_t>(seed + i * 7);
    }
    return f;
}

// An IPv4 packet in an Ethernet frame, its checksums zero.
Bytes ipv4(const uint8_t* dst_mac, const uint8_t* src_mac, const uint8_t* src_ip, const uint8_t* dst_ip,
           uint8_t proto, const Bytes& l4)
{
    // Only the fields set below are non-zero: version 4 with a 20-byte header (0x45), total
    // length, identification, TTL 255 and protocol; flags and the header checksum at h+10 stay
    // zero.
    Bytes f(14 + 20);
    std::memcpy(f.data(), dst_mac, 6);
    std::memcpy(f.data() + 6, src_mac, 6);
    set16(&f[12], 0x0800);
    uint8_t* h = &f[14];
    h[0] = 0x45;
    set16(h + 2, static_cast<uint16_t>(20 + l4.size()));
    set16(h + 4, 0x1234);
    h[8] = 255;
    h[9] = proto;
    std::memcpy(h + 12, src_ip, 4);
    std::memcpy(h + 16, dst_ip, 4);
    // Grown after the header is written so that h, taken before, still points into the vector
    // until this resize.
    f.resize(14 + 20 + l4.size());
    std::copy(l4.begin(), l4.end(), f.begin() + 14 + 20);
    return f;
}

Bytes udp(const uint8_t* dst_mac, const uint8_t* src_mac, const uint8_t* src_ip, const uint8_t* dst_ip,
          uint16_t sport, uint16_t dport, const std::string& text)
{
    // The UDP length covers its 8-byte header plus the text; the checksum at l4[6] stays zero for
    // the MAC or fill_checksums to set.
    Bytes l4(8);
    set16(&l4[0], sport);
    set16(&l4[2], dport);
    set16(&l4[4], static_cast<uint16_t>(8 + text.size()));
    l4.insert(l4.end(), text.begin(), text.end());
    return ipv4(dst_mac, src_mac, src_ip, dst_ip, 17, l4);
}

Bytes icmp_echo(const uint8_t* dst_mac, const uint8_t* src_mac, const uint8_t* src_ip, const uint8_t* dst_ip)
{
    // Echo request of 13 bytes (type 8, code 0, zero checksum, identifier 1, sequence 7, five
    // bytes of text), giving a 47-byte frame that the MAC must pad to 60.
    Bytes l4 = {8, 0, 0, 0, 0x00, 0x01, 0x00, 0x07, 'p', 'i', 'n', 'g', '!'};
    return ipv4(dst_mac, src_mac, src_ip, dst_ip, 1, l4);
}

Bytes arp_request(const uint8_t* sender_mac, const uint8_t* sender_ip, const uint8_t* target_ip)
{
    // 42 bytes, zero-filled so the target hardware address at a+18 stays zero; operation 1 is a
    // request, and the frame is below the 60-byte minimum on purpose.
    Bytes f(14 + 28, 0);
    std::memcpy(f.data(), kBroadcastMac, 6);
    std::memcpy(f.data() + 6, sender_mac, 6);
    set16(&f[12], 0x0806);
    uint8_t* a = &f[14];
    set16(a, 1);
    set16(a + 2, 0x0800);
    a[4] = 6;
    a[5] = 4;
    set16(a + 6, 1);
    std::memcpy(a + 8, sender_mac, 6);
    std::memcpy(a + 14, sender_ip, 4);
    std::memcpy(a + 24, target_ip, 4);
    return f;
}

// The IP header length comes from the low nibble of its first byte, in 32-bit words: 0x45 gives 14
// + 20 = 34.
size_t l4_offset(const Bytes& f) { return 14 + (f[14] & 0xF) * 4; }
// The L4 length is taken from the IP total length, not the frame size, so a pad after the packet
// never counts.
size_t l4_length(const Bytes& f) { return be16(&f[16]) - (f[14] & 0xF) * 4u; }
// Offset of the checksum inside the L4 header: 6 for UDP, 16 for TCP, 2 for anything else, which
// covers ICMP.
size_t l4_field(uint8_t proto) { return proto == 17 ? 6 : proto == 6 ? 16 : 2; }

uint32_t pseudo(const Bytes& f)
{
    // Source and destination IP (bytes 26-33), protocol and L4 length, left unfolded to be passed
    // as fold_sum's starting sum.
    return fold_sum(&f[26], 8) + f[23] + static_cast<uint32_t>(l4_length(f));
}

// A correct header, its own checksum included, sums to 0xFFFF in one's complement.
bool ip_header_ok(const Bytes& f) { return fold_sum(&f[14], (f[14] & 0xF) * 4u) == 0xFFFF; }

bool l4_ok(const Bytes& f)
{
    const uint8_t proto = f[23];
    // ICMP has no pseudo-header, so its sum starts at zero.
    const uint32_t init = proto == 1 ? 0 : pseudo(f);
    return fold_sum(&f[l4_offset(f)], l4_length(f), init) == 0xFFFF;
}

// Fills in correct checksums, as a sender that computes its own.
void fill_checksums(Bytes& f)
{
    uint8_t* h = &f[14];
    // The old field is zeroed first so it does not count in the sum that replaces it; the same is
    // done for the L4 field below.
    set16(h + 10, 0);
    set16(h + 10, static_cast<uint16_t>(~fold_sum(h, 20)));
    const uint8_t proto = h[9];
    uint8_t* field = &f[l4_offset(f) + l4_field(proto)];
    set16(field, 0);
    const uint32_t init = proto == 1 ? 0 : pseudo(f);
    set16(field, static_cast<uint16_t>(~fold_sum(&f[l4_offset(f)], l4_length(f), init)));
}

// Assumes at least four bytes, as every frame the peer receives carries an FCS.
Bytes without_fcs(const Bytes& f) { return Bytes(f.begin(), f.end() - 4); }

// ---- The fixture ------------------------------------------------------------------------

class EthMacTest : public board_test::BoardFixture {
protected:
    // The rings and buffers are globals shared by every test in the process, so each fixture
    // zeroes them before the board can touch them; with test_peer false the wire keeps whatever
    // peer the board set up, which the network peer tests rely on.
    explicit EthMacTest(const std::vector<std::string>& options = {}, bool test_peer = true)
        : BoardFixture(options)
    {
        std::memset(g_tx, 0, sizeof g_tx);
        std::memset(g_rx, 0, sizeof g_rx);
        std::memset(g_rx_buf, 0, sizeof g_rx_buf);
        std::memset(g_tx_buf, 0, sizeof g_tx_buf);
        // Read-modify-write so the other clock enables in the register stay as they are.
        board().cpu().bus_write(kRccAhb1Enr, board().cpu().bus_read(kRccAhb1Enr, 4) | kEthClocks, 4);
        board_test::route_pins(board(), "ETH");  // as the image's pin set-up leaves them
        if (test_peer) {
            mac().wire().attach(peer_);
        }
    }

    // Members are destroyed before the base class, so peer_ goes while the board that owns the
    // wire still exists; detaching first keeps the wire from holding a destroyed peer.
    ~EthMacTest() override
    {
        if (peer_.plugged_in()) {
            mac().wire().attach(nullptr);  // the peer goes before the board
        }
    }

    // The model is looked up by name on each call, so after a board is rebuilt this reaches the
    // new one.
    sim::EthMac& mac() { return *board().model<sim::EthMac>("ETH"); }
    uint32_t rd(uint32_t offset) { return board().cpu().bus_read(kEth + offset, 4); }
    void wr(uint32_t offset, uint32_t value) { board().cpu().bus_write(kEth + offset, value, 4); }
    void idle_until(Time t)
    {
        // idle takes a duration, so a target already passed is skipped instead of giving a
        // negative wait.
        if (t > now()) {
            idle(t - now());
        }
    }

    void wait_for_link()
    {
        idle(kLinkTime);
        ASSERT_TRUE(board().wiring().phy()->link_up());
    }

    // Set up as a driver does: reset, MAC, filter address, store and
    // forward, 24-byte descriptors, rings of four with the receive ring
    // armed and its tail at the last descriptor, both directions started.
    void start(uint32_t maccr = FES | DM | IPC | CST | ACS | SARC_REPLACE0, bool enable_tx = true)
    {
        // The software reset must finish before any other register is written, as it restores them
        // all; the test waits 10 µs and then requires SWR to have cleared.
        wr(DMAMR, SWR);
        idle(10 * kUs);
        ASSERT_EQ(rd(DMAMR) & SWR, 0u);
        maccr_ = maccr;
        wr(MACCR, maccr);
        wr(MACA0HR, 0x0000);
        wr(MACA0LR, 0x00E18000);  // 00:80:E1:00:00:00
        wr(MTLTXQOMR, TSF);
        wr(MTLRXQOMR, RSF);
        wr(DMACCR, DSL_2);
        wr(DMACTXCR, PBL32);
        // Written without SR first so the buffer size and burst length are in place before
        // reception starts below.
        wr(DMACRXCR, PBL32 | (kRxBufLen << 1));
        wr(DMACTXDLAR, addr(g_tx));
        wr(DMACTXRLR, kRing - 1);
        wr(DMACRXDLAR, addr(g_rx));
        wr(DMACRXRLR, kRing - 1);
        for (unsigned i = 0; i < kRing; ++i) {
            arm_rx(i);
        }
        // The DMA uses descriptors up to, but not including, the tail: with the tail at descriptor
        // 3 it has descriptors 0 to 2, and a fourth frame finds none.
        wr(DMACRXDTPR, addr(&g_rx[kRing - 1]));
        // Tail equal to the list head means nothing to send until a test writes a later tail.
        wr(DMACTXDTPR, addr(&g_tx[0]));
        wr(DMACTXCR, PBL32 | ST);
        wr(DMACRXCR, PBL32 | (kRxBufLen << 1) | SR);
        wr(MACCR, maccr | RE | (enable_tx ? TE : 0));
    }

    void arm_rx(unsigned i)
    {
        // Only buffer 1 is used; w[1] and w[2] are cleared because the DMA writes status back into
        // w[1] and the checksum tests read it.
        g_rx[i].w[0] = addr(g_rx_buf[i]);
        g_rx[i].w[1] = 0;
        g_rx[i].w[2] = 0;
        g_rx[i].w[3] = OWN | RX_IOC | BUF1V;
    }

    // One descriptor's worth of a frame; the DMA sees it at the next tail write.
    void queue_tx(unsigned i, const uint8_t* b1, uint32_t l1, const uint8_t* b2, uint32_t l2, uint32_t frame_len,
                  uint32_t flags)
    {
        // A missing buffer is given as address 0; w[2] holds buffer 1's length in its low half and
        // buffer 2's in the high half, with the completion interrupt asked only on the last
        // descriptor of a frame.
        g_tx[i].w[0] = b1 ? addr(b1) : 0;
        g_tx[i].w[1] = b2 ? addr(b2) : 0;
        g_tx[i].w[2] = l1 | (l2 << 16) | ((flags & LD) ? TX_IOC : 0);
        // Every descriptor of a frame carries the whole frame length, not just its own share: a
        // 314-byte frame alone gives OWN | FD | LD | 314.
        g_tx[i].w[3] = OWN | flags | frame_len;
    }

    // A whole frame in descriptor i, from a buffer of the test's.
    void queue_frame(unsigned i, const Bytes& frame, uint32_t flags = 0)
    {
        // Descriptor i always uses buffer i, so up to four frames can be queued at once without
        // overlap.
        std::memcpy(g_tx_buf[i], frame.data(), frame.size());
        const auto n = static_cast<uint32_t>(frame.size());
        queue_tx(i, g_tx_buf[i], n, nullptr, 0, n, FD | LD | flags);
    }
    // Wraps at the ring size, so tx_tail(4) points back at descriptor 0.
    void tx_tail(unsigned i) { wr(DMACTXDTPR, addr(&g_tx[i % kRing])); }

    // The frame the DMA wrote into receive descriptor i.
    Bytes rx_frame(unsigned i) const
    {
        // Capped at one buffer, so for a frame spread over two descriptors this returns only the
        // first buffer's part.
        const uint32_t len = g_rx[i].w[3] & PL;
        return Bytes(g_rx_buf[i], g_rx_buf[i] + std::min<uint32_t>(len, kRxBufLen));
    }

    sim::EthTestPeer peer_;
    uint32_t maccr_ = 0;
};

// ---- Software reset -----------------------------------------------------------------------

class EthMacReset : public EthMacTest {};

TEST_F(EthMacReset, EndsShortlyAndRestoresResetValues)
{
    // Non-reset values are written first so the reset has something to restore.
    wr(MACCR, FES | DM | RE | TE);
    wr(MACA0HR, 0x1234);
    wr(DMAMR, SWR);
    // SWR reads back as 1 for the whole reset time; only completion clears it.
    EXPECT_EQ(rd(DMAMR) & SWR, SWR) << "the request bit reads 1 while the reset runs";
    idle(sim::EthMac::kResetTime);
    EXPECT_EQ(rd(DMAMR) & SWR, 0u);
    EXPECT_EQ(rd(MACCR), 0u);
    EXPECT_EQ(rd(MACA0HR), 0x8000FFFFu);
    EXPECT_EQ(rd(MACA0LR), 0xFFFFFFFFu);
    EXPECT_EQ(rd(MTLTXQOMR), 0x00070008u);
    EXPECT_EQ(persistent_.warnings, 0u);
}

TEST_F(EthMacReset, WritingZeroDoesNotEndIt)
{
    wr(DMAMR, SWR);
    // Software cannot cancel a reset: a 0 write leaves the bit set.
    wr(DMAMR, 0);
    EXPECT_EQ(rd(DMAMR) & SWR, SWR);
}

class EthMacResetStuck : public EthMacTest {
protected:
    // The board option that keeps the reset from ever completing.
    EthMacResetStuck() : EthMacTest({"eth-reset-stuck"}) {}
};

TEST_F(EthMacResetStuck, NeverEndsWithoutTheReferenceClock)
{
    wr(DMAMR, SWR);
    idle(2000 * kMs);
    EXPECT_EQ(rd(DMAMR) & SWR, SWR);
    // The station management still works: the PHY can be reached.
    wr(0x200, (0u << 21) | (2u << 16) | (4u << 8) | (3u << 2) | 1u);
    idle(1 * kMs);
    EXPECT_EQ(rd(0x204) & 0xFFFF, 0x0007u) << "PHY identifier 1";
}

// ---- Transmit -----------------------------------------------------------------------------

class EthMacTransmit : public EthMacTest {};

TEST_F(EthMacTransmit, ShortFrameIsPaddedWithCrcAndItsDescriptorReturnedAfterItsTime)
{
    wait_for_link();
    start();
    const Bytes arp = arp_request(kOwnMac, kOwnIp, kPeerIp);
    // 42 bytes is below the 60-byte minimum, so the MAC must pad it.
    ASSERT_EQ(arp.size(), 42u);
    queue_frame(0, arp);
    const Time t0 = now();
    tx_tail(1);
    // The 64-byte frame plus preamble needs 5.76 µs on the cable, so 1 µs after the tail write the
    // descriptor must still belong to the DMA.
    idle(1 * kUs);
    EXPECT_TRUE(g_tx[0].w[3] & OWN) << "the DMA owns the descriptor while the frame is on the cable";
    idle(100 * kUs);

    ASSERT_EQ(peer_.received.size(), 1u);
    const Bytes& wire = peer_.received[0].frame;
    ASSERT_EQ(wire.size(), 64u) << "60 bytes padded, and the CRC";
    EXPECT_TRUE(std::equal(arp.begin(), arp.end(), wire.begin()));
    // The pad runs from byte 42 to byte 59 and must be zeros; bytes 60 to 63 are the CRC.
    EXPECT_TRUE(std::all_of(wire.begin() + 42, wire.begin() + 60, [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(fcs_matches(wire));
    // 8 bytes of preamble and 64 of frame at 100 Mb/s, after the DMA read it.
    const Time on_cable = (8 + 64) * 8 * 10 * kNs;
    EXPECT_GE(peer_.received[0].at, t0 + on_cable);
    EXPECT_LE(peer_.received[0].at, t0 + on_cable + 2 * kUs);

    // After write-back OWN is clear while FD and LD remain set.
    EXPECT_EQ(g_tx[0].w[3] & (OWN | FD | LD), FD | LD);
    EXPECT_EQ(rd(DMACSR) & TI, TI);
    EXPECT_EQ(persistent_.warnings, 0u);
}

TEST(EthFcs, KnownAnswer)
{
    const uint8_t text[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    // Checks the test's bitwise CRC and the model's own CRC against the same published value, so
    // neither is only checked against the other.
    EXPECT_EQ(crc32_bitwise(text, 9), 0xCBF43926u);
    EXPECT_EQ(sim::net::crc32(text, 9), 0xCBF43926u);
}

struct SpeedCase {
    const char* name;
    const char* partner;
    // The MACCR speed bit to use, and the duration of one bit at that speed.
    uint32_t fes;
    Time bit;
};
void PrintTo(const SpeedCase& c, std::ostream* os) { *os << c.name; }

class EthMacSpeed : public EthMacTest, public ::testing::WithParamInterface<SpeedCase> {
protected:
    // GetParam is usable in the constructor, so each case boots its board with the PHY partner set
    // to that speed.
    EthMacSpeed() : EthMacTest({std::string("phy-partner=") + GetParam().partner}) {}
};

TEST_P(EthMacSpeed, BackToBackFramesTakeTheirBitsAndTheGap)
{
    wait_for_link();
    // No IPC, ACS or address replacement here; only the speed bit changes between cases.
    start(GetParam().fes | DM | CST);
    // OSF lets the DMA fetch the second frame while the first is still on the cable, so the only
    // space between them is the inter-packet gap.
    wr(DMACTXCR, PBL32 | OSF | ST);  // the next frame is fetched while one goes out
    const Bytes a = ether(kPeerMac, kOwnMac, kLocalExperimental, 100);
    const Bytes b = ether(kPeerMac, kOwnMac, kLocalExperimental, 200);
    queue_frame(0, a);
    queue_frame(1, b);
    tx_tail(2);
    idle(2 * kMs);
    ASSERT_EQ(peer_.received.size(), 2u);
    const Time bit = GetParam().bit;
    // The 200-byte payload plus 14-byte header and 4-byte FCS is 218 bytes, plus 8 of preamble. At
    // 100 Mb/s the expected spacing is 96 × 10 ns + 226 × 80 ns = 19 040 ns, and ten times that at
    // 10 Mb/s.
    const Time second = (8 + 218) * 8 * bit;
    EXPECT_EQ(peer_.received[1].at - peer_.received[0].at, 96 * bit + second)
        << "the second frame follows the first after the inter-packet gap";
}

INSTANTIATE_TEST_SUITE_P(Table, EthMacSpeed,
                         ::testing::Values(SpeedCase{"Fast", "100FD", FES, 10 * kNs},
                                           SpeedCase{"Ten", "10FD", 0, 100 * kNs}),
                         [](const auto& info) { return std::string(info.param.name); });

// How a frame is spread over buffers and descriptors.
struct SplitCase {
    const char* name;
    // Each case's lengths add up to the 314-byte frame; a zero pair ends the list of descriptors.
    uint32_t pieces[4];  // lengths: two per descriptor
};
void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class EthMacGather : public EthMacTest, public ::testing::WithParamInterface<SplitCase> {};

TEST_P(EthMacGather, BuffersAreJoinedInOrder)
{
    wait_for_link();
    start();
    const Bytes frame = ether(kPeerMac, kOwnMac, kLocalExperimental, 300, 5);
    const auto& pieces = GetParam().pieces;
    size_t at = 0;
    unsigned descs = 0;
    // Descriptor d takes buffers 2d and 2d+1, so two descriptors use all four transmit buffers;
    // FourBuffersTwoDescriptors puts 14+20 bytes in descriptor 0 and 8+272 in descriptor 1.
    for (unsigned d = 0; d < 2; ++d) {
        const uint32_t l1 = pieces[2 * d], l2 = pieces[2 * d + 1];
        if (l1 + l2 == 0) {
            break;
        }
        std::memcpy(g_tx_buf[2 * d], frame.data() + at, l1);
        std::memcpy(g_tx_buf[2 * d + 1], frame.data() + at + l1, l2);
        at += l1 + l2;
        ++descs;
    }
    ASSERT_EQ(at, frame.size());
    for (unsigned d = 0; d < descs; ++d) {
        // A single-descriptor frame gets both FD and LD; otherwise FD goes on the first and LD on
        // the last.
        const uint32_t flags = (d == 0 ? FD : 0) | (d + 1 == descs ? LD : 0);
        // A zero second length sends a null buffer 2, which queue_tx writes as address 0.
        queue_tx(d, g_tx_buf[2 * d], pieces[2 * d], pieces[2 * d + 1] ? g_tx_buf[2 * d + 1] : nullptr,
                 pieces[2 * d + 1], static_cast<uint32_t>(frame.size()), flags);
    }
    tx_tail(descs);
    idle(1 * kMs);
    ASSERT_EQ(peer_.received.size(), 1u);
    EXPECT_EQ(without_fcs(peer_.received[0].frame), frame);
    EXPECT_TRUE(fcs_matches(peer_.received[0].frame));
    for (unsigned d = 0; d < descs; ++d) {
        EXPECT_EQ(g_tx[d].w[3] & OWN, 0u) << "descriptor " << d;
    }
    EXPECT_EQ(g_tx[0].w[3] & FD, FD);
    EXPECT_EQ(g_tx[descs - 1].w[3] & LD, LD);
    EXPECT_EQ(persistent_.warnings, 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, EthMacGather,
                         ::testing::Values(SplitCase{"OneBuffer", {314, 0, 0, 0}},
                                           SplitCase{"TwoBuffersOneDescriptor", {14, 300, 0, 0}},
                                           SplitCase{"TwoDescriptors", {100, 0, 214, 0}},
                                           SplitCase{"FourBuffersTwoDescriptors", {14, 20, 8, 272}}),
                         [](const auto& info) { return std::string(info.param.name); });

struct ChecksumCase {
    const char* name;
    // Only UDP (17) and ICMP (1) are used by the table.
    uint8_t proto;  // 17 UDP, 1 ICMP
    uint32_t cic;
    bool header_filled;
    bool payload_filled;
    // Set when the sender has already padded the frame itself with junk, not zeros.
    bool software_pad;  // the stack padded the frame itself, with junk
};
void PrintTo(const ChecksumCase& c, std::ostream* os) { *os << c.name; }

class EthMacChecksumInsertion : public EthMacTest, public ::testing::WithParamInterface<ChecksumCase> {};

TEST_P(EthMacChecksumInsertion, FieldsComputedOverThePacketNotThePad)
{
    const ChecksumCase& c = GetParam();
    wait_for_link();
    start();
    // A short datagram: the frame is padded, and the pad must not count.
    Bytes frame = c.proto == 17 ? udp(kPeerMac, kOwnMac, kOwnIp, kPeerIp, 49153, 7, "hi")
                                : icmp_echo(kPeerMac, kOwnMac, kOwnIp, kPeerIp);
    // In this mode the MAC expects the pseudo-header sum, folded but not complemented, already in
    // the UDP checksum field; fold_sum with no bytes only folds the starting sum.
    if (c.cic == CIC_FULL_SOFTWARE && c.proto == 17) {
        // Software supplies the pseudo-header sum in the checksum field.
        set16(&frame[l4_offset(frame) + 6], fold_sum(nullptr, 0, pseudo(frame)));
    }
    if (c.software_pad) {
        // Padding with 0xA5 rather than zeros makes any checksum that wrongly covered the pad come
        // out wrong; l4_ok excludes the pad because it uses the IP total length.
        frame.resize(60, 0xA5);
    }
    queue_frame(0, frame, c.cic);
    tx_tail(1);
    idle(1 * kMs);
    ASSERT_EQ(peer_.received.size(), 1u);
    const Bytes got = without_fcs(peer_.received[0].frame);
    // Both the UDP frame of 44 bytes and the ICMP frame of 47 bytes end up as 60 bytes without the
    // FCS.
    ASSERT_EQ(got.size(), 60u);
    EXPECT_EQ(ip_header_ok(got), c.header_filled);
    EXPECT_EQ(l4_ok(got), c.payload_filled);
    if (!c.payload_filled) {
        // The packet builders leave the field zero, so an unchanged field must still read 0.
        EXPECT_EQ(be16(&got[l4_offset(got) + l4_field(c.proto)]), 0u) << "payload checksum left alone";
    }
    EXPECT_TRUE(fcs_matches(peer_.received[0].frame));
    EXPECT_EQ(g_tx[0].w[3] & TX_ES, 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, EthMacChecksumInsertion,
                         ::testing::Values(
                             ChecksumCase{"UdpFullPseudoByHardware", 17, CIC_FULL_PSEUDO, true, true, false},
                             ChecksumCase{"IcmpFullPseudoByHardware", 1, CIC_FULL_PSEUDO, true, true, false},
                             ChecksumCase{"UdpPseudoBySoftware", 17, CIC_FULL_SOFTWARE, true, true, false},
                             ChecksumCase{"UdpPaddedBySoftware", 17, CIC_FULL_PSEUDO, true, true, true},
                             ChecksumCase{"IcmpPaddedBySoftware", 1, CIC_FULL_PSEUDO, true, true, true},
                             ChecksumCase{"UdpHeaderOnly", 17, CIC_HEADER, true, false, false},
                             ChecksumCase{"UdpNone", 17, 0, false, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The default start() sets SARC_REPLACE0, so the source address given as kOtherMac must leave as
// address 0, kOwnMac.
TEST_F(EthMacTransmit, SourceAddressReplacedWithAddressZero)
{
    wait_for_link();
    start();
    queue_frame(0, ether(kPeerMac, kOtherMac, kLocalExperimental, 50));
    tx_tail(1);
    idle(1 * kMs);
    ASSERT_EQ(peer_.received.size(), 1u);
    EXPECT_TRUE(std::equal(kOwnMac, kOwnMac + 6, peer_.received[0].frame.begin() + 6));
}

TEST_F(EthMacTransmit, DescriptorStillOwnedByTheCpuStopsTheChannelUntilTheNextTailWrite)
{
    wait_for_link();
    start();
    queue_frame(0, ether(kPeerMac, kOwnMac, kLocalExperimental, 60, 1));
    // Descriptor 1 is not handed over, yet the tail lies beyond it.
    tx_tail(2);
    idle(1 * kMs);
    ASSERT_EQ(peer_.received.size(), 1u);
    EXPECT_EQ(rd(DMACSR) & TBU, TBU);
    // Bits 12-14 of DMADSR hold the transmit process state; 6 is the suspended state.
    EXPECT_EQ((rd(DMADSR) >> 12) & 7, 6u) << "transmit process suspended";
    EXPECT_EQ(g_tx[1].w[3], 0u) << "the DMA does not touch a descriptor it does not own";

    // Handing the descriptor over is not enough: a suspended channel resumes only on a tail
    // pointer write.
    queue_frame(1, ether(kPeerMac, kOwnMac, kLocalExperimental, 60, 2));
    idle(1 * kMs);
    EXPECT_EQ(peer_.received.size(), 1u) << "a suspended channel waits for the tail pointer";
    wr(DMACSR, TBU);
    EXPECT_EQ(rd(DMACSR) & TBU, 0u) << "write 1 to clear";
    tx_tail(2);
    idle(1 * kMs);
    ASSERT_EQ(peer_.received.size(), 2u);
    // Frame seed 2 gives byte 20 the value 2 + 140 = 142, which proves it is the second frame.
    EXPECT_EQ(peer_.received[1].frame[20], static_cast<uint8_t>(2 + 20 * 7));
    EXPECT_EQ(rd(DMACSR) & TBU, 0u) << "the tail at the descriptor after the last: no buffer unavailable";
}

TEST_F(EthMacTransmit, TransmitterOffHoldsTheFrameUntilEnabledOrFlushed)
{
    wait_for_link();
    // The DMA still reads the frame into the MTL queue, but the MAC transmitter is off, so it
    // stays there and its descriptor stays owned.
    start(FES | DM | CST, /*enable_tx=*/false);
    queue_frame(0, ether(kPeerMac, kOwnMac, kLocalExperimental, 60, 1));
    tx_tail(1);
    idle(1 * kMs);
    EXPECT_TRUE(peer_.received.empty());
    EXPECT_TRUE(g_tx[0].w[3] & OWN);
    // Bit 4 of MTLTXQDR reads 1 while the queue holds a frame.
    EXPECT_EQ(rd(MTLTXQDR) & (1u << 4), 1u << 4) << "the queue holds the frame";

    // A flush throws it away and gives the descriptor back, marked.
    wr(MTLTXQOMR, TSF | FTQ);
    EXPECT_EQ(rd(MTLTXQOMR) & FTQ, 0u);
    EXPECT_EQ(g_tx[0].w[3] & (OWN | TX_FF | TX_ES | LD), TX_FF | TX_ES | LD);
    EXPECT_EQ(rd(MTLTXQDR) & (1u << 4), 0u);

    queue_frame(1, ether(kPeerMac, kOwnMac, kLocalExperimental, 60, 2));
    tx_tail(2);
    idle(1 * kMs);
    EXPECT_TRUE(peer_.received.empty());
    // The same configuration as start() left, now with TE; the waiting frame goes out as soon as
    // the transmitter is on.
    wr(MACCR, FES | DM | CST | RE | TE);
    idle(1 * kMs);
    ASSERT_EQ(peer_.received.size(), 1u);
    EXPECT_EQ(peer_.received[0].frame[20], static_cast<uint8_t>(2 + 20 * 7));
    EXPECT_EQ(g_tx[1].w[3] & OWN, 0u);
}

// ---- Receive ------------------------------------------------------------------------------

struct RxCase {
    const char* name;
    // Values below 0x600 make a length frame, where ACS strips the pad and CRC.
    uint16_t type;       // EtherType, or a length below 0x600
    size_t frame_len;    // without FCS
    uint32_t maccr;      // besides FES | DM | RE | TE
    // Includes the 4-byte CRC when it is not stripped: a 60-byte frame is stored as 64.
    size_t stored_len;   // PL: what lands in memory
    unsigned descriptors;
    bool giant;
};
void PrintTo(const RxCase& c, std::ostream* os) { *os << c.name; }

class EthMacReceive : public EthMacTest, public ::testing::WithParamInterface<RxCase> {};

TEST_P(EthMacReceive, FrameLandsInTheBuffersWithItsLengthAndMarks)
{
    const RxCase& c = GetParam();
    wait_for_link();
    start(FES | DM | c.maccr);
    // The destination is kOwnMac so the default filter accepts it; seed 3 marks the payload.
    const Bytes frame = ether(kOwnMac, kPeerMac, c.type, c.frame_len - 14, 3);
    // send returns the time the last bit arrives, or kNever when the frame cannot cross.
    const Time arrival = peer_.send(frame, now());
    ASSERT_NE(arrival, kNever);
    // Preamble, frame and FCS at 80 ns a byte: 72 bytes for a 60-byte frame is 5.76 µs.
    EXPECT_EQ(arrival - now(), (8 + frame.size() + 4) * 8 * 10 * kNs);
    idle_until(arrival - 1 * kNs);
    EXPECT_TRUE(g_rx[0].w[3] & OWN) << "nothing is written before the last bit is in";
    idle(10 * kUs);

    // The FCS is appended least significant byte first, matching what the MAC stores when CRC
    // stripping is off.
    Bytes on_wire = frame;
    on_wire.resize(frame.size() + 4);
    const uint32_t fcs = crc32_bitwise(frame.data(), frame.size());
    for (int i = 0; i < 4; ++i) {
        on_wire[frame.size() + i] = static_cast<uint8_t>(fcs >> (8 * i));
    }
    Bytes stored;
    for (unsigned d = 0; d < c.descriptors; ++d) {
        const uint32_t w3 = g_rx[d].w[3];
        EXPECT_EQ(w3 & OWN, 0u) << "descriptor " << d;
        EXPECT_EQ((w3 & FD) != 0, d == 0) << "descriptor " << d;
        EXPECT_EQ((w3 & LD) != 0, d + 1 == c.descriptors) << "descriptor " << d;
        // Each buffer holds at most kRxBufLen bytes; a 1600-byte frame is 1524 in the first
        // descriptor and 76 in the second.
        const size_t in_this = std::min<size_t>(kRxBufLen, c.stored_len - stored.size());
        stored.insert(stored.end(), g_rx_buf[d], g_rx_buf[d] + in_this);
    }
    // Length, giant and error marks are read from the last descriptor of the frame.
    const uint32_t last = g_rx[c.descriptors - 1].w[3];
    EXPECT_EQ(last & PL, c.stored_len);
    EXPECT_EQ((last & RX_GP) != 0, c.giant);
    EXPECT_EQ((last & RX_ES) != 0, c.giant);
    EXPECT_TRUE(std::equal(stored.begin(), stored.end(), on_wire.begin()));
    EXPECT_TRUE(g_rx[c.descriptors].w[3] & OWN) << "the next descriptor is untouched";
    // The byte just after the frame's end in its last buffer: index 76 in buffer 1 for the
    // 1600-byte case, index 1524 in the spare bytes for the 1524-byte case.
    EXPECT_EQ(g_rx_buf[c.descriptors - 1][c.stored_len - (c.descriptors - 1) * kRxBufLen], 0u)
        << "nothing written past the frame";
    EXPECT_EQ(rd(DMACSR) & RI, RI);
    EXPECT_EQ(persistent_.warnings, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, EthMacReceive,
    ::testing::Values(RxCase{"Minimum60CrcStripped", kLocalExperimental, 60, CST | ACS, 60, 1, false},
                      RxCase{"Minimum60CrcKept", kLocalExperimental, 60, 0, 64, 1, false},
                      RxCase{"Full1514InOneBuffer", kLocalExperimental, 1514, CST | ACS, 1514, 1, false},
                      RxCase{"Exactly1524", kLocalExperimental, 1524, CST | ACS, 1524, 1, true},
                      RxCase{"Giant1600OverTwoDescriptors", kLocalExperimental, 1600, CST | ACS, 1600, 2, true},
                      RxCase{"LengthFramePadAndCrcStripped", 20, 60, ACS, 34, 1, false},
                      RxCase{"LengthFrameKeptWithoutAcs", 20, 60, CST, 64, 1, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EthMacReceive, NoDescriptorDropsTheFrameUntilReArmedAndTheTailWritten)
{
    wait_for_link();
    start();
    // The tail at descriptor 3 leaves three descriptors to the DMA.
    for (uint8_t n = 0; n < 4; ++n) {
        // Seeds 0 to 3 mark the four frames; only three descriptors lie before the tail.
        peer_.send(ether(kOwnMac, kPeerMac, kLocalExperimental, 46, n), now());
    }
    idle(1 * kMs);
    for (unsigned d = 0; d < 3; ++d) {
        // OWN clear and a 60-byte length, the CRC stripped by the default start().
        EXPECT_EQ(g_rx[d].w[3] & (OWN | PL), 60u) << "descriptor " << d;
        EXPECT_EQ(g_rx_buf[d][20], static_cast<uint8_t>(d + 20 * 7));
    }
    EXPECT_TRUE(g_rx[3].w[3] & OWN) << "the fourth frame found no descriptor";
    EXPECT_EQ(rd(DMACSR) & RBU, RBU);
    // Bits 8-10 of DMADSR hold the receive process state; 4 is the suspended state.
    EXPECT_EQ((rd(DMADSR) >> 8) & 7, 4u) << "receive process suspended";
    // The low 11 bits of DMACMFCR count frames missed for want of a descriptor.
    EXPECT_EQ(rd(DMACMFCR) & 0x7FF, 1u);
    EXPECT_EQ(rd(DMACMFCR) & 0x7FF, 0u) << "the counter clears when read";

    // Re-armed but not told: the DMA still waits.
    arm_rx(0);
    peer_.send(ether(kOwnMac, kPeerMac, kLocalExperimental, 46, 4), now());
    idle(1 * kMs);
    EXPECT_TRUE(g_rx[3].w[3] & OWN);
    EXPECT_EQ(rd(DMACMFCR) & 0x7FF, 1u);

    wr(DMACSR, RBU);
    // The DMA resumes at descriptor 3, the one after the last it filled; with the tail now at 0 it
    // may use descriptor 3 but not descriptor 0.
    wr(DMACRXDTPR, addr(&g_rx[0]));
    peer_.send(ether(kOwnMac, kPeerMac, kLocalExperimental, 46, 5), now());
    idle(1 * kMs);
    EXPECT_EQ(g_rx[3].w[3] & (OWN | FD | LD | PL), FD | LD | 60u);
    // Seed 5 gives byte 20 the value 5 + 140 = 145.
    EXPECT_EQ(g_rx_buf[3][20], static_cast<uint8_t>(5 + 20 * 7));
    EXPECT_TRUE(g_rx[0].w[3] & OWN) << "descriptor 0 is the new tail";
    EXPECT_EQ(rd(DMACSR) & RBU, 0u);
}

TEST_F(EthMacReceive, CorruptedFcsIsDropped)
{
    wait_for_link();
    start();
    Bytes f = ether(kOwnMac, kPeerMac, kLocalExperimental, 46);
    // The FCS is added here and then one payload bit flipped, and with_fcs tells the peer not to
    // add its own.
    sim::net::append_fcs(f);
    f[30] ^= 0x01;
    peer_.send(f, now(), /*with_fcs=*/true);
    idle(1 * kMs);
    EXPECT_TRUE(g_rx[0].w[3] & OWN);
    EXPECT_EQ(mac().stats().rx_bad_fcs, 1u);
}

struct FilterCase {
    const char* name;
    const uint8_t* destination;
    uint32_t pfr;
    bool accepted;
};
void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.name; }

class EthMacFilter : public EthMacTest, public ::testing::WithParamInterface<FilterCase> {};

TEST_P(EthMacFilter, DestinationDecides)
{
    wait_for_link();
    start();
    // Written after start(), so each case replaces the filter setting start() left.
    wr(MACPFR, GetParam().pfr);
    peer_.send(ether(GetParam().destination, kPeerMac, kLocalExperimental, 46), now());
    idle(1 * kMs);
    // An accepted frame shows as descriptor 0 given back; a dropped one leaves it owned.
    EXPECT_EQ((g_rx[0].w[3] & OWN) == 0, GetParam().accepted);
}

INSTANTIATE_TEST_SUITE_P(Table, EthMacFilter,
                         ::testing::Values(FilterCase{"OwnAddress", kOwnMac, 0, true},
                                           FilterCase{"OtherUnicastDropped", kOtherMac, 0, false},
                                           FilterCase{"Broadcast", kBroadcastMac, 0, true},
                                           FilterCase{"BroadcastDisabled", kBroadcastMac, DBF, false},
                                           FilterCase{"MulticastDropped", kMulticastMac, 0, false},
                                           FilterCase{"MulticastPassAll", kMulticastMac, PM, true},
                                           FilterCase{"PromiscuousTakesOtherUnicast", kOtherMac, PR, true}),
                         [](const auto& info) { return std::string(info.param.name); });

struct RxChecksumCase {
    const char* name;
    uint8_t proto;
    // Byte offsets counted from the start of the frame: 24 is the IP checksum, 40 the UDP
    // checksum, 42 the first UDP data byte, 43 an ICMP data byte.
    int corrupt;  // byte offset into the frame to flip, or -1
    bool ipc;
    bool accepted;
    // The low protocol bits hold 1 for UDP and 3 for ICMP in the accepted cases.
    uint32_t rdes1;  // IPV4, IPHE, PT when accepted with IPC
};
void PrintTo(const RxChecksumCase& c, std::ostream* os) { *os << c.name; }

class EthMacChecksumCheck : public EthMacTest, public ::testing::WithParamInterface<RxChecksumCase> {};

TEST_P(EthMacChecksumCheck, ErrorsDroppedWithOffloadOn)
{
    const RxChecksumCase& c = GetParam();
    wait_for_link();
    start(FES | DM | CST | ACS | (c.ipc ? IPC : 0));
    Bytes f = c.proto == 17 ? udp(kOwnMac, kPeerMac, kPeerIp, kOwnIp, 7, 49153, "sending udp client message 1")
                            : icmp_echo(kOwnMac, kPeerMac, kPeerIp, kOwnIp);
    // The packet starts correct, so only the flipped byte, XORed with 0x40, can make a check fail.
    fill_checksums(f);
    if (c.corrupt >= 0) {
        f[static_cast<size_t>(c.corrupt)] ^= 0x40;
    }
    peer_.send(f, now());
    idle(1 * kMs);
    ASSERT_EQ((g_rx[0].w[3] & OWN) == 0, c.accepted);
    if (c.accepted) {
        EXPECT_EQ(g_rx[0].w[1] & (RDES1_IPV4 | RDES1_IPHE | RDES1_PT), c.rdes1);
        Bytes expected = f;
        // Frames shorter than 60 bytes, such as the 47-byte echo, arrive padded with zeros; the
        // 70-byte UDP frame is unchanged. The CRC is stripped, so nothing else is added.
        expected.resize(std::max<size_t>(f.size(), 60));  // the sender's pad
        EXPECT_EQ(rx_frame(0), expected);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, EthMacChecksumCheck,
    ::testing::Values(RxChecksumCase{"GoodUdp", 17, -1, true, true, RDES1_IPV4 | 1},
                      RxChecksumCase{"GoodIcmp", 1, -1, true, true, RDES1_IPV4 | 3},
                      RxChecksumCase{"BadIpHeaderDropped", 17, 14 + 10, true, false, 0},
                      RxChecksumCase{"BadUdpDropped", 17, 14 + 20 + 6, true, false, 0},
                      RxChecksumCase{"BadUdpPayloadDropped", 17, 14 + 20 + 8, true, false, 0},
                      RxChecksumCase{"BadIcmpDropped", 1, 14 + 20 + 9, true, false, 0},
                      RxChecksumCase{"BadIpHeaderKeptWithoutOffload", 17, 14 + 10, false, true, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EthMacReceive, ReceiveInterruptRaisesTheEthLine)
{
    wait_for_link();
    start();
    // Without NIE the summary bit, and so the line, would not be raised even with RIE set.
    wr(DMACIER, NIE | RIE | TIE);
    EXPECT_FALSE(board().core().pending(sim::Core::kFirstIrq + kEthIrq));
    peer_.send(ether(kOwnMac, kPeerMac, kLocalExperimental, 46), now());
    idle(1 * kMs);
    EXPECT_TRUE(board().core().pending(sim::Core::kFirstIrq + kEthIrq));
    EXPECT_EQ(rd(DMACSR) & (RI | NIS), RI | NIS);
    wr(DMACSR, RI | NIS);
    // Only the receive and summary bits were set, so clearing both leaves the whole register 0.
    EXPECT_EQ(rd(DMACSR), 0u);
}

// ---- Nothing crosses ----------------------------------------------------------------------

class EthMacNoLink : public EthMacTest {};

TEST_F(EthMacNoLink, CablePulledFramesLostBothWays)
{
    wait_for_link();
    start();
    // Pulled after the link is up and the DMA started, so both directions are already running.
    board().wiring().phy()->set_cable(false);
    queue_frame(0, ether(kPeerMac, kOwnMac, kLocalExperimental, 60));
    tx_tail(1);
    idle(1 * kMs);
    EXPECT_TRUE(peer_.received.empty());
    // The transmit descriptor is still given back, as the MAC does not see the link.
    EXPECT_EQ(g_tx[0].w[3] & OWN, 0u) << "the MAC sends without knowing; the frame is gone";
    EXPECT_EQ(peer_.send(ether(kOwnMac, kPeerMac, kLocalExperimental, 46), now()), kNever);
    idle(1 * kMs);
    EXPECT_TRUE(g_rx[0].w[3] & OWN);
    // One frame lost in each direction.
    EXPECT_EQ(mac().wire().counts().lost_no_link, 2u);
}

TEST_F(EthMacNoLink, LinkLostWhileAFrameIsUnderWay)
{
    wait_for_link();
    start();
    // A 1514-byte frame takes (8 + 1518) × 80 ns = 122.08 µs; the cable is pulled 1 µs before its
    // last bit.
    const Time arrival = peer_.send(ether(kOwnMac, kPeerMac, kLocalExperimental, 1500), now());
    idle_until(arrival - 1 * kUs);
    board().wiring().phy()->set_cable(false);
    idle(1 * kMs);
    EXPECT_TRUE(g_rx[0].w[3] & OWN);
}

class EthMacSpeedMismatch : public EthMacTest {
protected:
    // The PHY links at 10 Mb/s while start() sets FES for 100.
    EthMacSpeedMismatch() : EthMacTest({"phy-partner=10FD"}) {}
};

TEST_F(EthMacSpeedMismatch, MacAtAnotherSpeedThanTheLinkGarblesEverything)
{
    wait_for_link();
    start();  // 100 Mb/s, link at 10
    queue_frame(0, ether(kPeerMac, kOwnMac, kLocalExperimental, 60));
    tx_tail(1);
    peer_.send(ether(kOwnMac, kPeerMac, kLocalExperimental, 46), now());
    idle(1 * kMs);
    EXPECT_TRUE(peer_.received.empty());
    EXPECT_TRUE(g_rx[0].w[3] & OWN);
    // One frame counted in each direction.
    EXPECT_EQ(mac().wire().counts().lost_speed, 2u);
}

// ---- Bus errors ---------------------------------------------------------------------------

constexpr uint32_t kNoMemory = 0x00000100;

class EthMacBusError : public EthMacTest {};

TEST_F(EthMacBusError, TransmitDescriptorWithoutMemoryStopsTheChannel)
{
    wait_for_link();
    start();
    // Clearing ST stops the transmit DMA; with it stopped, the list address may be changed.
    wr(DMACTXCR, PBL32);  // stopped, so the list may move
    wr(DMACTXDLAR, kNoMemory);
    const uint32_t warnings = persistent_.warnings;
    // The tail one descriptor beyond the new list start, so starting the channel makes the DMA
    // read kNoMemory.
    wr(DMACTXDTPR, kNoMemory + 24);
    EXPECT_EQ(rd(DMACSR) & FBE, 0u) << "a stopped channel reads nothing";
    wr(DMACTXCR, PBL32 | ST);
    EXPECT_EQ(rd(DMACSR) & FBE, FBE);
    // The model reports the failed access as exactly one warning.
    EXPECT_EQ(persistent_.warnings, warnings + 1);
    // Bits 8-15 of DMADSR hold both process states; both zero means stopped, so the receive
    // process stops along with transmit.
    EXPECT_EQ(rd(DMADSR) & 0xFF00, 0u) << "both processes stopped";
    // Reception stops with it.
    peer_.send(ether(kOwnMac, kPeerMac, kLocalExperimental, 46), now());
    idle(1 * kMs);
    EXPECT_TRUE(g_rx[0].w[3] & OWN);
}

TEST_F(EthMacBusError, ReceiveBufferWithoutMemoryStopsTheChannel)
{
    wait_for_link();
    start();
    // Only the buffer address is bad; the descriptor itself is valid and owned by the DMA.
    g_rx[0].w[0] = kNoMemory;
    peer_.send(ether(kOwnMac, kPeerMac, kLocalExperimental, 46), now());
    idle(1 * kMs);
    EXPECT_EQ(rd(DMACSR) & FBE, FBE);
    EXPECT_TRUE(g_rx[0].w[3] & OWN) << "the descriptor is not closed";
    queue_frame(0, ether(kPeerMac, kOwnMac, kLocalExperimental, 60));
    tx_tail(1);
    idle(1 * kMs);
    EXPECT_TRUE(peer_.received.empty());
    // A software reset brings the channel back.
    start();
    queue_frame(0, ether(kPeerMac, kOwnMac, kLocalExperimental, 60));
    tx_tail(1);
    idle(1 * kMs);
    EXPECT_EQ(peer_.received.size(), 1u);
}

// ---- Capture ------------------------------------------------------------------------------

uint32_t le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }

struct Record {
    // Timestamp in microseconds: seconds times a million plus the microsecond field.
    uint64_t us;
    Bytes data;
};

// Reads a classic pcap file; false when its header is not what was written.
bool read_pcap(const std::string& path, std::vector<Record>& records)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        return false;
    }
    uint8_t h[24];
    // Checks the 24-byte global header: the magic number, version 2.4 (low bytes only), and link
    // type 1 for Ethernet frames.
    bool ok = std::fread(h, 1, 24, f) == 24 && le32(h) == 0xA1B2C3D4u && h[4] == 2 && h[6] == 4 && le32(h + 20) == 1;
    uint8_t r[16];
    while (ok && std::fread(r, 1, 16, f) == 16) {
        // Each record header holds seconds, microseconds, captured length and original length.
        Record rec{uint64_t{le32(r)} * 1000000 + le32(r + 4), Bytes(le32(r + 8))};
        // The captured and original lengths must agree, since whole frames are captured; a short
        // body sets ok to false.
        ok = le32(r + 8) == le32(r + 12) && std::fread(rec.data.data(), 1, rec.data.size(), f) == rec.data.size();
        records.push_back(std::move(rec));
    }
    std::fclose(f);
    return ok;
}

class EthCapture : public EthMacTest {
protected:
    EthCapture() : EthMacTest({"pcap=" + path()}) {}
    // One file per test: CTest runs them side by side.
    static std::string path()
    {
        // The test name in the file name keeps parallel tests from writing the same file, and
        // NextBootAppends' rebuilt board uses the same path.
        return test_scratch::dir() + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".pcap";
    }

    // Two frames each way; returns them as they should be in the capture.
    std::vector<Bytes> exchange()
    {
        std::vector<Bytes> expected;
        // The 42-byte ARP request appears padded to 60 in the capture; the UDP frame is 70 bytes
        // and needs no pad.
        const Bytes out1 = arp_request(kOwnMac, kOwnIp, kPeerIp);
        Bytes out2 = udp(kPeerMac, kOwnMac, kOwnIp, kPeerIp, 49153, 7, "sending udp client message 0");
        queue_frame(0, out1);
        queue_frame(1, out2);
        tx_tail(2);
        // Both outgoing frames have left before anything is sent in, so they come first in the
        // capture.
        idle(1 * kMs);
        Bytes padded = out1;
        padded.resize(60);
        expected.push_back(padded);
        expected.push_back(out2);
        for (uint8_t n = 0; n < 2; ++n) {
            // Seeds 0 and 1 make the two incoming frames differ; each is 114 bytes.
            const Bytes in = ether(kOwnMac, kPeerMac, kLocalExperimental, 100, n);
            peer_.send(in, now());
            expected.push_back(in);
        }
        idle(1 * kMs);
        return expected;
    }
};

TEST_F(EthCapture, EveryFrameEitherWayWithoutFcsAtItsVirtualTime)
{
    wait_for_link();
    // Without checksum insertion or address replacement, the captured frames match what the test
    // built, byte for byte.
    start(FES | DM | CST);  // no checksum insertion: the frames go out as given
    const std::vector<Bytes> expected = exchange();
    std::vector<Record> records;
    ASSERT_TRUE(read_pcap(path(), records));
    ASSERT_EQ(records.size(), expected.size());
    for (size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i].data, expected[i]) << "record " << i;
        if (i > 0) {
            EXPECT_GE(records[i].us, records[i - 1].us);
        }
    }
    // The peer's arrival time truncated to whole microseconds, as the capture stores it.
    EXPECT_EQ(records[0].us, peer_.received[0].at / kUs);
    // The exchange starts only after the link wait, so no record can be earlier.
    EXPECT_GE(records[0].us, kLinkTime / kUs);
}

TEST_F(EthCapture, NextBootAppends)
{
    wait_for_link();
    start(FES | DM | CST);
    exchange();
    const Time end = now();
    // A reset: the next boot is a fresh board that keeps virtual time.
    persistent_.now = end;
    persistent_.boots = 1;
    board_.reset();
    // Same options, so the new board writes to the same capture file, and the test expects it to
    // append.
    board_ = std::make_unique<sim::Board>(opts_, persistent_);
    // The new board starts with fresh registers, so clocks, pins and the peer are set up again as
    // the fixture constructor does.
    board().cpu().bus_write(kRccAhb1Enr, board().cpu().bus_read(kRccAhb1Enr, 4) | kEthClocks, 4);
    board_test::route_pins(board(), "ETH");
    mac().wire().attach(peer_);
    peer_.received.clear();
    wait_for_link();
    idle_until(end + kLinkTime);
    start(FES | DM | CST);
    exchange();
    std::vector<Record> records;
    ASSERT_TRUE(read_pcap(path(), records)) << "one header, then the records of both boots";
    // One header, then four records from each boot.
    ASSERT_EQ(records.size(), 8u);
    // Record 4 is the first of the second boot and must come later than the last of the first.
    EXPECT_GT(records[4].us, records[3].us);
}

// A capture tool nobody here wrote reads the file.
TEST_F(EthCapture, TsharkReadsIt)
{
    // Skipped rather than failed where the tool is missing.
    if (std::system("which tshark > /dev/null 2>&1") != 0) {
        GTEST_SKIP() << "tshark is not installed";
    }
    wait_for_link();
    start(FES | DM | CST);
    exchange();
    // Its complaints (running as root, say) go to standard error, kept apart.
    const std::string errors = path() + ".tshark-errors";
    // Prints each frame's length and EtherType, one frame per line separated by a tab.
    const std::string command = "tshark -r " + path() + " -T fields -e frame.len -e eth.type 2>" + errors;
    std::FILE* p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[256];
    while (std::fgets(buf, sizeof buf, p) != nullptr) {
        out += buf;
    }
    ASSERT_EQ(pclose(p), 0) << out << "see " << errors;
    // ARP padded to 60, the 70-byte UDP frame, and the two 114-byte experimental frames; no FCS in
    // any.
    EXPECT_EQ(out, "60\t0x0806\n70\t0x0800\n114\t0x88b5\n114\t0x88b5\n");
}

// ---- The built-in network peer ------------------------------------------------------------

struct PeerCase {
    const char* name;
    std::vector<std::string> options;
    bool arp;           // the ARP request is answered
    bool ping;          // the echo request is answered
    // The reply's source port: 7 normally, 8 with peer-wrong-port, 0 when no reply is expected.
    int echo_port;      // the port the UDP echo comes from, 0 for none
    // How long the built-in peer takes to answer, added to each wait.
    Time latency;
};
void PrintTo(const PeerCase& c, std::ostream* os) { *os << c.name; }

class EthNetworkPeer : public EthMacTest, public ::testing::WithParamInterface<PeerCase> {
protected:
    // test_peer false keeps peer_ off the wire, so the board's own network peer answers.
    EthNetworkPeer() : EthMacTest(GetParam().options, /*test_peer=*/false) {}

    // Sends one frame with the checksums left to the MAC.
    void send_from_board(unsigned i, const Bytes& f)
    {
        // The MAC fills in both checksums, so the peer sees a correct packet.
        queue_frame(i, f, CIC_FULL_PSEUDO);
        tx_tail(i + 1);
        idle(100 * kUs);
        // 100 µs is enough for these short frames to leave, so each descriptor must be back.
        EXPECT_EQ(g_tx[i].w[3] & OWN, 0u);
    }
};

TEST_P(EthNetworkPeer, AnswersAsItsHostWould)
{
    const PeerCase& c = GetParam();
    wait_for_link();
    start();
    const auto* peer = dynamic_cast<sim::NetworkPeer*>(mac().wire().peer());
    ASSERT_NE(peer, nullptr);

    send_from_board(0, arp_request(kOwnMac, kOwnIp, kPeerIp));
    idle(c.latency + 1 * kMs);
    // Advances only when a reply is expected, so after each step the next descriptor must still be
    // owned, which shows that no unexpected frame arrived.
    unsigned next = 0;
    if (c.arp) {
        const Bytes r = rx_frame(next++);
        // The reply is padded to 60 bytes and its CRC stripped by the default start().
        ASSERT_EQ(r.size(), 60u);
        EXPECT_TRUE(std::equal(kOwnMac, kOwnMac + 6, r.begin()));
        EXPECT_TRUE(std::equal(kPeerMac, kPeerMac + 6, r.begin() + 6));
        EXPECT_EQ(be16(&r[12]), 0x0806);
        // The ARP operation at byte 20; then sender MAC at 22, sender IP at 28, target MAC at 32
        // and target IP at 38.
        EXPECT_EQ(be16(&r[20]), 2) << "reply";
        EXPECT_TRUE(std::equal(kPeerMac, kPeerMac + 6, r.begin() + 22));
        EXPECT_TRUE(std::equal(kPeerIp, kPeerIp + 4, r.begin() + 28));
        EXPECT_TRUE(std::equal(kOwnMac, kOwnMac + 6, r.begin() + 32));
        EXPECT_TRUE(std::equal(kOwnIp, kOwnIp + 4, r.begin() + 38));
    }
    EXPECT_TRUE(g_rx[next].w[3] & OWN);

    send_from_board(1, icmp_echo(kPeerMac, kOwnMac, kOwnIp, kPeerIp));
    idle(c.latency + 1 * kMs);
    if (c.ping) {
        const Bytes r = rx_frame(next++);
        ASSERT_GE(r.size(), 14u + 20 + 13);
        EXPECT_TRUE(ip_header_ok(r));
        EXPECT_TRUE(l4_ok(r));
        // Byte 34 is the ICMP type; 0 is an echo reply, and the source IP at 26 must be the
        // peer's.
        EXPECT_EQ(r[34], 0) << "echo reply";
        EXPECT_TRUE(std::equal(kPeerIp, kPeerIp + 4, r.begin() + 26));
    }
    EXPECT_TRUE(g_rx[next].w[3] & OWN);

    const std::string text = "sending udp client message 0";
    send_from_board(2, udp(kPeerMac, kOwnMac, kOwnIp, kPeerIp, 49153, 7, text));
    idle(c.latency + 1 * kMs);
    if (c.echo_port != 0) {
        ASSERT_FALSE(g_rx[next].w[3] & OWN);
        const Bytes r = rx_frame(next);
        // 14 + 20 + 8 + 28 = 70 bytes; above the minimum, so no pad, and rx_frame returns exactly
        // this.
        ASSERT_EQ(r.size(), 14u + 20 + 8 + text.size());
        EXPECT_TRUE(ip_header_ok(r));
        EXPECT_TRUE(l4_ok(r));
        EXPECT_EQ(be16(&r[34]), c.echo_port);
        EXPECT_EQ(be16(&r[36]), 49153);
        EXPECT_EQ(std::string(r.begin() + 42, r.end()), text);
        EXPECT_EQ(g_rx[next].w[1] & RDES1_PT, 1u) << "checked by the MAC as UDP";
    } else {
        EXPECT_TRUE(g_rx[next].w[3] & OWN);
    }
    EXPECT_EQ(peer->counts().bad_checksum, 0u);
    EXPECT_EQ(peer->counts().bad_fcs, 0u);
    EXPECT_EQ(persistent_.warnings, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, EthNetworkPeer,
    ::testing::Values(PeerCase{"Default", {}, true, true, 7, 100 * kUs},
                      PeerCase{"Silent", {"peer-silent"}, true, true, 0, 100 * kUs},
                      PeerCase{"WrongPort", {"peer-wrong-port"}, true, true, 8, 100 * kUs},
                      PeerCase{"Absent", {"peer-absent"}, false, false, 0, 100 * kUs},
                      PeerCase{"Slow", {"peer-delay=30ms"}, true, true, 7, 30 * kMs}),
    [](const auto& info) { return std::string(info.param.name); });

class EthNetworkPeerChecks : public EthMacTest {
protected:
    EthNetworkPeerChecks() : EthMacTest({}, /*test_peer=*/false) {}
};

TEST_F(EthNetworkPeerChecks, DatagramWithABadChecksumIsNotEchoed)
{
    wait_for_link();
    start();
    Bytes f = udp(kPeerMac, kOwnMac, kOwnIp, kPeerIp, 49153, 7, "sending udp client message 0");
    // With CIC_HEADER only the IP header checksum is filled, so the wrong UDP checksum reaches the
    // peer.
    set16(&f[l4_offset(f) + 6], 0x1234);  // wrong, and the MAC is told to leave it
    queue_frame(0, f, CIC_HEADER);
    tx_tail(1);
    idle(10 * kMs);
    const auto* peer = dynamic_cast<sim::NetworkPeer*>(mac().wire().peer());
    ASSERT_NE(peer, nullptr);
    EXPECT_EQ(peer->counts().bad_checksum, 1u);
    EXPECT_EQ(peer->counts().udp_echoes, 0u);
    EXPECT_TRUE(g_rx[0].w[3] & OWN);
}

class EthNetworkPeerTiming : public EthMacTest {
protected:
    EthNetworkPeerTiming() : EthMacTest({"peer-delay=5ms"}, /*test_peer=*/false) {}
};

TEST_F(EthNetworkPeerTiming, ReplyComesAfterTheHostsDelay)
{
    wait_for_link();
    start();
    queue_frame(0, arp_request(kOwnMac, kOwnIp, kPeerIp));
    tx_tail(1);
    // Tail write to about 0.1 ms: the request has left by then.
    idle(100 * kUs);
    ASSERT_EQ(g_tx[0].w[3] & OWN, 0u);
    // The peer answers about 5 ms after the request: at 4.9 ms nothing has arrived, by 5.2 ms the
    // reply must be in.
    idle(4800 * kUs);
    EXPECT_TRUE(g_rx[0].w[3] & OWN) << "not before the delay";
    idle(300 * kUs);
    EXPECT_FALSE(g_rx[0].w[3] & OWN);
}

}  // namespace

namespace {

// ---- RMII pins: a frame crosses only while its half of the interface is on its pins ----

struct RmiiPinCase {
    const char* name;
    // Port 0 is A and 6 is G, as the warning texts read.
    int port, pin;          // the pin planted wrong after a correct set-up
    int mode;               // its mode then (2: alternate function 0 instead of 11); -1: its port's clock off
    bool tx_lost, rx_lost;  // which way frames stop crossing
    const char* warning;
};

class EthMacRmiiPins : public EthMacTest, public ::testing::WithParamInterface<RmiiPinCase> {};

TEST_P(EthMacRmiiPins, FramesStopOnlyWhereAPinIsWrong)
{
    const RmiiPinCase& c = GetParam();
    wait_for_link();
    start();
    // Each port's registers are 0x400 apart: port 6 starts at 0x58021800.
    const uint32_t gpio = 0x58020000 + 0x400 * static_cast<uint32_t>(c.port);
    if (c.mode < 0) {
        // Clearing the port's clock enable bit, with pin ignored, affects every pin on the port,
        // so the warning names the interface's pin on that port.
        constexpr uint32_t kAhb4Enr = 0x58024400 + 0x0E0;
        board().cpu().bus_write(kAhb4Enr, board().cpu().bus_read(kAhb4Enr, 4) & ~(1u << c.port), 4);
    } else {
        // Two mode bits per pin: pin 13 uses bits 26-27.
        const uint32_t moder = board().cpu().bus_read(gpio, 4) & ~(3u << (2 * c.pin));
        board().cpu().bus_write(gpio, moder | (static_cast<uint32_t>(c.mode) << (2 * c.pin)), 4);
        // AFRL at +0x20 for pins 0-7 and AFRH at +0x24 for 8-15, four bits a pin; clearing them
        // selects alternate function 0.
        const uint32_t afr = gpio + 0x20 + 4 * static_cast<uint32_t>(c.pin / 8);
        board().cpu().bus_write(afr, board().cpu().bus_read(afr, 4) & ~(0xFu << (4 * (c.pin % 8))), 4);
    }
    // Captured from here so only warnings raised by this traffic are checked.
    testing::internal::CaptureStderr();
    queue_frame(0, ether(kPeerMac, kOwnMac, kLocalExperimental, 60));
    tx_tail(1);
    peer_.send(ether(kOwnMac, kPeerMac, kLocalExperimental, 46), now());
    idle(1 * kMs);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(peer_.received.empty(), c.tx_lost);
    EXPECT_EQ((g_rx[0].w[3] & OWN) != 0, c.rx_lost) << "a frame that did not cross leaves the descriptor to the DMA";
    EXPECT_EQ(g_tx[0].w[3] & OWN, 0u) << "the MAC sends without knowing";
    EXPECT_NE(err.find(c.warning), std::string::npos) << err;
    // find and rfind agree only when the warning occurs once, though both directions used the
    // interface.
    EXPECT_EQ(err.find(c.warning), err.rfind(c.warning)) << "once per pin:\n" << err;
}

INSTANTIATE_TEST_SUITE_P(Table, EthMacRmiiPins,
                         ::testing::Values(
                             RmiiPinCase{"Txd0OnAf0", 6, 13, 2, true, false,
                                         "ETH: PG13 (TXD0) is not alternate function 11: nothing crosses it"},
                             RmiiPinCase{"CrsDvAsInput", 0, 7, 0, false, true,
                                         "ETH: PA7 (CRS_DV) is not alternate function 11"},
                             RmiiPinCase{"RefClkAsOutput", 0, 1, 1, true, true,
                                         "ETH: PA1 (REF_CLK) is not alternate function 11"},
                             RmiiPinCase{"PortGClockOff", 6, 0, -1, true, false,
                                         "ETH: PG13 (TXD0) has no clock (GPIOG off)"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
