// The AXI interconnect's configuration registers (GPV). Only the AXI SRAM
// target's issuing-capability register is written by the images.
#include "sim/board.h"

namespace sim {

class AxiInterconnect : public Peripheral {
public:
    explicit AxiInterconnect(Board& board) : Peripheral(board) { board.bus().map(0x51000000, 0x100000, *this); }
    const char* name() const override { return "AXI"; }
    uint32_t read(uint32_t offset, unsigned) override
    {
        if (offset == kTarg7FnMod) {
            return targ7_fn_mod_;
        }
        unknown(offset, false);
        return 0;
    }
    void write(uint32_t offset, uint32_t value, unsigned) override
    {
        if (offset == kTarg7FnMod) {
            targ7_fn_mod_ = value & 3;
            return;
        }
        unknown(offset, true);
    }

private:
    static constexpr uint32_t kTarg7FnMod = 0x8108;
    uint32_t targ7_fn_mod_ = 0x4;
};

SIM_PERIPHERAL(AxiInterconnect);

}  // namespace sim
