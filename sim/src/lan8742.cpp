/*
 * Models an Ethernet PHY that answers MDIO reads and writes at one address, with the link driven
 * by virtual-time timers. Cable plug and pull times from the settings are sorted and replayed one
 * at a time by cable_timer_. A cable change, a BCR write touching link bits or a restart, and the
 * end of a soft reset all call restart_link. restart_link drops the link and schedules link_event
 * after the negotiation time or a fixed forced-link delay. link_event resolves the speed and may
 * schedule itself again for the lagging negotiation-done report. Reading BSR clears the latched
 * link-down, and reading ISFR clears all interrupt flags.
 */
#include "sim/lan8742.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "sim/board.h"

namespace sim {

namespace {
constexpr uint8_t kBcr = 0, kBsr = 1, kId1 = 2, kId2 = 3, kAnar = 4, kAnlpar = 5, kAner = 6;
constexpr uint8_t kMcsr = 17, kSmr = 18, kScsir = 27, kIsfr = 29, kImr = 30, kPscsr = 31;

constexpr uint16_t BCR_RESET = 1u << 15, BCR_SPEED = 1u << 13, BCR_AN_EN = 1u << 12, BCR_PDOWN = 1u << 11;
constexpr uint16_t BCR_AN_RESTART = 1u << 9, BCR_DUPLEX = 1u << 8;
// Bit 15 (reset) is left out and handled on its own; AN_RESTART is masked off again where the
// value is stored.
constexpr uint16_t kBcrWritable = 0x7F80;
// Abilities (100BASE-TX and 10BASE-T, both duplexes), auto-negotiation
// ability and extended register capability.
constexpr uint16_t kBsrFixed = 0x7809;
constexpr uint16_t BSR_AN_DONE = 1u << 5, BSR_LINK = 1u << 2;
// The selector bits are forced to IEEE 802.3 on every ANAR write.
constexpr uint16_t kAnarWritable = 0x2DE0, kSelector802_3 = 0x0001, ANLPAR_ACK = 1u << 14;
constexpr uint16_t MCSR_ENERGYON = 1u << 1, kMcsrWritable = 0x2240;
constexpr uint16_t kSmrModeAll = 0x00E0;  // all capable, auto-negotiation on
constexpr uint16_t ISF_LINK_DOWN = 1u << 4, ISF_AN_DONE = 1u << 6, ISF_ENERGYON = 1u << 7;
constexpr uint16_t PSCSR_AUTODONE = 1u << 12;
constexpr Time kForcedLinkTime = 50 * kMs;  // link pulses seen, no negotiation

// Speed indication of the special control/status register.
uint16_t speed_indication(uint16_t ability)
{
    // speed_ holds one ability bit, or 0 with no link; any other value gives 0.
    switch (ability) {
    case 1u << 8: return 0x18;
    case 1u << 7: return 0x08;
    case 1u << 6: return 0x14;
    case 1u << 5: return 0x04;
    default: return 0;
    }
}

}  // namespace

SIM_OPTION("phy-address", "N", "MDIO address 0 to 31 the LAN8742 PHY answers on (default 0)");
SIM_OPTION("phy-partner", "LIST",
           "abilities the Ethernet link partner advertises, from 100FD,100HD,10FD,10HD (default all four)");
SIM_OPTION("phy-negotiation", "TIME", "time auto-negotiation takes once the cable is in (default 1200ms)");
SIM_OPTION("phy-autodone-lag", "TIME",
           "time from link up to the PHY reporting auto-negotiation done in register 31 (default 0)");
SIM_OPTION("cable-pull", "TIME", "pull the Ethernet cable at TIME (repeatable)");
SIM_OPTION("cable-plug", "TIME", "plug the Ethernet cable in at TIME (repeatable; it is plugged at power-on)");

Lan8742::Lan8742(Board& board)
    : board_(board),
      reset_timer_(board.sched(), [this] { end_reset(); }),
      link_timer_(board.sched(), [this] { link_event(); }),
      cable_timer_(board.sched(), [this] { cable_event(); })
{
    const EthSettings& e = board.settings().eth;
    address_ = e.phy_address;
    partner_ = e.partner_abilities;
    negotiation_time_ = e.negotiation;
    autodone_lag_ = e.autodone_lag;
    cable_events_ = e.cable;
    // Equal times keep their order on the command line.
    std::stable_sort(cable_events_.begin(), cable_events_.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
    // Virtual time goes on over a reset: events already past set the cable
    // as it is now.
    while (next_cable_event_ < cable_events_.size() && cable_events_[next_cable_event_].first <= board.now()) {
        // Past events set the cable directly, raising no ENERGYON flag and starting no link. Pull
        // at 5ms and plug at 8ms, with now at 10ms, leaves the cable plugged.
        cable_ = cable_events_[next_cable_event_++].second;
    }
    if (next_cable_event_ < cable_events_.size()) {
        // Only the first future event is armed; cable_event chains the rest.
        cable_timer_.at(cable_events_[next_cable_event_].first);
    }

    // restart_link reads bcr_, so the defaults must be set first.
    power_on_defaults();
    restart_link();
}

void Lan8742::power_on_defaults()
{
    bcr_ = BCR_SPEED | BCR_AN_EN | BCR_DUPLEX;
    // Advertises bits 5 to 8 with the 802.3 selector, the same as the fixed abilities in BSR.
    anar_ = 0x01E0 | kSelector802_3;
    mcsr_ = 0;
    // The low five bits of SMR always carry the PHY's own address.
    smr_ = kSmrModeAll | address_;
    scsir_ = 0;
    isfr_ = 0;
    imr_ = 0;
    std::fill(std::begin(other_), std::end(other_), 0);
}

void Lan8742::cable_event()
{
    const bool plugged = cable_events_[next_cable_event_++].second;
    // The next event is armed before this one is applied.
    if (next_cable_event_ < cable_events_.size()) {
        cable_timer_.at(cable_events_[next_cable_event_].first);
    }
    set_cable(plugged);
}

void Lan8742::set_cable(bool plugged)
{
    // A repeated state is ignored. A plug raises ENERGYON, and a pull reports through the
    // link-down flag that drop_link sets.
    if (plugged == cable_) {
        return;
    }
    cable_ = plugged;
    if (plugged) {
        isfr_ |= ISF_ENERGYON;
    }
    restart_link();
}

void Lan8742::drop_link()
{
    if (link_) {
        // Only an up-to-down change latches, so the next BSR read shows the link down even if it
        // has come back.
        link_latched_low_ = true;
        isfr_ |= ISF_LINK_DOWN;
    }
    link_ = false;
    autodone_ = false;
    speed_ = 0;
    link_timer_.cancel();
}

// Starts bringing the link up from scratch, when anything can come of it.
void Lan8742::restart_link()
{
    drop_link();
    // No link attempt during a reset, since end_reset restarts it, and none without cable or while
    // powered down.
    if (!cable_ || reset_timer_.armed() || (bcr_ & BCR_PDOWN)) {
        return;
    }
    link_timer_.after((bcr_ & BCR_AN_EN) ? negotiation_time_ : kForcedLinkTime);
}

uint16_t Lan8742::resolved() const
{
    // The first common ability in this order wins: everything in common gives 100FD, and an ANAR
    // without 100FD gives 100HD.
    const uint16_t common = static_cast<uint16_t>(anar_ & partner_);
    for (uint16_t ability : {k100Full, k100Half, k10Full, k10Half}) {
        if (common & ability) {
            return ability;
        }
    }
    return 0;
}

void Lan8742::link_event()
{
    if (link_) {
        // The second firing, set up below when autodone_lag_ is non-zero.
        autodone_ = true;  // the lagging report of a negotiation already over
        return;
    }
    if (!(bcr_ & BCR_AN_EN)) {
        link_ = true;
        // Forced mode takes its speed and duplex from BCR and sets no AN_DONE flag.
        speed_ = (bcr_ & BCR_SPEED) ? ((bcr_ & BCR_DUPLEX) ? k100Full : k100Half)
                                    : ((bcr_ & BCR_DUPLEX) ? k10Full : k10Half);
        return;
    }
    speed_ = resolved();
    if (speed_ == 0) {
        // No retry is scheduled, so only another restart_link can bring the link up.
        return;  // nothing in common: the link stays down
    }
    link_ = true;
    isfr_ |= ISF_AN_DONE;
    if (autodone_lag_ == 0) {
        autodone_ = true;
    } else {
        link_timer_.after(autodone_lag_);
    }
}

void Lan8742::start_reset()
{
    // reset_done_at_ stays kNever until end_reset records the time.
    ++resets_;
    reset_done_at_ = kNever;
    drop_link();
    power_on_defaults();
    // While reset_timer_ is armed, BCR reads show RESET, writes are refused, and restart_link does
    // nothing.
    reset_timer_.after(kResetTime);
}

void Lan8742::end_reset()
{
    reset_done_at_ = board_.now();
    restart_link();
}

uint16_t Lan8742::read_register(uint8_t reg)
{
    // ANLPAR and ANER show partner data only once a negotiated link is up.
    const bool negotiated = link_ && (bcr_ & BCR_AN_EN);
    switch (reg) {
    case kBcr: return reset_timer_.armed() ? (bcr_ | BCR_RESET) : bcr_;
    case kBsr: {
        uint16_t v = kBsrFixed;
        if (negotiated) v |= BSR_AN_DONE;
        // The latch hides the link for one read only and is cleared on every BSR read.
        if (link_ && !link_latched_low_) v |= BSR_LINK;
        link_latched_low_ = false;
        return v;
    }
    case kId1: return 0x0007;
    case kId2: return 0xC131;
    case kAnar: return anar_;
    case kAnlpar: return negotiated ? static_cast<uint16_t>(partner_ | kSelector802_3 | ANLPAR_ACK) : 0;
    case kAner: return negotiated ? 1 : 0;
    // ENERGYON follows the cable state directly rather than a stored bit.
    case kMcsr: return cable_ ? (mcsr_ | MCSR_ENERGYON) : mcsr_;
    case kSmr: return smr_;
    case kScsir: return scsir_;
    case kIsfr: {
        const uint16_t v = isfr_;
        // Read-to-clear: a second read returns 0 unless an event came in between.
        isfr_ = 0;
        return v;
    }
    case kImr: return imr_;
    case kPscsr: return static_cast<uint16_t>((autodone_ ? PSCSR_AUTODONE : 0) | speed_indication(speed_));
    // `reg & 31` keeps any register number inside the 32-entry array.
    default: return other_[reg & 31];
    }
}

bool Lan8742::mdio_read(uint8_t phy, uint8_t reg, uint16_t& value)
{
    // A read at another address gets no answer, as with no PHY on the bus.
    if (phy != address_) {
        return false;
    }
    value = read_register(reg);
    return true;
}

void Lan8742::mdio_write(uint8_t phy, uint8_t reg, uint16_t value)
{
    if (phy != address_) {
        return;
    }
    if (reset_timer_.armed()) {
        board_.warn("LAN8742: register %u written during a soft reset; ignored", reg);
        return;
    }
    switch (reg) {
    case kBcr: {
        // The reset bit starts a soft reset, and the rest of the written value is discarded.
        if (value & BCR_RESET) {
            start_reset();
            return;
        }
        const uint16_t before = bcr_;
        // AN_RESTART is never stored, so it always reads back as 0.
        bcr_ = value & kBcrWritable & ~BCR_AN_RESTART;
        constexpr uint16_t kLinkBits = BCR_AN_EN | BCR_PDOWN | BCR_SPEED | BCR_DUPLEX;
        // Rewriting the same BCR value leaves the link alone; only the restart bit or a change in
        // link bits drops it.
        if ((value & BCR_AN_RESTART) || ((before ^ bcr_) & kLinkBits)) {
            restart_link();
        }
        return;
    }
    case kAnar: anar_ = static_cast<uint16_t>((value & kAnarWritable) | kSelector802_3); return;
    case kMcsr: mcsr_ = value & kMcsrWritable; return;
    case kSmr:
        if ((value & 0x1F) != address_) {
            board_.warn("LAN8742: a new MDIO address through register 18 is not modeled");
        }
        // The address field stays fixed, and only bits 7:5 take the new value.
        smr_ = static_cast<uint16_t>((value & 0xE0) | address_);
        return;
    case kScsir: scsir_ = value; return;
    case kImr: imr_ = value & 0x01FE; return;
    case kBsr: case kId1: case kId2: case kAnlpar: case kAner: case kIsfr: case kPscsr: return;  // read-only
    default: other_[reg & 31] = value; return;
    }
}

}  // namespace sim
