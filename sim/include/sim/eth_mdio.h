// The Ethernet MAC as far as its station management goes: MDIO read and
// write frames to a PHY at the MDC clock its divider gives from HCLK, so a
// transaction takes its real time. The other MAC registers are stored
// without effect. The PHY is a separate device reached only through MDIO
// frames (MdioDevice).
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "sim/peripheral.h"
#include "sim/scheduler.h"

namespace sim {

// A device on the MDIO bus, as it sees one Clause-22 frame at its end.
class MdioDevice {
public:
    virtual ~MdioDevice() = default;
    // False when the device does not answer at `phy`; the pulled-up data
    // line then reads all ones.
    virtual bool mdio_read(uint8_t phy, uint8_t reg, uint16_t& value) = 0;
    virtual void mdio_write(uint8_t phy, uint8_t reg, uint16_t value) = 0;
};

class Lan8742;

class EthMac : public Peripheral {
public:
    explicit EthMac(Board& board);
    ~EthMac() override;
    const char* name() const override { return "ETH"; }
    uint32_t read(uint32_t offset, unsigned size) override;
    void write(uint32_t offset, uint32_t value, unsigned size) override;

    // The PHY on the bus, or nullptr when the board has none.
    Lan8742* phy() { return phy_.get(); }
    // MDIO frames ended so far, and when the last one did.
    uint32_t frames() const { return frames_; }
    Time last_frame_end() const { return last_frame_end_; }

private:
    static constexpr uint32_t kFrameBits = 64;  // 32 preamble bits and a 32-bit frame

    bool busy() const { return frame_timer_.armed() || stuck_; }
    void start_frame();
    void end_frame();

    std::unique_ptr<Lan8742> phy_;
    Timer frame_timer_;
    uint32_t mdioar_ = 0;
    uint32_t mdiodr_ = 0;
    uint32_t frames_ = 0;
    Time stuck_from_ = kNever;  // MDC stops: frames started from then on never end
    bool stuck_ = false;
    Time last_frame_end_ = 0;
    std::map<uint32_t, uint32_t> stored_;  // MAC registers kept without effect, by offset
};

}  // namespace sim
