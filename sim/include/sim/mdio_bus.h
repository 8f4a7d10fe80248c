// The MDIO bus between the Ethernet MAC's station management and a PHY.
#pragma once

#include <cstdint>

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

}  // namespace sim
