// The MDMA controller's registers: sixteen channels that can be programmed,
// enabled and disabled. Transfers are not modeled; enabling a channel says so.
#include "sim/board.h"

namespace sim {

namespace {
constexpr unsigned kChannels = 16;
constexpr uint32_t kChannelBase = 0x40, kChannelStride = 0x40;
constexpr uint32_t CCR_EN = 1u << 0;

// Register offsets inside a channel's block.
constexpr uint32_t CISR = 0x00, CIFCR = 0x04, CESR = 0x08, CCR = 0x0C, CTCR = 0x10, CBNDTR = 0x14, CSAR = 0x18;
constexpr uint32_t CDAR = 0x1C, CBRUR = 0x20, CLAR = 0x24, CTBR = 0x28, CMAR = 0x30, CMDR = 0x34;
}  // namespace

class Mdma : public Peripheral {
public:
    Mdma(Board& board, const Block& block) : Peripheral(board) { board.bus().map(block, *this); }
    const char* name() const override { return "MDMA"; }

    uint32_t read(uint32_t offset, unsigned) override
    {
        if (offset == 0x00) {
            return 0;  // GISR0: no channel ever raises an interrupt
        }
        Channel* c = channel(offset);
        if (c == nullptr) {
            unknown(offset, false);
            return 0;
        }
        switch (offset_in(offset)) {
        case CISR:
        case CESR:
        case CIFCR: return 0;
        case CCR: return c->ccr;
        case CTCR: return c->ctcr;
        case CBNDTR: return c->cbndtr;
        case CSAR: return c->csar;
        case CDAR: return c->cdar;
        case CBRUR: return c->cbrur;
        case CLAR: return c->clar;
        case CTBR: return c->ctbr;
        case CMAR: return c->cmar;
        case CMDR: return c->cmdr;
        default: unknown(offset, false); return 0;
        }
    }

    void write(uint32_t offset, uint32_t value, unsigned) override
    {
        Channel* c = channel(offset);
        if (c == nullptr) {
            offset == 0x00 ? read_only(offset) : unknown(offset, true);
            return;
        }
        // A channel's configuration takes only while it is disabled.
        const uint32_t reg = offset_in(offset);
        if ((c->ccr & CCR_EN) && reg != CCR && reg != CIFCR) {
            board_.warn("MDMA: channel register 0x%03X written while the channel is enabled; ignored", offset);
            return;
        }
        switch (reg) {
        case CIFCR: break;  // nothing is ever flagged
        case CISR:
        case CESR: read_only(offset); break;
        case CCR:
            c->ccr = value & 0x1F7FF;
            if (value & CCR_EN) {
                board_.warn("MDMA: channel at 0x%03X enabled; transfers are not modeled", offset & ~0x3Fu);
            }
            break;
        case CTCR: c->ctcr = value; break;
        case CBNDTR: c->cbndtr = value; break;
        case CSAR: c->csar = value; break;
        case CDAR: c->cdar = value; break;
        case CBRUR: c->cbrur = value; break;
        case CLAR: c->clar = value; break;
        case CTBR: c->ctbr = value & 0x3003F; break;
        case CMAR: c->cmar = value; break;
        case CMDR: c->cmdr = value; break;
        default: unknown(offset, true); break;
        }
    }

private:
    struct Channel {
        uint32_t ccr = 0, ctcr = 0, cbndtr = 0, csar = 0, cdar = 0, cbrur = 0, clar = 0, ctbr = 0, cmar = 0, cmdr = 0;
    };

    static uint32_t offset_in(uint32_t offset) { return (offset - kChannelBase) % kChannelStride; }
    Channel* channel(uint32_t offset)
    {
        if (offset < kChannelBase) {
            return nullptr;
        }
        const uint32_t n = (offset - kChannelBase) / kChannelStride;
        return n < kChannels ? &channels_[n] : nullptr;
    }

    Channel channels_[kChannels];
};

SIM_PERIPHERAL(Mdma);

}  // namespace sim
