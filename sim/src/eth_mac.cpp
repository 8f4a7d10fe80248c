#include "sim/eth_mac.h"

#include <algorithm>
#include <cstring>

#include "sim/board.h"
#include "sim/memory_port.h"

namespace sim {

namespace {
constexpr const char* kMaster = "the Ethernet DMA";
// The MAC's transmit and receive clocks, beside its bus clock (the row's
// gate) in the same RCC register.
constexpr uint32_t kEthTxEn = 1u << 16, kEthRxEn = 1u << 17;

// ---- Registers --------------------------------------------------------------------------

constexpr uint32_t MACCR = 0x000, MACPFR = 0x008, MACHT0R = 0x010, MACHT1R = 0x014;
constexpr uint32_t MACMDIOAR = 0x200, MACMDIODR = 0x204, MACA0HR = 0x300, MACA0LR = 0x304;
constexpr uint32_t MTLTXQOMR = 0xD00, MTLTXQDR = 0xD08, MTLRXQOMR = 0xD30, MTLRXQMPOCR = 0xD34;
constexpr uint32_t DMAMR = 0x1000, DMAISR = 0x1008, DMADSR = 0x100C;
constexpr uint32_t DMACCR = 0x1100, DMACTXCR = 0x1104, DMACRXCR = 0x1108;
constexpr uint32_t DMACTXDLAR = 0x1114, DMACRXDLAR = 0x111C, DMACTXDTPR = 0x1120, DMACRXDTPR = 0x1128;
constexpr uint32_t DMACTXRLR = 0x112C, DMACRXRLR = 0x1130, DMACIER = 0x1134;
constexpr uint32_t DMACCATXDR = 0x1144, DMACCARXDR = 0x114C, DMACCATXBR = 0x1154, DMACCARXBR = 0x115C;
constexpr uint32_t DMACSR = 0x1160, DMACMFCR = 0x116C;

constexpr Access RW = Access::ReadWrite, RO = Access::ReadOnly, W1C = Access::Clear1;

// ---- Fields -----------------------------------------------------------------------------

constexpr uint32_t CR_RE = 1u << 0, CR_TE = 1u << 1, CR_LM = 1u << 12, CR_FES = 1u << 14, CR_JE = 1u << 16;
constexpr uint32_t CR_WD = 1u << 19, CR_ACS = 1u << 20, CR_CST = 1u << 21, CR_S2KP = 1u << 22;
constexpr uint32_t CR_IPC = 1u << 27;
constexpr Field SARC{"SARC", 28, 3};  // MACCR 30:28
constexpr uint32_t PFR_PR = 1u << 0, PFR_HUC = 1u << 1, PFR_HMC = 1u << 2, PFR_DAIF = 1u << 3, PFR_PM = 1u << 4;
constexpr uint32_t PFR_DBF = 1u << 5, PFR_SAF = 1u << 9, PFR_HPF = 1u << 10;
constexpr Field PCF{"PCF", 6, 2};  // MACPFR 7:6
constexpr uint32_t PFR_VTFE = 1u << 16, PFR_IPFE = 1u << 20, PFR_RA = 1u << 31;
constexpr uint32_t AR_MB = 1u << 0, AR_C45E = 1u << 1;
constexpr uint32_t kGocWrite = 1, kGocRead = 3;
constexpr uint32_t TXQOMR_FTQ = 1u << 0;
constexpr uint32_t RXQOMR_FEP = 1u << 4, RXQOMR_DIS_TCP_EF = 1u << 6;
constexpr uint32_t MR_SWR = 1u << 0;
constexpr Field DSL{"DSL", 18, 3};  // DMACCR 20:18
constexpr uint32_t TXCR_ST = 1u << 0, TXCR_OSF = 1u << 4;
constexpr uint32_t RXCR_SR = 1u << 0;
constexpr Field RBSZ{"RBSZ", 1, 14};  // DMACRXCR 14:1

constexpr uint32_t SR_TI = 1u << 0, SR_TPS = 1u << 1, SR_TBU = 1u << 2, SR_RI = 1u << 6, SR_RBU = 1u << 7;
constexpr uint32_t SR_RPS = 1u << 8, SR_RWT = 1u << 9, SR_ETI = 1u << 10, SR_ERI = 1u << 11, SR_FBE = 1u << 12;
constexpr uint32_t SR_CDE = 1u << 13, SR_AIS = 1u << 14, SR_NIS = 1u << 15;
constexpr uint32_t kNormal = SR_TI | SR_TBU | SR_RI | SR_ERI;
constexpr uint32_t kAbnormal = SR_TPS | SR_RBU | SR_RPS | SR_RWT | SR_ETI | SR_FBE | SR_CDE;
constexpr uint32_t IER_AIE = 1u << 14, IER_NIE = 1u << 15;

// Descriptor words.
constexpr uint32_t D3_OWN = 1u << 31, D3_CTXT = 1u << 30, D3_FD = 1u << 29, D3_LD = 1u << 28;
constexpr uint32_t TD2_IOC = 1u << 31, TD3_FL = 0x7FFF, TD3_CIC_Pos = 16, TD3_TSE = 1u << 18;
constexpr uint32_t TD3_SAIC_Pos = 23, TD3_CPC_Pos = 26;
constexpr uint32_t TD3_IHE = 1u << 0, TD3_PCE = 1u << 12, TD3_FF = 1u << 13, TD3_ES = 1u << 15;
constexpr uint32_t RD3_IOC = 1u << 30, RD3_BUF2V = 1u << 25, RD3_BUF1V = 1u << 24;
constexpr uint32_t RD3_ES = 1u << 15, RD3_LT_Pos = 16, RD3_RWT = 1u << 22, RD3_GP = 1u << 23;
constexpr uint32_t RD3_RS1V = 1u << 26, RD3_RS2V = 1u << 27;
constexpr uint32_t RD1_PT_UDP = 1, RD1_PT_TCP = 2, RD1_PT_ICMP = 3, RD1_PT_IGMP = 4;
constexpr uint32_t RD1_IPHE = 1u << 3, RD1_IPV4 = 1u << 4, RD1_IPV6 = 1u << 5, RD1_IPCB = 1u << 6;
constexpr uint32_t RD1_IPCE = 1u << 7;
constexpr uint32_t RD2_DAF = 1u << 17, RD2_HF = 1u << 18, RD2_MADRM_Pos = 19;

// MDC divider by CR value; 0 marks a reserved encoding.
constexpr uint32_t kDividers[16] = {42, 62, 16, 26, 102, 124, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// ---- Frame contents ---------------------------------------------------------------------

constexpr uint16_t kTypeIpv4 = 0x0800, kTypeIpv6 = 0x86DD, kTypeVlan = 0x8100, kTypeQinQ = 0x88A8;
constexpr uint16_t kTypeMacControl = 0x8808;
constexpr uint8_t kProtoIcmp = 1, kProtoIgmp = 2, kProtoTcp = 6, kProtoUdp = 17;

// Offset of the network header after the MAC header (one or two VLAN tags
// allowed), and the type found there.
size_t l3_offset(const uint8_t* f, size_t n, uint16_t& type)
{
    size_t at = 12;
    type = n >= 14 ? net::get16(f + 12) : 0;
    while ((type == kTypeVlan || type == kTypeQinQ) && n >= at + 8) {
        at += 4;
        type = net::get16(f + at);
    }
    return at + 2;
}

// The IPv4 header at `ip` is sound: version, header and total lengths.
bool ipv4_sound(const uint8_t* f, size_t n, size_t ip)
{
    if (ip + 20 > n) {
        return false;
    }
    const size_t ihl = (f[ip] & 0xFu) * 4;
    const size_t total = net::get16(f + ip + 2);
    return (f[ip] >> 4) == 4 && ihl >= 20 && total >= ihl && ip + total <= n;
}

uint32_t pseudo_header_sum(const uint8_t* ip, uint8_t proto, size_t length)
{
    return net::ones_sum(ip + 12, 8, proto + static_cast<uint32_t>(length));
}

// Offset of the checksum field in a TCP, UDP or ICMP header, the smallest
// header that holds it, and whether a pseudo-header is summed with it;
// false for other protocols.
bool payload_checksum(uint8_t proto, size_t& field, size_t& min_len, bool& pseudo)
{
    switch (proto) {
    case kProtoUdp: field = 6; min_len = 8; pseudo = true; return true;
    case kProtoTcp: field = 16; min_len = 20; pseudo = true; return true;
    case kProtoIcmp: field = 2; min_len = 4; pseudo = false; return true;
    default: return false;
    }
}

// Checksum insertion on a frame to transmit (its first `n` bytes form the
// packet); returns the write-back error bits.
uint32_t insert_checksums(EthBytes& frame, size_t n, unsigned cic, bool& ipv6)
{
    uint8_t* f = frame.data();
    uint16_t type;
    const size_t ip = l3_offset(f, n, type);
    if (type == kTypeIpv6) {
        ipv6 = true;
        return 0;
    }
    if (type != kTypeIpv4) {
        return 0;
    }
    if (!ipv4_sound(f, n, ip)) {
        return TD3_IHE;
    }
    uint8_t* h = f + ip;
    const size_t ihl = (h[0] & 0xFu) * 4;
    net::put16(h + 10, 0);
    net::put16(h + 10, net::checksum_of(net::ones_sum(h, ihl)));
    const bool fragment = (net::get16(h + 6) & 0x3FFF) != 0;
    size_t field, min_len;
    bool pseudo;
    if (cic == 1 || fragment || !payload_checksum(h[9], field, min_len, pseudo)) {
        return 0;
    }
    uint8_t* payload = h + ihl;
    const size_t length = net::get16(h + 2) - ihl;
    if (length < min_len) {
        return TD3_PCE;
    }
    uint32_t sum = 0;
    if (cic == 3) {
        net::put16(payload + field, 0);
        if (pseudo) {
            sum = pseudo_header_sum(h, h[9], length);
        }
    }  // else the field holds the pseudo-header sum software put there
    uint16_t c = net::checksum_of(net::ones_sum(payload, length, sum));
    if (h[9] == kProtoUdp && c == 0) {
        c = 0xFFFF;  // zero would mean "no checksum"
    }
    net::put16(payload + field, c);
    return 0;
}

// Checksum offload on a received frame: the receive descriptor's RDES1
// status; `error` when the IP header or the payload checksum is bad.
uint32_t check_checksums(const EthBytes& frame, size_t n, bool& error)
{
    const uint8_t* f = frame.data();
    error = false;
    uint16_t type;
    const size_t ip = l3_offset(f, n, type);
    if (type == kTypeIpv6) {
        return RD1_IPV6 | RD1_IPCB;  // IPv6 payloads are not checked here
    }
    if (type != kTypeIpv4) {
        return 0;
    }
    const uint8_t* h = f + ip;
    if (!ipv4_sound(f, n, ip) || net::checksum_of(net::ones_sum(h, (h[0] & 0xFu) * 4)) != 0) {
        error = true;
        return RD1_IPV4 | RD1_IPHE;
    }
    const size_t ihl = (h[0] & 0xFu) * 4;
    const uint8_t proto = h[9];
    uint32_t status = RD1_IPV4;
    switch (proto) {
    case kProtoUdp: status |= RD1_PT_UDP; break;
    case kProtoTcp: status |= RD1_PT_TCP; break;
    case kProtoIcmp: status |= RD1_PT_ICMP; break;
    case kProtoIgmp: status |= RD1_PT_IGMP; break;
    default: break;
    }
    size_t field, min_len;
    bool pseudo;
    if ((net::get16(h + 6) & 0x3FFF) != 0 || !payload_checksum(proto, field, min_len, pseudo)) {
        return status;  // fragments and other protocols: header only
    }
    const uint8_t* payload = h + ihl;
    const size_t length = net::get16(h + 2) - ihl;
    if (length < min_len) {
        error = true;
        return status | RD1_IPCE;
    }
    if (proto == kProtoUdp && net::get16(payload + field) == 0) {
        return status;  // sent without a checksum
    }
    const uint32_t sum = net::ones_sum(payload, length, pseudo ? pseudo_header_sum(h, proto, length) : 0);
    if (net::checksum_of(sum) != 0) {
        error = true;
        status |= RD1_IPCE;
    }
    return status;
}

// Counters of the chip stop at their largest value and raise an overflow bit.
void count_saturating(uint32_t& reg, uint32_t max, uint32_t overflow)
{
    reg = (reg & max) == max ? (reg | overflow) : reg + 1;
}

uint32_t bit_reverse(uint32_t v)
{
    uint32_t r = 0;
    for (int i = 0; i < 32; ++i) {
        r = (r << 1) | ((v >> i) & 1);
    }
    return r;
}
}  // namespace

SIM_OPTION("mdio-stuck-at", "TIME", "from TIME on, an MDIO frame the MAC starts never ends");
SIM_OPTION("phy-absent", nullptr, "no PHY on the Ethernet MDIO bus: every read returns all ones");
SIM_OPTION("eth-reset-stuck", nullptr,
           "no RMII reference clock reaches the Ethernet MAC: its software reset never ends");
SIM_PERIPHERAL(EthMac);

EthMac::EthMac(Board& board, const Block& block)
    : Peripheral(board),
      row_(block),
      reset_timer_(board.sched(), [this] { end_reset(); }),
      tx_timer_(board.sched(), [this] { tx_done(); }),
      mdio_timer_(board.sched(), [this] { end_mdio_frame(); }),
      pins_(board, "ETH", {"MDC", "MDIO", "REF_CLK", "TX_EN", "TXD0", "TXD1", "CRS_DV", "RXD0", "RXD1"},
            "nothing crosses it")
{
    board.bus().map(block, *this);
    mdio_stuck_from_ = board.settings().eth.mdio_stuck_at;
    // A PHY that does not answer on MDIO still drives the reference clock:
    // only the option takes the clock away.
    ref_clock_ = board.settings().eth.reference_clock;
}

EthMac::~EthMac() = default;

// ---- Register access --------------------------------------------------------------------

// Signals of the pin gate, in the order given to it: station management,
// then the RMII's transmit and receive halves, each with the reference clock.
namespace {
constexpr uint32_t kPinsMdio = 3u << 0;
constexpr uint32_t kPinsTx = (1u << 2) | (7u << 3);
constexpr uint32_t kPinsRx = (1u << 2) | (7u << 6);
}  // namespace

constexpr Field kMaccrFields[] = {SARC}, kMacpfrFields[] = {PCF}, kDmaccrFields[] = {DSL}, kRxcrFields[] = {RBSZ};

// Every register of the block the model serves. Those without hooks are
// kept without effect; the read hooks work a value out from the model's
// state, and `effect<...>` stores a write and then sets going what it asks.
std::span<const Register<EthMac>> EthMac::registers()
{
    constexpr auto M = &EthMac::write_mdio;
    static constexpr Register<EthMac> kMap[] = {
        {0x000, "MACCR", RW, 0, 0xFFFB7F7F, nullptr, nullptr, &EthMac::effect<&EthMac::maccr_written>, kMaccrFields},  // bits 7, 15, 18 reserved
        {0x004, "MACECR"},
        {0x008, "MACPFR", RW, 0, 0x803107FF, nullptr, nullptr, &EthMac::effect<&EthMac::macpfr_written>, kMacpfrFields},
        {0x00C, "MACWTR"},
        {0x010, "MACHT0R"},
        {0x014, "MACHT1R"},
        {0x050, "MACVTR"},
        {0x070, "MACQTXFCR"},
        {0x090, "MACRXFCR"},
        {0x0B0, "MACISR", RO},  // no MAC event is modeled
        {0x0B4, "MACIER"},
        {0x0DC, "MAC1USTCR", RW, 0, 0x00000FFF},
        {0x110, "MACVR", RO, 0x00003242},
        {0x114, "MACDR", RO},
        {0x11C, "MACHWF0R", RO},
        {0x120, "MACHWF1R", RO, 0x00000104},  // 2 KB transmit and receive FIFOs
        {0x124, "MACHWF2R", RO},
        {0x200, "MACMDIOAR", RW, 0, 0x0FFF7F1F, nullptr, &EthMac::read_mdioar, M},
        {0x204, "MACMDIODR", RW, 0, ~0u, nullptr, nullptr, M},
        {0x300, "MACA0HR", RW, 0x8000FFFF, 0x0000FFFF, nullptr, nullptr, &EthMac::effect<&EthMac::maca0hr_written>},  // AE reads 1
        {0x304, "MACA0LR", RW, 0xFFFFFFFF},
        {0x308, "MACA1HR", RW, 0x0000FFFF, 0xFF00FFFF},
        {0x30C, "MACA1LR", RW, 0xFFFFFFFF},
        {0x310, "MACA2HR", RW, 0x0000FFFF, 0xFF00FFFF},
        {0x314, "MACA2LR", RW, 0xFFFFFFFF},
        {0x318, "MACA3HR", RW, 0x0000FFFF, 0xFF00FFFF},
        {0x31C, "MACA3LR", RW, 0xFFFFFFFF},
        {0xC00, "MTLOMR", RW, 0, 0x00000302},
        {0xC20, "MTLISR", RO},
        {0xD00, "MTLTXQOMR", RW, 0x00070008, 0x00000073, nullptr, nullptr, &EthMac::effect<&EthMac::txqomr_written>},  // TXQEN and TQS fixed
        {0xD04, "MTLTXQUR", RO},
        {0xD08, "MTLTXQDR", RO, 0, 0, nullptr, &EthMac::read_txqdr},
        {0xD2C, "MTLQICSR", RW, 0, 0x01000100},  // the status bits never set: no underflow, no overflow event
        {0xD30, "MTLRXQOMR", RW, 0x00700000, 0x0001C7FB},  // RQS fixed
        {0xD34, "MTLRXQMPOCR", RO, 0, 0, nullptr, &EthMac::read_rxqmpocr},
        {0xD38, "MTLRXQDR", RO},
        {0x1000, "DMAMR", RW, 0, 0x00037803, nullptr, nullptr, &EthMac::effect<&EthMac::dmamr_written>},
        {0x1004, "DMASBMR", RW, 0x01010000},
        {0x1008, "DMAISR", RO, 0, 0, nullptr, &EthMac::read_dmaisr},
        {0x100C, "DMADSR", RO, 0, 0, nullptr, &EthMac::read_dmadsr},
        {0x1100, "DMACCR", RW, 0, 0x001D3FFF, nullptr, nullptr, nullptr, kDmaccrFields},
        {0x1104, "DMACTXCR", RW, 0, 0x003F1011, nullptr, nullptr, &EthMac::effect<&EthMac::txcr_written>},
        {0x1108, "DMACRXCR", RW, 0, 0x803F7FFF, nullptr, nullptr, &EthMac::effect<&EthMac::rxcr_written>, kRxcrFields},
        {0x1114, "DMACTXDLAR", RW, 0, 0xFFFFFFFC, nullptr, nullptr, &EthMac::effect<&EthMac::txdlar_written>},
        {0x111C, "DMACRXDLAR", RW, 0, 0xFFFFFFFC, nullptr, nullptr, &EthMac::effect<&EthMac::rxdlar_written>},
        {0x1120, "DMACTXDTPR", RW, 0, 0xFFFFFFFC, nullptr, nullptr, &EthMac::effect<&EthMac::txdtpr_written>},
        {0x1128, "DMACRXDTPR", RW, 0, 0xFFFFFFFC, nullptr, nullptr, &EthMac::effect<&EthMac::rxdtpr_written>},
        {0x112C, "DMACTXRLR", RW, 0, 0x000003FF},
        {0x1130, "DMACRXRLR", RW, 0, 0x000003FF},
        {0x1134, "DMACIER", RW, 0, 0x0000FFC7, nullptr, nullptr, &EthMac::effect<&EthMac::irq_written>},
        {0x1138, "DMACRXIWTR", RW, 0, 0x000300FF},
        {0x1144, "DMACCATXDR", RO, 0, 0, &EthMac::tx_cur_},
        {0x114C, "DMACCARXDR", RO, 0, 0, &EthMac::rx_cur_},
        {0x1154, "DMACCATXBR", RO, 0, 0, &EthMac::tx_buf_},
        {0x115C, "DMACCARXBR", RO, 0, 0, &EthMac::rx_buf_},
        {0x1160, "DMACSR", W1C, 0, 0x0000FFC7, nullptr, &EthMac::read_dmacsr, &EthMac::effect<&EthMac::irq_written>},
        {0x116C, "DMACMFCR", RO, 0, 0, nullptr, &EthMac::read_dmacmfcr},
    };
    return kMap;
}

uint32_t EthMac::read(uint32_t offset, unsigned) { return regs_.read(offset); }
void EthMac::write(uint32_t offset, uint32_t value, unsigned) { regs_.write(offset, value); }

// A write that sets something going: stored as the table says, then `Act`
// is told the value it replaced and the one now kept.
template <void (EthMac::*Act)(uint32_t before, uint32_t now)>
void EthMac::effect(uint32_t offset, uint32_t value)
{
    const uint32_t before = regs_[offset];
    regs_.store(offset, value);
    (this->*Act)(before, regs_[offset]);
}

// The station management registers hold still while a frame is under way.
void EthMac::write_mdio(uint32_t offset, uint32_t value)
{
    if (mdio_busy()) {
        board_.warn("ETH: %s written during an MDIO frame; ignored", regs_.name(offset));
        return;
    }
    regs_.store(offset, value);
    if (offset == MACMDIOAR && (value & AR_MB)) {
        start_mdio_frame();
    }
}

uint32_t EthMac::read_mdioar(uint32_t) { return mdio_busy() ? (regs_[MACMDIOAR] | AR_MB) : regs_[MACMDIOAR]; }

uint32_t EthMac::read_dmaisr(uint32_t)
{
    const uint32_t sr = status_with_summaries();
    const uint32_t ier = regs_[DMACIER];
    return ((sr & ier & (kNormal | kAbnormal)) != 0) ? 1u : 0u;  // DC0IS
}

uint32_t EthMac::read_dmadsr(uint32_t)
{
    uint32_t tps = 0, rps = 0;
    if (tx_runs()) {
        tps = !tx_queue_.empty() ? 2 : (tx_suspended_ || tx_cur_ == regs_[DMACTXDTPR]) ? 6 : 1;
    }
    if (rx_runs()) {
        rps = rx_suspended_ ? 4 : 3;
    }
    return (tps << 12) | (rps << 8);
}

uint32_t EthMac::read_txqdr(uint32_t) { return tx_queue_.empty() ? 0 : (1u << 4); }  // TXQSTS: the queue holds a frame

uint32_t EthMac::read_rxqmpocr(uint32_t)
{
    const uint32_t v = overflows_;
    overflows_ = 0;  // cleared by the read
    return v;
}

uint32_t EthMac::read_dmacsr(uint32_t) { return status_with_summaries(); }

uint32_t EthMac::read_dmacmfcr(uint32_t)
{
    const uint32_t v = missed_;
    missed_ = 0;  // cleared by the read
    return v;
}

void EthMac::maccr_written(uint32_t before, uint32_t now)
{
    const uint32_t rose = ~before & now;
    if (rose & CR_LM) {
        board_.warn("ETH: MAC loopback is not modeled; frames go to the cable");
    }
    if (rose & CR_TE) {
        tx_kick();
    }
}

void EthMac::macpfr_written(uint32_t, uint32_t now)
{
    if (now & (PFR_SAF | PFR_VTFE | PFR_IPFE)) {
        board_.warn("ETH: source-address, VLAN and L3/L4 filters are not modeled; MACPFR 0x%08X", now);
    }
}

void EthMac::maca0hr_written(uint32_t, uint32_t) { regs_[MACA0HR] |= 0x80000000u; }  // address 0 is always enabled

void EthMac::txqomr_written(uint32_t, uint32_t now)
{
    if (now & TXQOMR_FTQ) {
        tx_flush();
        regs_[MTLTXQOMR] &= ~TXQOMR_FTQ;  // the flush is over at once
    }
}

void EthMac::dmamr_written(uint32_t before, uint32_t now)
{
    if (now & MR_SWR) {
        software_reset();
    } else if (before & MR_SWR) {
        regs_[DMAMR] |= MR_SWR;  // only the reset's end clears it
    }
}

void EthMac::txcr_written(uint32_t before, uint32_t now)
{
    if (~before & now & TXCR_ST) {
        tx_suspended_ = false;
        tx_kick();
    }
    if (before & ~now & TXCR_ST) {
        regs_[DMACSR] |= SR_TPS;  // a frame under way still completes
        update_irq();
    }
}

void EthMac::rxcr_written(uint32_t before, uint32_t now)
{
    if (~before & now & RXCR_SR) {
        rx_suspended_ = false;
    }
    if (before & ~now & RXCR_SR) {
        regs_[DMACSR] |= SR_RPS;
        update_irq();
    }
}

void EthMac::txdlar_written(uint32_t, uint32_t now)
{
    if (tx_runs()) {
        board_.warn("ETH: DMACTXDLAR written while transmission runs");
    }
    tx_cur_ = now;
}

void EthMac::rxdlar_written(uint32_t, uint32_t now)
{
    if (rx_runs()) {
        board_.warn("ETH: DMACRXDLAR written while reception runs");
    }
    rx_cur_ = now;
}

// A demand to look at the ring again, even with the same value.
void EthMac::txdtpr_written(uint32_t, uint32_t)
{
    tx_suspended_ = false;
    tx_kick();
}

void EthMac::rxdtpr_written(uint32_t, uint32_t) { rx_suspended_ = false; }

void EthMac::irq_written(uint32_t, uint32_t) { update_irq(); }

// ---- Reset, status, interrupt -----------------------------------------------------------

// Every register of the MAC, MTL and DMA back to its reset value; the
// request bit reads 1 until the reset is over, which takes the reference
// clock.
void EthMac::software_reset()
{
    regs_.reset();
    regs_[DMAMR] = MR_SWR;
    tx_timer_.cancel();
    mdio_timer_.cancel();
    mdio_stuck_ = false;
    tx_queue_.clear();
    tx_on_cable_ = false;
    tx_suspended_ = rx_suspended_ = false;
    tx_cur_ = rx_cur_ = tx_buf_ = rx_buf_ = 0;
    missed_ = overflows_ = 0;
    fatal_ = false;
    if (ref_clock_) {
        reset_timer_.after(kResetTime);
    }
    update_irq();
}

uint32_t EthMac::status_with_summaries() const
{
    uint32_t sr = regs_[DMACSR] & ~(SR_NIS | SR_AIS);
    const uint32_t ier = regs_[DMACIER];
    if (sr & ier & kNormal) {
        sr |= SR_NIS;
    }
    if (sr & ier & kAbnormal) {
        sr |= SR_AIS;
    }
    return sr;
}

void EthMac::end_reset()
{
    regs_[DMAMR] &= ~MR_SWR;
    update_irq();
}

void EthMac::update_irq()
{
    const uint32_t sr = regs_[DMACSR];
    const uint32_t ier = regs_[DMACIER];
    const bool line = ((ier & IER_NIE) && (sr & ier & kNormal)) || ((ier & IER_AIE) && (sr & ier & kAbnormal));
    board_.core().set_irq_line(row_.irq(), line);
}

// The DMA addressed memory that is not there: the chip stops the channel's
// bus accesses, both ways, until a software reset.
void EthMac::fatal_bus_error(uint32_t address)
{
    board_.warn("ETH: DMA bus error at 0x%08X (no memory there); the DMA channel stops", address);
    fatal_ = true;
    regs_[DMACSR] |= SR_FBE;
    tx_timer_.cancel();
    tx_queue_.clear();
    tx_on_cable_ = false;
    update_irq();
}

unsigned EthMac::mac_mbps() const { return (regs_[MACCR] & CR_FES) ? 100 : 10; }

// ---- Descriptors ------------------------------------------------------------------------

// Descriptors lie 16 bytes plus the skip apart; the skip is counted in
// 32-bit words.
uint32_t EthMac::stride() const { return 16 + 4 * regs_.field(DMACCR, DSL); }

uint32_t EthMac::next_desc(uint32_t address, uint32_t base, uint32_t ring_reg) const
{
    const uint32_t index = (address - base) / stride();
    return index >= (regs_[ring_reg] & 0x3FF) ? base : address + stride();
}

bool EthMac::read_desc(uint32_t address, Desc& d)
{
    if (!memory_read(address, d.w, sizeof d.w, kMaster)) {
        fatal_bus_error(address);
        return false;
    }
    return true;
}

// The status words first, the word with the ownership bit last.
bool EthMac::write_desc(uint32_t address, const Desc& d)
{
    if (!memory_write(address, d.w, 12, kMaster) || !memory_write(address + 12, &d.w[3], 4, kMaster)) {
        fatal_bus_error(address);
        return false;
    }
    return true;
}

// ---- Transmit ---------------------------------------------------------------------------

bool EthMac::tx_runs() const
{
    return (regs_[DMACTXCR] & TXCR_ST) && !fatal_ && !(regs_[DMAMR] & MR_SWR);
}

// Takes frames into the transmit queue while there is room, and starts the
// oldest on the cable when the transmitter may send. Without OSF the DMA
// waits for a frame's status before it fetches the next, so the queue holds
// one; with it, the next is fetched while the first goes out.
void EthMac::tx_kick()
{
    const size_t room = (regs_[DMACTXCR] & TXCR_OSF) ? 2 : 1;
    while (tx_queue_.size() < room && tx_runs() && !tx_suspended_ && tx_fetch()) {
    }
    if (!tx_queue_.empty() && !tx_on_cable_ && (regs_[MACCR] & CR_TE)) {
        tx_start();
    }
}

// Walks the ring from the current descriptor up to the tail for one whole
// frame; false, with nothing taken, when there is none.
bool EthMac::tx_fetch()
{
    const uint32_t base = regs_[DMACTXDLAR], tail = regs_[DMACTXDTPR];
    const uint32_t ring = (regs_[DMACTXRLR] & 0x3FF) + 1;
    std::vector<std::pair<uint32_t, Desc>> descs;
    uint32_t address = tx_cur_;
    for (;;) {
        if (address == tail) {
            return false;  // the rest of the frame is not handed over yet
        }
        if (descs.size() == ring) {
            board_.warn("ETH: transmit ring of %u descriptors holds no last descriptor", ring);
            tx_suspended_ = true;
            return false;
        }
        Desc d;
        if (!read_desc(address, d)) {
            return false;
        }
        if (!(d.w[3] & D3_OWN)) {
            regs_[DMACSR] |= SR_TBU;
            tx_suspended_ = true;
            update_irq();
            return false;
        }
        if (d.w[3] & D3_CTXT) {
            if (!warned_context_) {
                board_.warn("ETH: transmit context descriptors are not modeled; skipped");
                warned_context_ = true;
            }
            if (descs.empty()) {
                Desc closed = d;
                closed.w[3] &= ~D3_OWN;
                if (!write_desc(address, closed)) {
                    return false;
                }
                tx_cur_ = next_desc(address, base, DMACTXRLR);
            }
            address = next_desc(address, base, DMACTXRLR);
            continue;
        }
        if (descs.empty() && !(d.w[3] & D3_FD)) {
            board_.warn("ETH: transmit descriptor at 0x%08X starts a frame without FD", address);
        }
        descs.emplace_back(address, d);
        if (d.w[3] & D3_LD) {
            break;
        }
        address = next_desc(address, base, DMACTXRLR);
    }

    TxFrame f;
    for (const auto& [at, d] : descs) {
        f.descs.push_back(at);
        f.ioc = f.ioc || (d.w[2] & TD2_IOC);
        const uint32_t lengths[2] = {d.w[2] & 0x3FFF, (d.w[2] >> 16) & 0x3FFF};
        const uint32_t buffers[2] = {d.w[0], d.w[1]};
        for (int b = 0; b < 2; ++b) {
            if (lengths[b] == 0) {
                continue;
            }
            const size_t from = f.bytes.size();
            f.bytes.resize(from + lengths[b]);
            tx_buf_ = buffers[b];
            if (!memory_read(buffers[b], f.bytes.data() + from, lengths[b], kMaster)) {
                fatal_bus_error(buffers[b]);
                return false;
            }
        }
    }
    const uint32_t first = descs.front().second.w[3];
    if ((first & TD3_FL) != f.bytes.size()) {
        board_.warn("ETH: transmit frame at 0x%08X: FL %u, buffers hold %zu bytes", descs.front().first,
                    first & TD3_FL, f.bytes.size());
    }
    build_frame(f, first);
    // Store and forward: the frame goes out once all of it is in the queue,
    // read at a word per bus clock.
    f.ready = board_.now() + cycles_to_time(f.bytes.size() / 4 + 16, board_.rcc().hclk_hz());
    tx_cur_ = next_desc(descs.back().first, base, DMACTXRLR);
    tx_queue_.push_back(std::move(f));
    return true;
}

// What the MAC does to the gathered buffers: source address, checksums,
// pad and CRC, under the control of the first descriptor.
void EthMac::build_frame(TxFrame& f, uint32_t first_tdes3)
{
    EthBytes& b = f.bytes;
    if (first_tdes3 & TD3_TSE) {
        if (!warned_tso_) {
            board_.warn("ETH: TCP segmentation is not modeled; the frame goes out as given");
            warned_tso_ = true;
        }
    }
    // Source address: the MAC's own setting wins over the descriptor's.
    const uint32_t sarc = regs_.field(MACCR, SARC);
    const uint32_t control = (sarc & 2) ? sarc : ((first_tdes3 >> TD3_SAIC_Pos) & 7);
    if (control & 2) {
        const uint32_t hi = regs_[MACA0HR + 8 * ((control >> 2) & 1)];
        const uint32_t lo = regs_[MACA0LR + 8 * ((control >> 2) & 1)];
        const uint8_t sa[6] = {static_cast<uint8_t>(lo), static_cast<uint8_t>(lo >> 8), static_cast<uint8_t>(lo >> 16),
                               static_cast<uint8_t>(lo >> 24), static_cast<uint8_t>(hi), static_cast<uint8_t>(hi >> 8)};
        if ((control & 3) == 2) {
            b.insert(b.begin() + std::min<size_t>(6, b.size()), sa, sa + 6);  // software left it out
        } else if (b.size() >= 12) {
            std::copy(sa, sa + 6, b.begin() + 6);
        }
    }
    const uint32_t cpc = (first_tdes3 >> TD3_CPC_Pos) & 3;
    const size_t packet = (cpc >= 2 && b.size() >= net::kFcsLen) ? b.size() - net::kFcsLen : b.size();
    const uint32_t cic = (first_tdes3 >> TD3_CIC_Pos) & 3;
    if (cic != 0) {
        bool ipv6 = false;
        f.status |= insert_checksums(b, packet, cic, ipv6);
        if (ipv6 && !warned_ipv6_) {
            board_.warn("ETH: IPv6 checksum insertion is not modeled");
            warned_ipv6_ = true;
        }
    }
    switch (cpc) {
    case 0:
        if (b.size() < net::kMinFrameNoFcs) {
            b.resize(net::kMinFrameNoFcs, 0);
        }
        net::append_fcs(b);
        break;
    case 1: net::append_fcs(b); break;
    case 2: break;  // the frame carries its own CRC
    default:
        b.resize(packet);
        net::append_fcs(b);
        break;
    }
    if (f.status != 0) {
        f.status |= TD3_ES;
    }
}

void EthMac::tx_start()
{
    const unsigned mbps = mac_mbps();
    const TxFrame& f = tx_queue_.front();
    const Time start = std::max({f.ready, board_.now(), tx_line_free_});
    tx_on_cable_ = true;
    if (!board_.rcc().clock_enabled(row_.gate.enr_offset, kEthTxEn)) {
        board_.warn("ETH: transmit with the ETH1TX clock off; the frame is lost");
    }
    tx_timer_.at(start + net::frame_time(f.bytes.size(), mbps));
}

// The last bit is on the cable: the frame goes to the wire, its descriptors
// go back to the CPU, and the next frame may follow after the gap.
void EthMac::tx_done()
{
    TxFrame f = std::move(tx_queue_.front());
    tx_queue_.pop_front();
    tx_on_cable_ = false;
    tx_line_free_ = board_.now() + net::gap_time(mac_mbps());
    ++stats_.tx_frames;
    if (board_.rcc().clock_enabled(row_.gate.enr_offset, kEthTxEn) && pins_.pass(kPinsTx)) {
        if (wire_ != nullptr) {
            wire_->from_board(f.bytes);
        }
    }
    tx_close(f, f.status);
    if (!fatal_) {
        tx_kick();
    }
}

void EthMac::tx_close(const TxFrame& f, uint32_t status)
{
    for (size_t i = 0; i < f.descs.size(); ++i) {
        Desc d{};
        d.w[3] = (i == 0 ? D3_FD : 0) | (i + 1 == f.descs.size() ? D3_LD | status : 0);
        if (!write_desc(f.descs[i], d)) {
            return;
        }
    }
    if (f.ioc) {
        regs_[DMACSR] |= SR_TI;
    }
    update_irq();
}

// Frames waiting in the queue are thrown away; their descriptors close with
// the flushed status. One on the cable goes on.
void EthMac::tx_flush()
{
    const size_t keep = tx_on_cable_ ? 1 : 0;
    if (tx_queue_.size() <= keep) {
        return;
    }
    std::deque<TxFrame> flushed(std::make_move_iterator(tx_queue_.begin() + static_cast<long>(keep)),
                                std::make_move_iterator(tx_queue_.end()));
    tx_queue_.resize(keep);
    for (const TxFrame& f : flushed) {
        ++stats_.tx_flushed;
        tx_close(f, TD3_FF | TD3_ES);
        if (fatal_) {
            return;
        }
    }
    if (!fatal_) {
        tx_kick();
    }
}

// ---- Receive ----------------------------------------------------------------------------

bool EthMac::rx_runs() const
{
    return (regs_[DMACRXCR] & RXCR_SR) && !fatal_ && !(regs_[DMAMR] & MR_SWR);
}

// The destination address filter; false when the frame is not for us.
bool EthMac::address_filter(const EthBytes& frame, uint32_t& rdes2) const
{
    const uint32_t pfr = regs_[MACPFR];
    const uint8_t* da = frame.data();
    const bool broadcast = std::all_of(da, da + 6, [](uint8_t b) { return b == 0xFF; });
    const bool multicast = (da[0] & 1) && !broadcast;
    if (pfr & PFR_PR) {
        return true;
    }
    if (broadcast) {
        return !(pfr & PFR_DBF);
    }
    // Perfect filter: address 0 always, 1 to 3 when enabled, each byte
    // compared unless its mask bit says otherwise; source-address entries
    // are for the source filter.
    bool perfect = false;
    for (uint32_t i = 0; i < 4 && !perfect; ++i) {
        const uint32_t hi = regs_[MACA0HR + 8 * i], lo = regs_[MACA0LR + 8 * i];
        if (i != 0 && (!(hi & 0x80000000u) || (hi & 0x40000000u))) {
            continue;
        }
        const uint8_t addr[6] = {static_cast<uint8_t>(lo), static_cast<uint8_t>(lo >> 8), static_cast<uint8_t>(lo >> 16),
                                 static_cast<uint8_t>(lo >> 24), static_cast<uint8_t>(hi), static_cast<uint8_t>(hi >> 8)};
        const uint32_t mask = i == 0 ? 0 : (hi >> 24) & 0x3F;
        bool match = true;
        for (int k = 0; k < 6; ++k) {
            match = match && ((mask >> k) & 1 || addr[k] == da[k]);
        }
        if (match) {
            perfect = true;
            rdes2 |= i << RD2_MADRM_Pos;
        }
    }
    const uint32_t bin = bit_reverse(net::crc32(da, 6)) >> 26;
    const bool hash = ((bin < 32 ? regs_[MACHT0R] : regs_[MACHT1R]) >> (bin & 31)) & 1;
    bool pass;
    const uint32_t hash_flag = multicast ? PFR_HMC : PFR_HUC;
    if (multicast && (pfr & PFR_PM)) {
        pass = true;
    } else if (pfr & hash_flag) {
        pass = hash || ((pfr & PFR_HPF) && perfect);
        if (hash) {
            rdes2 |= RD2_HF;
        }
    } else {
        pass = perfect;
    }
    if (pfr & PFR_DAIF) {
        pass = !pass;
    }
    if (!pass && (pfr & PFR_RA)) {
        rdes2 |= RD2_DAF;  // received all the same, marked
        return true;
    }
    return pass;
}

void EthMac::frame_from_wire(const EthBytes& frame)
{
    if ((regs_[DMAMR] & MR_SWR) || !board_.rcc().clock_enabled(row_.gate.enr_offset, kEthRxEn) || !pins_.pass(kPinsRx)) {
        return;
    }
    const uint32_t cr = regs_[MACCR];
    if (!(cr & CR_RE)) {
        ++stats_.rx_off;
        return;
    }
    if (frame.size() < net::kMinFrame || !net::fcs_ok(frame)) {
        ++stats_.rx_bad_fcs;
        return;
    }
    const uint32_t pfr = regs_[MACPFR];
    const uint32_t rxqomr = regs_[MTLRXQOMR];
    uint32_t rdes2 = 0;
    uint16_t type = net::get16(frame.data() + 12);
    if (type == kTypeMacControl) {
        // Pause and other control frames: passed only as the filter says.
        const uint32_t pcf = field(pfr, PCF);
        const bool pause = net::get16(frame.data() + 14) == 0x0001;
        uint32_t unused = 0;
        if (pcf == 0 || (pcf == 1 && pause) || (pcf == 3 && !address_filter(frame, unused))) {
            ++stats_.rx_filtered;
            return;
        }
    } else if (!address_filter(frame, rdes2)) {
        ++stats_.rx_filtered;
        return;
    }

    // The receive watchdog cuts a frame off at its limit; the queue then
    // drops it unless error frames are forwarded.
    const size_t limit = (cr & CR_WD) ? 16383 : (cr & CR_JE) ? 10240 : 2048;
    uint32_t rdes3 = 0;
    EthBytes data(frame.begin(), frame.begin() + static_cast<long>(std::min(frame.size(), limit)));
    if (frame.size() > limit) {
        if (!(rxqomr & RXQOMR_FEP)) {
            ++stats_.rx_errors;
            return;
        }
        rdes3 |= RD3_RWT | RD3_ES;
    }
    // Giant: longer than the largest frame allowed; reported, not cut.
    const bool tagged = type == kTypeVlan || type == kTypeQinQ;
    const size_t largest = (cr & CR_JE) ? 9018 : (cr & CR_S2KP) ? 2000 : 1518;
    if (frame.size() > largest + (tagged ? 4 : 0)) {
        rdes3 |= RD3_GP | RD3_ES;
    }

    size_t length = data.size();  // what goes to memory
    if (rdes3 & RD3_RWT) {
        // cut off: no FCS to strip
    } else if (type < 0x600) {
        if (cr & CR_ACS) {
            length = std::min(length - net::kFcsLen, static_cast<size_t>(14) + type);  // pad and CRC
        }
    } else if (cr & CR_CST) {
        length -= net::kFcsLen;
    }
    data.resize(length);
    const uint32_t lt = type < 0x600 ? 0 : tagged ? 4 : type == kTypeMacControl ? 6 : 1;
    rdes3 |= lt << RD3_LT_Pos;

    uint32_t rdes1 = 0;
    if (cr & CR_IPC) {
        bool error = false;
        rdes1 = check_checksums(frame, frame.size() - net::kFcsLen, error);
        if (error && !(rxqomr & (RXQOMR_DIS_TCP_EF | RXQOMR_FEP))) {
            ++stats_.rx_bad_checksum;
            return;
        }
        if (rdes1 != 0) {
            rdes3 |= RD3_RS1V;
        }
    }
    if (rdes2 != 0) {
        rdes3 |= RD3_RS2V;
    }

    if (!rx_runs()) {
        ++stats_.rx_dma_stopped;
        count_saturating(overflows_, 0x7FF, 1u << 11);
        return;
    }
    if (rx_suspended_) {
        rx_missed();
        return;
    }
    rx_write(data, rdes1, rdes2, rdes3);
}

// A frame dropped for want of a receive descriptor: the channel stays
// suspended until the tail pointer is written again.
void EthMac::rx_missed()
{
    ++stats_.rx_no_descriptor;
    count_saturating(missed_, 0x7FF, 1u << 15);
    regs_[DMACSR] |= SR_RBU;
    rx_suspended_ = true;
    update_irq();
}

void EthMac::rx_write(const EthBytes& data, uint32_t rdes1, uint32_t rdes2, uint32_t rdes3_status)
{
    const uint32_t base = regs_[DMACRXDLAR], tail = regs_[DMACRXDTPR];
    const uint32_t ring = (regs_[DMACRXRLR] & 0x3FF) + 1;
    const uint32_t size = regs_.field(DMACRXCR, RBSZ) & 0x3FFC;
    if (size == 0) {
        if (!warned_rbsz_) {
            board_.warn("ETH: receive buffer size (DMACRXCR.RBSZ) is 0; nothing can be received");
            warned_rbsz_ = true;
        }
        rx_missed();
        return;
    }

    // The descriptors the frame needs, all owned by the DMA before the tail.
    std::vector<std::pair<uint32_t, Desc>> plan;
    size_t room = 0;
    uint32_t address = rx_cur_;
    while (room < data.size()) {
        if (address == tail || plan.size() == ring) {
            rx_missed();
            return;
        }
        Desc d;
        if (!read_desc(address, d)) {
            return;
        }
        if (!(d.w[3] & D3_OWN)) {
            rx_missed();
            return;
        }
        const size_t buffers = ((d.w[3] & RD3_BUF1V) ? 1 : 0) + ((d.w[3] & RD3_BUF2V) ? 1 : 0);
        if (buffers == 0) {
            board_.warn("ETH: receive descriptor at 0x%08X owned by the DMA has no valid buffer", address);
            rx_missed();
            return;
        }
        room += buffers * size;
        plan.emplace_back(address, d);
        address = next_desc(address, base, DMACRXRLR);
    }

    size_t done = 0;
    bool ioc = false;
    for (size_t i = 0; i < plan.size(); ++i) {
        const auto& [at, d] = plan[i];
        ioc = ioc || (d.w[3] & RD3_IOC);
        const uint32_t valid[2] = {d.w[3] & RD3_BUF1V, d.w[3] & RD3_BUF2V};
        const uint32_t buffers[2] = {d.w[0], d.w[2]};
        for (int b = 0; b < 2; ++b) {
            if (!valid[b] || done == data.size()) {
                continue;
            }
            const size_t chunk = std::min<size_t>(size, data.size() - done);
            rx_buf_ = buffers[b];
            if (!memory_write(buffers[b], data.data() + done, static_cast<unsigned>(chunk), kMaster)) {
                fatal_bus_error(buffers[b]);
                return;
            }
            done += chunk;
        }
        const bool last = i + 1 == plan.size();
        Desc wb{};
        wb.w[3] = (i == 0 ? D3_FD : 0);
        if (last) {
            wb.w[1] = rdes1;
            wb.w[2] = rdes2;
            wb.w[3] |= D3_LD | rdes3_status | static_cast<uint32_t>(data.size() & 0x7FFF);
        }
        if (!write_desc(at, wb)) {
            return;
        }
    }
    rx_cur_ = address;
    ++stats_.rx_frames;
    if (ioc) {
        regs_[DMACSR] |= SR_RI;
    }
    update_irq();
}

// ---- MDIO -------------------------------------------------------------------------------

void EthMac::start_mdio_frame()
{
    const uint32_t ar = regs_[MACMDIOAR];
    if (ar & AR_C45E) {
        board_.warn("ETH: Clause 45 MDIO frames are not modeled; sent as Clause 22");
    }
    if (board_.now() >= mdio_stuck_from_) {
        mdio_stuck_ = true;
        return;
    }
    uint32_t divider = kDividers[(ar >> 8) & 0xF];
    if (divider == 0) {
        board_.warn("ETH: MDIO clock range %u is reserved; MDC taken as HCLK / 102", (ar >> 8) & 0xF);
        divider = 102;
    }
    const Time duration = cycles_to_time(uint64_t{kMdioFrameBits} * divider, board_.rcc().hclk_hz());
    mdio_timer_.after(duration);
}

void EthMac::end_mdio_frame()
{
    uint32_t& ar = regs_[MACMDIOAR];
    uint32_t& dr = regs_[MACMDIODR];
    const auto phy = static_cast<uint8_t>((ar >> 21) & 0x1F);
    const auto r = static_cast<uint8_t>((ar >> 16) & 0x1F);
    const uint32_t goc = (ar >> 2) & 3;
    // Off their pins MDC and MDIO reach no PHY: the pulled-up line reads
    // all ones and a write is lost.
    MdioDevice* phy_on_bus = (goc == kGocRead || goc == kGocWrite) && !pins_.pass(kPinsMdio) ? nullptr : phy_;
    if (goc == kGocRead) {
        uint16_t value = 0xFFFF;
        if (phy_on_bus == nullptr || !phy_on_bus->mdio_read(phy, r, value)) {
            value = 0xFFFF;
        }
        dr = (dr & 0xFFFF0000u) | value;
    } else if (goc == kGocWrite) {
        if (phy_on_bus != nullptr) {
            phy_on_bus->mdio_write(phy, r, static_cast<uint16_t>(dr));
        }
    } else {
        board_.warn("ETH: MDIO operation %u is Clause 45 only; nothing sent", goc);
    }
    ar &= ~AR_MB;
    ++mdio_frames_;
    last_mdio_end_ = board_.now();
}

}  // namespace sim
