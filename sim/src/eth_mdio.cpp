/*
 * Models the Ethernet MAC's MDIO management interface. A write to MACMDIOAR with the busy bit set
 * starts a frame, and its length comes from the CR divider and HCLK. When the timer fires,
 * end_frame carries the read or write to the PHY model and clears the busy bit. While a frame is
 * under way, writes to either MDIO register are dropped with a warning. Other MAC registers in
 * kStoredResets only hold what is written, and any other offset is reported as unknown.
 */
#include "sim/eth_mdio.h"

#include "sim/board.h"
#include "sim/lan8742.h"

namespace sim {

namespace {
constexpr uint32_t kBase = 0x40028000, kSize = 0x1400;
constexpr uint32_t kAhb1Enr = 0x0D8, kEthMacEn = 1u << 15;
constexpr uint32_t kMdioAr = 0x200, kMdioDr = 0x204;

// AR_MB is the busy bit: setting it in a write starts a frame, and end_frame clears it. AR_C45E
// only draws a warning.
constexpr uint32_t AR_MB = 1u << 0, AR_C45E = 1u << 1;
constexpr uint32_t kGocWrite = 1, kGocRead = 3;
// MDC divider by CR value; 0 marks a reserved encoding.
constexpr uint32_t kDividers[16] = {42, 62, 16, 26, 102, 124, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// MAC registers the firmware may set up, with their reset values; they are
// kept without effect on anything modelled here.
const std::map<uint32_t, uint32_t> kStoredResets = {
    {0x000, 0}, {0x004, 0}, {0x008, 0}, {0x00C, 0}, {0x010, 0}, {0x014, 0}, {0x050, 0}, {0x070, 0},
    {0x090, 0}, {0x0B4, 0}, {0x0DC, 0}, {0x300, 0x8000FFFF}, {0x304, 0xFFFFFFFF},
};
}  // namespace

SIM_OPTION("mdio-stuck-at", "TIME", "from TIME on, an MDIO frame the MAC starts never ends");
SIM_OPTION("phy-absent", nullptr, "no PHY on the Ethernet MDIO bus: every read returns all ones");

EthMac::EthMac(Board& board)
    : Peripheral(board), frame_timer_(board.sched(), [this] { end_frame(); }), stored_(kStoredResets)
{
    board.bus().map(kBase, kSize, *this, {kAhb1Enr, kEthMacEn, true});
    stuck_from_ = board.options().get_time("mdio-stuck-at", kNever);
    if (!board.options().has("phy-absent")) {
        // With phy-absent no PHY model is made, so phy_ stays null and end_frame answers reads
        // with all ones and drops writes.
        phy_ = std::make_unique<Lan8742>(board);
    }
}

EthMac::~EthMac() = default;

void EthMac::start_frame()
{
    if (mdioar_ & AR_C45E) {
        board_.warn("ETH: Clause 45 MDIO frames are not modeled; sent as Clause 22");
    }
    // From the mdio-stuck-at time on, no timer is armed. mdioar_ keeps the busy bit from the
    // write, and end_frame never runs to clear it.
    if (board_.now() >= stuck_from_) {
        stuck_ = true;
        return;
    }
    // CR sits in bits 8 to 11. For example, CR 4 gives divider 102, so the frame lasts kFrameBits
    // times 102 HCLK cycles.
    uint32_t divider = kDividers[(mdioar_ >> 8) & 0xF];
    if (divider == 0) {
        board_.warn("ETH: MDIO clock range %u is reserved; MDC taken as HCLK / 102", (mdioar_ >> 8) & 0xF);
        divider = 102;
    }
    const Time duration = cycles_to_time(uint64_t{kFrameBits} * divider, board_.rcc().hclk_hz());
    frame_timer_.after(duration);
}

void EthMac::end_frame()
{
    // For example, MACMDIOAR 0x00A2040D gives PHY 5, register 2, CR 4, GOC 3 (read) and the busy
    // bit.
    const auto phy = static_cast<uint8_t>((mdioar_ >> 21) & 0x1F);
    const auto reg = static_cast<uint8_t>((mdioar_ >> 16) & 0x1F);
    const uint32_t goc = (mdioar_ >> 2) & 3;
    if (goc == kGocRead) {
        uint16_t value = 0xFFFF;
        // If there is no PHY, or the PHY does not answer this address, the read stays all ones.
        if (phy_ == nullptr || !phy_->mdio_read(phy, reg, value)) {
            value = 0xFFFF;
        }
        // Only the low half of MACMDIODR takes the data; the upper half keeps what was written.
        mdiodr_ = (mdiodr_ & 0xFFFF0000u) | value;
    } else if (goc == kGocWrite) {
        if (phy_ != nullptr) {
            // Only the low 16 bits of MACMDIODR are sent.
            phy_->mdio_write(phy, reg, static_cast<uint16_t>(mdiodr_));
        }
    } else {
        board_.warn("ETH: MDIO operation %u is Clause 45 only; nothing sent", goc);
    }
    // Every ended frame, even one that sent nothing, clears the busy bit and counts in frames_.
    mdioar_ &= ~AR_MB;
    ++frames_;
    last_frame_end_ = board_.now();
}

uint32_t EthMac::read(uint32_t offset, unsigned)
{
    switch (offset) {
    case kMdioAr: return busy() ? (mdioar_ | AR_MB) : mdioar_;
    case kMdioDr: return mdiodr_;
    default: break;
    }
    const auto it = stored_.find(offset);
    if (it == stored_.end()) {
        unknown(offset, false);
        return 0;
    }
    return it->second;
}

void EthMac::write(uint32_t offset, uint32_t value, unsigned)
{
    switch (offset) {
    case kMdioAr:
        // A write while busy() is dropped whole, so a frame's address and data cannot change while
        // it is under way.
        if (busy()) {
            board_.warn("ETH: MACMDIOAR written during an MDIO frame; ignored");
            return;
        }
        // Only the bits under this mask are kept, the busy bit included. A write without the busy
        // bit just stores the fields.
        mdioar_ = value & 0x0FFF7F1F;
        if (value & AR_MB) {
            start_frame();
        }
        return;
    case kMdioDr:
        if (busy()) {
            board_.warn("ETH: MACMDIODR written during an MDIO frame; ignored");
            return;
        }
        mdiodr_ = value;
        return;
    default: break;
    }
    const auto it = stored_.find(offset);
    if (it == stored_.end()) {
        unknown(offset, true);
        return;
    }
    // The address-enable bit of the first MAC address always reads 1.
    it->second = offset == 0x300 ? (value | 0x80000000u) : value;
}

SIM_PERIPHERAL(EthMac);

}  // namespace sim
