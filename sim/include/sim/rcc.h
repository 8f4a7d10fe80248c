// Reset and clock control: the clock tree as registers and as frequencies.
// Oscillators and PLLs take their start-up time; a scenario knob leaves the
// crystal dead. The tree is held to the limits of the voltage scale that
// power control applies and to the wait states the flash interface is set
// for; the board reports a setting the chip is not specified for.
#pragma once

#include <functional>
#include <vector>

#include "sim/flash_interface.h"
#include "sim/peripheral.h"
#include "sim/pwr.h"
#include "sim/scheduler.h"

namespace sim {

class Rcc : public Peripheral {
public:
    Rcc(Board& board, const Block& block);
    const char* name() const override { return "RCC"; }
    uint32_t read(uint32_t offset, unsigned size) override;
    void write(uint32_t offset, uint32_t value, unsigned size) override;

    // Frequencies of the clocks that run now (0 for a clock that is off).
    uint32_t sysclk_hz() const;
    uint32_t core_hz() const;
    uint32_t hclk_hz() const;
    uint32_t pclk1_hz() const;  // APB1 (D2)
    uint32_t pclk2_hz() const;  // APB2 (D2)
    uint32_t pclk3_hz() const;  // APB3 (D1)
    uint32_t pclk4_hz() const;  // APB4 (D3)
    uint32_t timer_apb1_hz() const;
    uint32_t usart16_hz() const;
    uint32_t qspi_hz() const;
    uint32_t sdmmc_hz() const;
    uint32_t sai1_hz() const;
    uint32_t adc_hz() const;  // ADC kernel clock, before the ADCs' own prescaler
    uint32_t i2c123_hz() const;
    uint32_t pll_hz(int pll, int output) const;  // pll 1..3, output 0 P, 1 Q, 2 R

    // Clock enable bit of a bus, by the offset of its ...ENR register.
    bool clock_enabled(uint32_t enr_offset, uint32_t bit) const;
    uint32_t& enable_register(uint32_t enr_offset);

    // Listeners run after any change that may alter a frequency.
    void on_change(std::function<void()> listener) { listeners_.push_back(std::move(listener)); }
    void set_reset_flags(uint32_t flags);

    // Power control and the flash interface join the clock tree's checks
    // when the board makes them (after the RCC).
    void attach(Pwr& pwr) { pwr_ = &pwr; }
    void attach(FlashInterface& flash) { flash_ = &flash; }
    // The voltage scale the clocks are held to now (1 fastest, 3 slowest).
    int voltage_scale() const { return pwr_ != nullptr ? pwr_->scale_in_force() : 3; }
    // Power control applied or requested another voltage scale.
    void supply_changed() { check_limits(); }

private:
    static std::span<const Register<Rcc>> registers();
    uint32_t read_cr(uint32_t offset);
    void write_cr(uint32_t offset, uint32_t value);
    void write_cfgr(uint32_t offset, uint32_t value);
    void write_setting(uint32_t offset, uint32_t value);  // a clock setting: stored, then the tree follows
    void write_cicr(uint32_t offset, uint32_t value);
    uint32_t read_rsr(uint32_t offset);
    void write_rsr(uint32_t offset, uint32_t value);
    void changed();
    void update_cr_ready();
    uint32_t hsi_hz() const;
    uint32_t hse_hz() const;
    uint32_t hsi_ker_hz() const;
    uint32_t csi_ker_hz() const;
    uint32_t per_hz() const;
    uint32_t pll_source_hz() const;
    uint32_t pll_divm(int i) const;  // i: 0..2 for PLL1..PLL3
    bool pll_input_ok(int i) const;
    uint64_t pll_reference_hz(int i) const;
    uint64_t pll_multiplier_8192(int i) const;
    uint64_t pll_vco_hz(int i) const;
    void check_pll(int i);
    void check_limits();
    void check_domains();

    // The registers the clock tree is read from; their reset values are in
    // the register map, with the rest of the block.
    uint32_t cr_ = 0, cfgr_ = 0, d1cfgr_ = 0, d2cfgr_ = 0, d3cfgr_ = 0;
    uint32_t pllckselr_ = 0, pllcfgr_ = 0;
    uint32_t pll1divr_ = 0, pll1fracr_ = 0, pll2divr_ = 0, pll2fracr_ = 0, pll3divr_ = 0, pll3fracr_ = 0;
    uint32_t d1ccipr_ = 0, d2ccip1r_ = 0, d2ccip2r_ = 0, d3ccipr_ = 0;
    uint32_t plldivr(int i) const { return i == 0 ? pll1divr_ : i == 1 ? pll2divr_ : pll3divr_; }
    uint32_t pllfracr(int i) const { return i == 0 ? pll1fracr_ : i == 1 ? pll2fracr_ : pll3fracr_; }
    bool hse_ready_ = false;
    bool pll_ready_[3] = {};
    Timer hse_timer_;
    Timer pll_timer_[3];
    bool crystal_present_;
    std::vector<std::function<void()>> listeners_;
    Pwr* pwr_ = nullptr;
    FlashInterface* flash_ = nullptr;
    // The bus limits are checked once a setting has stood for a moment: the
    // tree passes through states outside them while it is programmed one
    // register at a time (the system clock switched before the bus dividers
    // that go with it are written).
    Timer limits_timer_;
    uint32_t domains_reported_ = 0;  // bit per domain over its limit, reported once
    RegisterFile<Rcc> regs_{*this, registers()};
};

}  // namespace sim
