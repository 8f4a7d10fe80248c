// The LAN8742A Ethernet PHY on the MDIO bus: its standard and vendor
// registers, soft reset that takes its time, and a link that follows the
// cable: auto-negotiation with the link partner ends some time after the
// cable is in, a pulled cable drops the link at once and the basic status
// register's link bit latches the loss until it is read.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/eth_wire.h"
#include "sim/mdio_bus.h"
#include "sim/scheduler.h"

namespace sim {

class Board;

class Lan8742 : public MdioDevice, public EthLink {
public:
    explicit Lan8742(Board& board);

    bool mdio_read(uint8_t phy, uint8_t reg, uint16_t& value) override;
    void mdio_write(uint8_t phy, uint8_t reg, uint16_t value) override;

    uint8_t address() const { return address_; }
    bool cable_plugged() const { return cable_; }
    void set_cable(bool plugged);
    bool link_up() const override { return link_; }
    // Speed and duplex the link runs at; meaningful only while it is up.
    unsigned link_mbps() const override { return (speed_ & (k100Full | k100Half)) ? 100 : 10; }
    bool link_full_duplex() const { return (speed_ & (k100Full | k10Full)) != 0; }
    uint32_t resets() const { return resets_; }
    // When the last soft reset ended, or kNever while one runs.
    Time reset_done_at() const { return reset_done_at_; }

    static constexpr Time kResetTime = 500 * kUs;

private:
    // Abilities in advertisement register order: 10HD, 10FD, 100HD, 100FD.
    static constexpr uint16_t k10Half = 1u << 5, k10Full = 1u << 6, k100Half = 1u << 7, k100Full = 1u << 8;

    void power_on_defaults();
    void start_reset();
    void end_reset();
    void restart_link();
    void link_event();
    void drop_link();
    uint16_t resolved() const;  // best ability both ends offer, 0 when none
    uint16_t read_register(uint8_t reg);
    void cable_event();

    Board& board_;
    uint8_t address_ = 0;
    uint16_t partner_ = 0;  // the link partner's advertised abilities
    Time negotiation_time_ = 0;
    Time autodone_lag_ = 0;

    uint16_t bcr_ = 0, anar_ = 0, mcsr_ = 0, smr_ = 0, scsir_ = 0, isfr_ = 0, imr_ = 0;
    uint16_t other_[32] = {};  // registers kept without effect
    bool cable_ = true;
    bool link_ = false;
    bool link_latched_low_ = true;
    bool autodone_ = false;
    uint16_t speed_ = 0;  // the resolved ability while the link is up
    uint32_t resets_ = 0;
    Time reset_done_at_ = 0;

    Timer reset_timer_;
    Timer link_timer_;   // the next step of link bring-up
    Timer cable_timer_;  // the next cable change of the scenario
    std::vector<std::pair<Time, bool>> cable_events_;  // sorted; consumed from the front
    size_t next_cable_event_ = 0;
};

}  // namespace sim
