// ADC1/ADC2 of the ADC12 pair. Conversions are not events: a running
// regular group's conversion count follows from virtual time, and DMA1
// picks the results up as requests numbered from the start. Only the
// flags an enabled interrupt watches are scheduled.
#include "sim/adc.h"

#include <cmath>
#include <cstring>

#include "sim/board.h"

namespace sim {

namespace {
constexpr uint32_t kUnitStride = 0x100, kCommon = 0x300;

constexpr uint32_t ISR = 0x00, IER = 0x04, CR = 0x08, CFGR = 0x0C, SMPR1 = 0x14, SMPR2 = 0x18, PCSEL = 0x1C;
constexpr uint32_t SQR1 = 0x30, DR = 0x40, CALFACT = 0xC4;
constexpr uint32_t ISR_ADRDY = 1u << 0, ISR_EOC = 1u << 2, ISR_EOS = 1u << 3, ISR_OVR = 1u << 4;
constexpr uint32_t ISR_LDORDY = 1u << 12;
constexpr uint32_t CR_ADEN = 1u << 0, CR_ADDIS = 1u << 1, CR_ADSTART = 1u << 2, CR_JADSTART = 1u << 3;
constexpr uint32_t CR_ADSTP = 1u << 4, CR_JADSTP = 1u << 5, CR_ADVREGEN = 1u << 28, CR_DEEPPWD = 1u << 29;
constexpr uint32_t CR_ADCAL = 1u << 31;
constexpr uint32_t CR_PLAIN = 0x7FFF0300 & ~(CR_ADVREGEN | CR_DEEPPWD);  // read-write bits besides those two
constexpr uint32_t CFGR_DMNGT = 3u, CFGR_RES_Pos = 2, CFGR_CONT = 1u << 13;
constexpr uint32_t CCR_CKMODE_Pos = 16, CCR_PRESC_Pos = 18;

// Sampling times and conversion times in half ADC clock cycles.
constexpr uint32_t kSampleHalfCycles[8] = {3, 5, 17, 33, 65, 129, 775, 1621};
constexpr uint32_t kConvertHalfCycles[8] = {17, 15, 13, 11, 9, 15, 13, 9};  // 16, 14, 12, 10, 8 bits (rev V codes too)
constexpr uint32_t kBits[8] = {16, 14, 12, 10, 8, 14, 12, 8};
constexpr uint32_t kPrescaler[16] = {1, 2, 4, 6, 8, 10, 12, 16, 32, 64, 128, 256, 256, 256, 256, 256};

// What each input channel is bonded to, for the channels the board uses.
std::optional<PinId> channel_pin(uint32_t channel)
{
    if (channel == 3) {
        return PinId{0, 6};  // PA6, ADC12_INP3
    }
    return std::nullopt;
}

bool offset_known(uint32_t o)
{
    return o <= 0x24 || (o >= 0x30 && o <= 0x40) || o == 0x4C || (o >= 0x60 && o <= 0x6C) || (o >= 0x80 && o <= 0x8C) ||
           o == 0xA0 || o == 0xA4 || (o >= 0xB0 && o <= 0xC8);
}
}  // namespace

SIM_OPTION("adc-cal-stuck", nullptr, "the ADC offset calibration never ends: ADCAL stays set");
SIM_PERIPHERAL(Adc);

class Adc::Unit : public DmaRequestSource {
public:
    Unit(Adc& adc, unsigned index)
        : adc_(adc), index_(index), timer_(adc.board_.sched(), [this] { on_event(); }) {}

    uint32_t read(uint32_t o);
    void write(uint32_t o, uint32_t v);
    Time conversion_time() const;
    uint64_t calibration_polls() const { return cal_polls_; }
    bool enabled() const { return (cr_ & CR_ADEN) != 0; }
    bool irq() const { return (isr() & ier_) != 0; }

    uint64_t requests_until(Time t) const override
    {
        if (!running_ || t < started_) {
            return 0;
        }
        const uint64_t n = (t - started_) / period_;
        return single_ && n > 1 ? 1 : n;
    }
    Time request_time(uint64_t n) const override
    {
        if (!running_ || (single_ && n > 0)) {
            return kNever;
        }
        return started_ + (n + 1) * period_;
    }
    uint32_t request_data(uint64_t) override { return sample(); }
    // Every conversion of a batch moved at one instant has the input as it
    // is then: inputs change only at register writes, and the stream moves
    // what is due before each of those.
    void request_data_items(uint64_t, size_t count, unsigned size, uint8_t* out) override
    {
        // Each item as the one-item path lays it down (the first `size`
        // bytes of the code), eight bytes of identical items at a time.
        const uint32_t code = sample();
        uint64_t pattern;
        if (size == 1) {
            uint8_t item;
            std::memcpy(&item, &code, 1);
            pattern = item * 0x0101010101010101ull;
        } else if (size == 2) {
            uint16_t item;
            std::memcpy(&item, &code, 2);
            pattern = item * 0x0001000100010001ull;
        } else {
            pattern = code * 0x0000000100000001ull;
        }
        const size_t bytes = count * size;
        size_t at = 0;
        for (; at + 8 <= bytes; at += 8) {
            std::memcpy(out + at, &pattern, 8);
        }
        for (; at < bytes; ++at) {
            out[at] = reinterpret_cast<const uint8_t*>(&pattern)[at & 7];
        }
    }

private:
    Board& board() const { return adc_.board_; }
    uint32_t isr() const;
    uint32_t sample();
    uint64_t conversions() const { return requests_until(board().now()); }
    void start_conversions();
    void stop_conversions();
    void on_event();
    void schedule();
    bool uses_dma() const { return (cfgr_ & CFGR_DMNGT) == 1 || (cfgr_ & CFGR_DMNGT) == 3; }

    Adc& adc_;
    unsigned index_;
    uint32_t cr_ = CR_DEEPPWD, ier_ = 0, cfgr_ = 0x80000000, regs_[64] = {};
    Time regulator_ready_at_ = kNever, ready_at_ = kNever, cal_done_at_ = kNever;
    bool running_ = false, single_ = false;
    Time started_ = 0, period_ = 0;
    uint64_t eoc_cleared_at_ = 0, dr_read_at_ = 0, cal_polls_ = 0;
    uint32_t isr_sticky_ = 0;
    uint32_t dr_ = 0;
    Time sample_time_ = kNever;
    uint32_t sample_code_ = 0;
    Timer timer_;
};

Time Adc::Unit::conversion_time() const
{
    const uint32_t ch = (regs_[SQR1 / 4] >> 6) & 0x1F;
    const uint32_t smpr = ch < 10 ? regs_[SMPR1 / 4] : regs_[SMPR2 / 4];
    const uint32_t smp = (smpr >> (3 * (ch % 10))) & 7;
    const uint32_t res = (cfgr_ >> CFGR_RES_Pos) & 7;
    return cycles_to_time(kSampleHalfCycles[smp] + kConvertHalfCycles[res], 2ull * adc_.adc_clock_hz());
}

// The code for the input as it is now; one evaluation serves every request
// of a batch moved at the same instant.
uint32_t Adc::Unit::sample()
{
    if (sample_time_ == board().now()) {
        return sample_code_;
    }
    const uint32_t ch = (regs_[SQR1 / 4] >> 6) & 0x1F;
    const uint32_t full = (1u << kBits[(cfgr_ >> CFGR_RES_Pos) & 7]) - 1;
    double v = 0.0;
    if (!(regs_[PCSEL / 4] & (1u << ch))) {
        // Said once, when the conversions start.
    } else if (const auto pin = channel_pin(ch)) {
        // Out of analog mode the pin's digital input stage sits on the
        // pad; the board reads the converter's input as ground then.
        v = adc_.input_pin_.pass() && adc_.wiring_ != nullptr ? adc_.wiring_->input_voltage(*pin) : 0.0;
    }
    sample_code_ = static_cast<uint32_t>(std::lround(clip_to_rails(v) / kVref * full));
    sample_time_ = board().now();
    return sample_code_;
}

uint32_t Adc::Unit::isr() const
{
    const Time now = board().now();
    uint32_t v = isr_sticky_;
    if (enabled() && ready_at_ <= now) {
        v |= ISR_ADRDY;
    }
    if (regulator_ready_at_ <= now) {
        v |= ISR_LDORDY;
    }
    const uint64_t n = conversions();
    if (n > eoc_cleared_at_) {
        v |= ISR_EOC | ISR_EOS;
    }
    // Without DMA, a result that nobody read is overwritten by the next one.
    if (!uses_dma() && n > dr_read_at_ + 1) {
        v |= ISR_OVR;
    }
    return v;
}

void Adc::Unit::start_conversions()
{
    period_ = conversion_time();
    if (period_ == kNever || period_ == 0) {
        board().warn("ADC%u: conversion started without an ADC clock", index_ + 1);
        return;
    }
    const uint32_t ch = (regs_[SQR1 / 4] >> 6) & 0x1F;
    if (!(regs_[PCSEL / 4] & (1u << ch))) {
        board().warn("ADC%u: channel %u converted without its preselection; reads 0", index_ + 1, ch);
    }
    running_ = true;
    single_ = (cfgr_ & CFGR_CONT) == 0;
    started_ = board().now();
    eoc_cleared_at_ = dr_read_at_ = 0;
    cr_ |= CR_ADSTART;
    if (uses_dma()) {
        if (Dma1* dma = adc_.dma_) {
            dma->request_line(adc_.row_.dma_requests[index_], this);
        }
    }
}

void Adc::Unit::stop_conversions()
{
    if (!running_) {
        return;
    }
    if (uses_dma()) {
        if (Dma1* dma = adc_.dma_) {
            dma->request_line(adc_.row_.dma_requests[index_], nullptr);
        }
    }
    dr_ = sample();
    running_ = false;
    cr_ &= ~CR_ADSTART;
}

void Adc::Unit::on_event()
{
    const Time now = board().now();
    if (cal_done_at_ <= now) {
        cr_ &= ~CR_ADCAL;
        cal_done_at_ = kNever;
        regs_[CALFACT / 4] = 0x0000003A;  // this part's single-ended offset
    }
    schedule();
    board().core().set_irq_line(adc_.row_.irq(), adc_.units_[0]->irq() || adc_.units_[1]->irq());
}

// The next change that matters: the calibration's end, or a flag whose
// interrupt is enabled coming up.
void Adc::Unit::schedule()
{
    Time next = cal_done_at_;
    const Time now = board().now();
    if ((ier_ & ISR_ADRDY) && enabled() && ready_at_ > now && ready_at_ < next) {
        next = ready_at_;
    }
    if ((ier_ & (ISR_EOC | ISR_EOS)) && running_ && conversions() <= eoc_cleared_at_) {
        next = std::min(next, request_time(eoc_cleared_at_));
    }
    if ((ier_ & ISR_OVR) && running_ && !uses_dma()) {
        next = std::min(next, request_time(dr_read_at_ + 1));
    }
    if (next == kNever) {
        timer_.cancel();
    } else {
        timer_.at(next);
    }
}

uint32_t Adc::Unit::read(uint32_t o)
{
    switch (o) {
    case ISR: return isr();
    case IER: return ier_;
    case CR:
        if (cr_ & CR_ADCAL) {
            ++cal_polls_;
        }
        if (single_ && running_ && conversions() >= 1) {
            dr_ = sample();
            running_ = false;
            cr_ &= ~CR_ADSTART;
        }
        return cr_;
    case CFGR: return cfgr_;
    case DR: {
        const uint64_t n = conversions();
        if (running_ && n > 0) {
            dr_ = sample();
        }
        eoc_cleared_at_ = dr_read_at_ = n;
        return dr_;
    }
    default: return regs_[o / 4];
    }
}

void Adc::Unit::write(uint32_t o, uint32_t v)
{
    const Time now = board().now();
    switch (o) {
    case ISR:
        if (v & (ISR_EOC | ISR_EOS)) {
            eoc_cleared_at_ = conversions();
        }
        if (v & ISR_OVR) {
            dr_read_at_ = conversions();
        }
        if ((v & ISR_ADRDY) && enabled()) {
            ready_at_ = kNever;  // cleared; an enabled ADC does not raise it again
        }
        break;
    case IER: ier_ = v & 0x7FF; break;
    case CR: {
        // Regulator: not in deep power-down.
        const bool deep = (v & CR_DEEPPWD) != 0;
        cr_ = (cr_ & ~(CR_PLAIN | CR_DEEPPWD | CR_ADVREGEN)) | (v & (CR_PLAIN | CR_DEEPPWD));
        if ((v & CR_ADVREGEN) && !deep) {
            if (regulator_ready_at_ == kNever) {
                regulator_ready_at_ = now + Adc::kRegulatorStartup;
            }
            cr_ |= CR_ADVREGEN;
        } else {
            regulator_ready_at_ = kNever;
        }
        const uint32_t hz = adc_.adc_clock_hz();
        if ((v & CR_ADCAL) && !(cr_ & CR_ADCAL)) {
            if (enabled() || !(cr_ & CR_ADVREGEN)) {
                board().warn("ADC%u: calibration started with the ADC enabled or its regulator off; ignored",
                             index_ + 1);
            } else {
                // The regulator settles in its start-up time; a calibration
                // before that measures an unsettled converter.
                if (regulator_ready_at_ > now) {
                    board().warn("ADC%u: calibration started %.3f us before the voltage regulator settled",
                                 index_ + 1, to_seconds(regulator_ready_at_ - now) * 1e6);
                }
                cr_ |= CR_ADCAL;
                cal_polls_ = 0;
                const bool stuck = board().settings().analog.calibration_stuck;
                cal_done_at_ = stuck || hz == 0 ? kNever : now + cycles_to_time(Adc::kCalibrationCycles, hz);
            }
        }
        if ((v & CR_ADEN) && !enabled() && !(cr_ & CR_ADCAL)) {
            cr_ |= CR_ADEN;
            const Time from = std::max(now, regulator_ready_at_);
            ready_at_ = from == kNever || hz == 0 ? kNever : from + cycles_to_time(Adc::kEnableCycles, hz);
        }
        if ((v & CR_ADSTART) && enabled() && ready_at_ != kNever && !running_) {
            if (ready_at_ > now) {
                board().warn("ADC%u: conversion started before the ADC reported ready", index_ + 1);
            }
            start_conversions();
        }
        if (v & CR_ADSTP) {
            stop_conversions();
        }
        if ((v & CR_ADDIS) && enabled()) {
            stop_conversions();
            cr_ &= ~CR_ADEN;
            ready_at_ = kNever;
        }
        break;
    }
    case CFGR:
        if (running_) {
            board().warn("ADC%u: CFGR written during conversions; kept", index_ + 1);
            break;
        }
        cfgr_ = v;
        break;
    case DR: adc_.read_only(kUnitStride * index_ + o); break;
    default:
        if (running_ && (o == SMPR1 || o == SMPR2 || o == SQR1 || o == PCSEL)) {
            board().warn("ADC%u: register 0x%02X written during conversions; kept", index_ + 1, o);
            break;
        }
        regs_[o / 4] = v;
        break;
    }
    schedule();
    board().core().set_irq_line(adc_.row_.irq(), adc_.units_[0]->irq() || adc_.units_[1]->irq());
}

Adc::Adc(Board& board, const Block& block)
    : Peripheral(board), row_(block), input_pin_(board, "ADC1", {"INP3"}, "the converter reads ground")
{
    board.bus().map(block, *this);
    units_[0] = std::make_unique<Unit>(*this, 0);
    units_[1] = std::make_unique<Unit>(*this, 1);
}

Adc::~Adc() = default;

uint32_t Adc::adc_clock_hz() const
{
    const uint32_t ckmode = (ccr_ >> CCR_CKMODE_Pos) & 3;
    if (ckmode != 0) {
        return board_.rcc().hclk_hz() / (1u << (ckmode - 1));
    }
    return board_.rcc().adc_hz() / kPrescaler[(ccr_ >> CCR_PRESC_Pos) & 0xF];
}

Time Adc::conversion_time(unsigned adc) const { return units_[adc]->conversion_time(); }

uint64_t Adc::calibration_polls(unsigned adc) const { return units_[adc]->calibration_polls(); }

uint32_t Adc::read(uint32_t offset, unsigned)
{
    if (offset >= kCommon) {
        switch (offset - kCommon) {
        case 0x00: return (units_[0]->read(ISR) & 0x7FF) | ((units_[1]->read(ISR) & 0x7FF) << 16);
        case 0x08: return ccr_;
        case 0x0C:
        case 0x10: return 0;
        default: unknown(offset, false); return 0;
        }
    }
    const unsigned u = offset / kUnitStride;
    if (u > 1 || !offset_known(offset % kUnitStride)) {
        unknown(offset, false);
        return 0;
    }
    return units_[u]->read(offset % kUnitStride);
}

void Adc::write(uint32_t offset, uint32_t value, unsigned)
{
    if (offset >= kCommon) {
        if (offset - kCommon == 0x08) {
            // The clock setting only takes while both ADCs are disabled.
            const uint32_t clock_bits = (3u << CCR_CKMODE_Pos) | (0xFu << CCR_PRESC_Pos);
            if ((units_[0]->enabled() || units_[1]->enabled()) && ((value ^ ccr_) & clock_bits)) {
                board_.warn("ADC12: clock setting written with an ADC enabled; kept");
                value = (value & ~clock_bits) | (ccr_ & clock_bits);
            }
            ccr_ = value & 0x01FFCF1F;
        } else if (offset - kCommon == 0x00) {
            read_only(offset);
        } else {
            unknown(offset, true);
        }
        return;
    }
    const unsigned u = offset / kUnitStride;
    if (u > 1 || !offset_known(offset % kUnitStride)) {
        unknown(offset, true);
        return;
    }
    units_[u]->write(offset % kUnitStride, value);
}

}  // namespace sim
