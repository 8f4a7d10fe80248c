// The AXI interconnect's configuration registers (GPV). Only the AXI SRAM
// target's issuing-capability register is written by the images.
#include "sim/board.h"

namespace sim {

class AxiInterconnect : public Peripheral {
public:
    AxiInterconnect(Board& board, const Block& block) : Peripheral(board) { board.bus().map(block, *this); }
    const char* name() const override { return "AXI"; }
    uint32_t read(uint32_t offset, unsigned) override { return regs_.read(offset); }
    void write(uint32_t offset, uint32_t value, unsigned) override { regs_.write(offset, value); }

private:
    static std::span<const Register<AxiInterconnect>> registers()
    {
        // READ_ISS_OVERRIDE and WRITE_ISS_OVERRIDE (bits 1:0) of the AXI SRAM
        // target, and bit 2, set out of reset: a write replaces all three.
        static constexpr Register<AxiInterconnect> kMap[] = {
            {0x8108, "TARG7_FN_MOD", Access::ReadWrite, 0x4, 0x7},
        };
        return kMap;
    }
    RegisterFile<AxiInterconnect> regs_{*this, registers()};
};

SIM_PERIPHERAL(AxiInterconnect);

}  // namespace sim
