// The MDMA controller's registers: sixteen channels that can be programmed,
// enabled and disabled. Transfers are not modeled; enabling a channel says so.
#include "sim/board.h"

namespace sim {

namespace {
// Channel n's block starts at 0x40 + n × 0x40, e.g. channel 1's CCR is at 0x8C.
constexpr unsigned kChannels = 16;
constexpr uint32_t kChannelBase = 0x40, kChannelStride = 0x40;
constexpr uint32_t CCR_EN = 1u << 0;

constexpr uint32_t GISR0 = 0x00;
// Register offsets inside a channel's block.
constexpr uint32_t CISR = 0x00, CIFCR = 0x04, CESR = 0x08, CCR = 0x0C, CTCR = 0x10, CBNDTR = 0x14, CSAR = 0x18;
constexpr uint32_t CDAR = 0x1C, CBRUR = 0x20, CLAR = 0x24, CTBR = 0x28, CMAR = 0x30, CMDR = 0x34;
}  // namespace

// Holds channel settings so that software can write and read them back; no data moves, and no flag
// or interrupt is ever raised.
class Mdma : public Peripheral {
public:
    Mdma(Board& board, const Block& block) : Peripheral(board) { board.bus().map(block, *this); }
    const char* name() const override { return "MDMA"; }
    uint32_t read(uint32_t offset, unsigned) override { return regs_.read(offset); }
    void write(uint32_t offset, uint32_t value, unsigned) override { regs_.write(offset, value); }

private:
    // Only registers that keep a value have a field; CISR, CIFCR and CESR have none.
    struct Channel {
        uint32_t ccr = 0, ctcr = 0, cbndtr = 0, csar = 0, cdar = 0, cbrur = 0, clar = 0, ctbr = 0, cmar = 0, cmdr = 0;
    };

    static std::span<const Register<Mdma>> registers()
    {
        static constexpr Register<Mdma> kMap[] = {
            {GISR0, "GISR0", Access::ReadOnly},  // no channel ever raises an interrupt
        };
        return kMap;
    }
    static std::span<const RegisterGroup<Mdma, Channel>> channel_registers()
    {
        using Line = GroupRegister<Mdma, Channel>;
        constexpr Access RW = Access::ReadWrite, RO = Access::ReadOnly, WO = Access::WriteOnly;
        static constexpr Line kChannel[] = {
            {CISR, "CISR", RO},  // nothing is ever flagged
            {CIFCR, "CIFCR", WO},
            {CESR, "CESR", RO},
            {CCR, "CCR", RW, 0, 0x1F7FF, &Channel::ccr, nullptr, &Mdma::write_ccr},
            {CTCR, "CTCR", RW, 0, ~0u, &Channel::ctcr, nullptr, &Mdma::write_setting},
            {CBNDTR, "CBNDTR", RW, 0, ~0u, &Channel::cbndtr, nullptr, &Mdma::write_setting},
            {CSAR, "CSAR", RW, 0, ~0u, &Channel::csar, nullptr, &Mdma::write_setting},
            {CDAR, "CDAR", RW, 0, ~0u, &Channel::cdar, nullptr, &Mdma::write_setting},
            {CBRUR, "CBRUR", RW, 0, ~0u, &Channel::cbrur, nullptr, &Mdma::write_setting},
            {CLAR, "CLAR", RW, 0, ~0u, &Channel::clar, nullptr, &Mdma::write_setting},
            {CTBR, "CTBR", RW, 0, 0x3003F, &Channel::ctbr, nullptr, &Mdma::write_setting},
            {CMAR, "CMAR", RW, 0, ~0u, &Channel::cmar, nullptr, &Mdma::write_setting},
            {CMDR, "CMDR", RW, 0, ~0u, &Channel::cmdr, nullptr, &Mdma::write_setting},
        };
        // One group of sixteen blocks; the lambda turns the channel number worked out from the
        // offset into that channel's storage.
        static constexpr RegisterGroup<Mdma, Channel> kGroups[] = {
            {kChannelBase, kChannelStride, kChannels, kChannel,
             [](Mdma& mdma, unsigned n) -> Channel& { return mdma.channels_[n]; }},
        };
        return kGroups;
    }

    // CCR is stored even with EN set, so clearing EN always works. The warning gives the block
    // base, e.g. 0x8C shows 0x080.
    void write_ccr(unsigned, uint32_t offset, uint32_t value)
    {
        regs_.store(offset, value);
        if (value & CCR_EN) {
            board_.warn("MDMA: channel at 0x%03X enabled; transfers are not modeled", offset & ~0x3Fu);
        }
    }
    // A channel's configuration takes only while it is disabled.
    void write_setting(unsigned n, uint32_t offset, uint32_t value)
    {
        // The check uses the stored CCR of channel n, so a write arriving while EN is set leaves
        // the old value in place.
        if (channels_[n].ccr & CCR_EN) {
            board_.warn("MDMA: channel register 0x%03X written while the channel is enabled; ignored", offset);
            return;
        }
        regs_.store(offset, value);
    }

    Channel channels_[kChannels];
    RegisterFile<Mdma, Channel> regs_{*this, registers(), channel_registers()};
};

SIM_PERIPHERAL(Mdma);

}  // namespace sim
