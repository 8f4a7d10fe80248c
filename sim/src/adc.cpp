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

// Registers of one ADC, from its unit's start.
constexpr uint32_t ISR = 0x00, IER = 0x04, CR = 0x08, CFGR = 0x0C, CFGR2 = 0x10, SMPR1 = 0x14, SMPR2 = 0x18;
constexpr uint32_t PCSEL = 0x1C, LTR1 = 0x20, HTR1 = 0x24, SQR1 = 0x30, SQR2 = 0x34, SQR3 = 0x38, SQR4 = 0x3C;
constexpr uint32_t DR = 0x40, JSQR = 0x4C, OFR1 = 0x60, JDR1 = 0x80, AWD2CR = 0xA0, AWD3CR = 0xA4, LTR2 = 0xB0;
constexpr uint32_t HTR2 = 0xB4, LTR3 = 0xB8, HTR3 = 0xBC, DIFSEL = 0xC0, CALFACT = 0xC4, CALFACT2 = 0xC8;
// The common registers.
constexpr uint32_t CSR = kCommon + 0x00, CCR = kCommon + 0x08, CDR = kCommon + 0x0C, CDR2 = kCommon + 0x10;

constexpr uint32_t ISR_ADRDY = 1u << 0, ISR_EOC = 1u << 2, ISR_EOS = 1u << 3, ISR_OVR = 1u << 4;
constexpr uint32_t ISR_LDORDY = 1u << 12;
// CR
constexpr Field ADEN{"ADEN", 0, 1}, ADDIS{"ADDIS", 1, 1}, ADSTART{"ADSTART", 2, 1}, JADSTART{"JADSTART", 3, 1};
constexpr Field ADSTP{"ADSTP", 4, 1}, JADSTP{"JADSTP", 5, 1}, ADVREGEN{"ADVREGEN", 28, 1};
constexpr Field DEEPPWD{"DEEPPWD", 29, 1}, ADCAL{"ADCAL", 31, 1};
constexpr Field kCrFields[] = {ADEN, ADDIS, ADSTART, JADSTART, ADSTP, JADSTP, ADVREGEN, DEEPPWD, ADCAL};
constexpr uint32_t CR_ADEN = ADEN.mask(), CR_ADDIS = ADDIS.mask(), CR_ADSTART = ADSTART.mask();
constexpr uint32_t CR_ADSTP = ADSTP.mask(), CR_ADVREGEN = ADVREGEN.mask(), CR_DEEPPWD = DEEPPWD.mask();
constexpr uint32_t CR_ADCAL = ADCAL.mask();
constexpr uint32_t CR_PLAIN = 0x7FFF0300 & ~(CR_ADVREGEN | CR_DEEPPWD);  // read-write bits besides those two
// CFGR
constexpr Field DMNGT{"DMNGT", 0, 2}, RES{"RES", 2, 3}, CONT{"CONT", 13, 1};  // 1:0, 4:2, 13
constexpr Field kCfgrFields[] = {DMNGT, RES, CONT};
// SQR1: the sequence's length and its first channel
constexpr Field L{"L", 0, 4}, SQ1{"SQ1", 6, 5};  // 3:0, 10:6
constexpr Field kSqr1Fields[] = {L, SQ1};
// SMPR1 and SMPR2: three bits of sampling time a channel, ten channels each
constexpr Field kSmp[10] = {{"SMP0", 0, 3},  {"SMP1", 3, 3},  {"SMP2", 6, 3},  {"SMP3", 9, 3},  {"SMP4", 12, 3},
                            {"SMP5", 15, 3}, {"SMP6", 18, 3}, {"SMP7", 21, 3}, {"SMP8", 24, 3}, {"SMP9", 27, 3}};
// CCR
constexpr Field CKMODE{"CKMODE", 16, 2}, PRESC{"PRESC", 18, 4};  // 17:16, 21:18
constexpr Field kCcrFields[] = {CKMODE, PRESC};

constexpr Access RW = Access::ReadWrite, RO = Access::ReadOnly, W1C = Access::Clear1;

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

}  // namespace

SIM_OPTION("adc-cal-stuck", nullptr, "the ADC offset calibration never ends: ADCAL stays set");
SIM_PERIPHERAL(Adc);

class Adc::Unit : public DmaRequestSource {
public:
    Unit(Adc& adc, unsigned index)
        : adc_(adc), index_(index), timer_(adc.board_.sched(), [this] { on_event(); }) {}

    uint32_t read_cr();
    uint32_t read_dr();
    void write_isr(uint32_t v);
    void write_cr(uint32_t v);
    void write_cfgr(uint32_t v);
    void write_setting(uint32_t o, uint32_t v);
    // What every write the unit accepts ends with.
    void written();
    uint32_t isr() const;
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
    uint32_t sample();
    uint32_t channel() const { return field(sqr1_, SQ1); }
    uint64_t conversions() const { return requests_until(board().now()); }
    void start_conversions();
    void stop_conversions();
    void on_event();
    void schedule();
    bool uses_dma() const { return field(cfgr_, DMNGT) == 1 || field(cfgr_, DMNGT) == 3; }

    friend class Adc;
    Adc& adc_;
    unsigned index_;
    // Registers the model reads; the others are kept by Adc's register file.
    uint32_t cr_ = 0, ier_ = 0, cfgr_ = 0, smpr1_ = 0, smpr2_ = 0, pcsel_ = 0, sqr1_ = 0, calfact_ = 0;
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
    const uint32_t ch = channel();
    const uint32_t smp = field(ch < 10 ? smpr1_ : smpr2_, kSmp[ch % 10]);
    const uint32_t res = field(cfgr_, RES);
    return cycles_to_time(kSampleHalfCycles[smp] + kConvertHalfCycles[res], 2ull * adc_.adc_clock_hz());
}

// The code for the input as it is now; one evaluation serves every request
// of a batch moved at the same instant.
uint32_t Adc::Unit::sample()
{
    if (sample_time_ == board().now()) {
        return sample_code_;
    }
    const uint32_t ch = channel();
    const uint32_t full = (1u << kBits[field(cfgr_, RES)]) - 1;
    double v = 0.0;
    if (!(pcsel_ & (1u << ch))) {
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
    const uint32_t ch = channel();
    if (!(pcsel_ & (1u << ch))) {
        board().warn("ADC%u: channel %u converted without its preselection; reads 0", index_ + 1, ch);
    }
    running_ = true;
    single_ = field(cfgr_, CONT) == 0;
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
        calfact_ = 0x0000003A;  // this part's single-ended offset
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

uint32_t Adc::Unit::read_cr()
{
    if (cr_ & CR_ADCAL) {
        ++cal_polls_;
    }
    if (single_ && running_ && conversions() >= 1) {
        dr_ = sample();
        running_ = false;
        cr_ &= ~CR_ADSTART;
    }
    return cr_;
}

uint32_t Adc::Unit::read_dr()
{
    const uint64_t n = conversions();
    if (running_ && n > 0) {
        dr_ = sample();
    }
    eoc_cleared_at_ = dr_read_at_ = n;
    return dr_;
}

void Adc::Unit::write_isr(uint32_t v)
{
    if (v & (ISR_EOC | ISR_EOS)) {
        eoc_cleared_at_ = conversions();
    }
    if (v & ISR_OVR) {
        dr_read_at_ = conversions();
    }
    if ((v & ISR_ADRDY) && enabled()) {
        ready_at_ = kNever;  // cleared; an enabled ADC does not raise it again
    }
}

void Adc::Unit::write_cr(uint32_t v)
{
    const Time now = board().now();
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
            board().warn("ADC%u: calibration started with the ADC enabled or its regulator off; ignored", index_ + 1);
        } else {
            // The regulator settles in its start-up time; a calibration
            // before that measures an unsettled converter.
            if (regulator_ready_at_ > now) {
                board().warn("ADC%u: calibration started %.3f us before the voltage regulator settled", index_ + 1,
                             to_seconds(regulator_ready_at_ - now) * 1e6);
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
}

void Adc::Unit::write_cfgr(uint32_t v)
{
    if (running_) {
        board().warn("ADC%u: CFGR written during conversions; kept", index_ + 1);
        return;
    }
    cfgr_ = v;
}

// The sampling set-up and the sequence keep their values while conversions run.
void Adc::Unit::write_setting(uint32_t o, uint32_t v)
{
    if (running_) {
        board().warn("ADC%u: register 0x%02X written during conversions; kept", index_ + 1, adc_.regs_.in_instance(o));
        return;
    }
    adc_.regs_.store(o, v);
}

void Adc::Unit::written()
{
    schedule();
    board().core().set_irq_line(adc_.row_.irq(), adc_.units_[0]->irq() || adc_.units_[1]->irq());
}

std::span<const Register<Adc>> Adc::registers()
{
    static constexpr Register<Adc> kMap[] = {
        {CSR, "CSR", RO, 0, 0, nullptr, &Adc::read_csr},
        {CCR, "CCR", RW, 0, 0x01FFCF1F, &Adc::ccr_, nullptr, &Adc::write_ccr, kCcrFields},
        {CDR, "CDR", RO},
        {CDR2, "CDR2", RO},
    };
    return kMap;
}

std::span<const RegisterGroup<Adc, Adc::Unit>> Adc::unit_registers()
{
    using Line = GroupRegister<Adc, Unit>;
    static constexpr Line kUnit[] = {
        {ISR, "ISR", W1C, 0, ~0u, nullptr, &Adc::read_isr, &Adc::write_isr},
        {IER, "IER", RW, 0, 0x7FF, &Unit::ier_},
        {CR, "CR", RW, CR_DEEPPWD, ~0u, &Unit::cr_, &Adc::read_cr, &Adc::write_cr, kCrFields},
        {CFGR, "CFGR", RW, 0x80000000, ~0u, &Unit::cfgr_, nullptr, &Adc::write_cfgr, kCfgrFields},
        {CFGR2, "CFGR2"},
        {SMPR1, "SMPR1", RW, 0, ~0u, &Unit::smpr1_, nullptr, &Adc::write_setting, kSmp},
        {SMPR2, "SMPR2", RW, 0, ~0u, &Unit::smpr2_, nullptr, &Adc::write_setting, kSmp},
        {PCSEL, "PCSEL", RW, 0, ~0u, &Unit::pcsel_, nullptr, &Adc::write_setting},
        {LTR1, "LTR1"},
        {HTR1, "HTR1"},
        {SQR1, "SQR1", RW, 0, ~0u, &Unit::sqr1_, nullptr, &Adc::write_setting, kSqr1Fields},
        {SQR2, "SQR2"},
        {SQR3, "SQR3"},
        {SQR4, "SQR4"},
        {DR, "DR", RO, 0, 0, nullptr, &Adc::read_dr},
        {JSQR, "JSQR"},
        {OFR1, "OFR1"},
        {OFR1 + 4, "OFR2"},
        {OFR1 + 8, "OFR3"},
        {OFR1 + 12, "OFR4"},
        // Injected conversions are not modeled: their data registers keep what is written.
        {JDR1, "JDR1"},
        {JDR1 + 4, "JDR2"},
        {JDR1 + 8, "JDR3"},
        {JDR1 + 12, "JDR4"},
        {AWD2CR, "AWD2CR"},
        {AWD3CR, "AWD3CR"},
        {LTR2, "LTR2"},
        {HTR2, "HTR2"},
        {LTR3, "LTR3"},
        {HTR3, "HTR3"},
        {DIFSEL, "DIFSEL"},
        {CALFACT, "CALFACT", RW, 0, ~0u, &Unit::calfact_},
        {CALFACT2, "CALFACT2"},
    };
    static constexpr RegisterGroup<Adc, Unit> kGroups[] = {
        {0, kUnitStride, 2, kUnit, [](Adc& adc, unsigned u) -> Unit& { return *adc.units_[u]; }, &Adc::unit_written},
    };
    return kGroups;
}

Adc::Adc(Board& board, const Block& block)
    : Peripheral(board),
      row_(block),
      units_{std::make_unique<Unit>(*this, 0), std::make_unique<Unit>(*this, 1)},
      regs_(*this, registers(), unit_registers()),
      input_pin_(board, "ADC1", {"INP3"}, "the converter reads ground")
{
    board.bus().map(block, *this);
}

Adc::~Adc() = default;

uint32_t Adc::adc_clock_hz() const
{
    const uint32_t ckmode = field(ccr_, CKMODE);
    if (ckmode != 0) {
        return board_.rcc().hclk_hz() / (1u << (ckmode - 1));
    }
    return board_.rcc().adc_hz() / kPrescaler[field(ccr_, PRESC)];
}

Time Adc::conversion_time(unsigned adc) const { return units_[adc]->conversion_time(); }

uint64_t Adc::calibration_polls(unsigned adc) const { return units_[adc]->calibration_polls(); }

uint32_t Adc::read(uint32_t offset, unsigned) { return regs_.read(offset); }
void Adc::write(uint32_t offset, uint32_t value, unsigned) { regs_.write(offset, value); }

// Both ADCs' flags side by side.
uint32_t Adc::read_csr(uint32_t) { return (units_[0]->isr() & 0x7FF) | ((units_[1]->isr() & 0x7FF) << 16); }

void Adc::write_ccr(uint32_t offset, uint32_t value)
{
    // The clock setting only takes while both ADCs are disabled.
    const uint32_t clock_bits = CKMODE.mask() | PRESC.mask();
    if ((units_[0]->enabled() || units_[1]->enabled()) && ((value ^ ccr_) & clock_bits)) {
        board_.warn("ADC12: clock setting written with an ADC enabled; kept");
        value = (value & ~clock_bits) | (ccr_ & clock_bits);
    }
    regs_.store(offset, value);
}

uint32_t Adc::read_isr(unsigned u, uint32_t) { return units_[u]->isr(); }
uint32_t Adc::read_cr(unsigned u, uint32_t) { return units_[u]->read_cr(); }
uint32_t Adc::read_dr(unsigned u, uint32_t) { return units_[u]->read_dr(); }
void Adc::write_isr(unsigned u, uint32_t, uint32_t value) { units_[u]->write_isr(value); }
void Adc::write_cr(unsigned u, uint32_t, uint32_t value) { units_[u]->write_cr(value); }
void Adc::write_cfgr(unsigned u, uint32_t, uint32_t value) { units_[u]->write_cfgr(value); }
void Adc::write_setting(unsigned u, uint32_t offset, uint32_t value) { units_[u]->write_setting(offset, value); }
void Adc::unit_written(unsigned u) { units_[u]->written(); }

}  // namespace sim
