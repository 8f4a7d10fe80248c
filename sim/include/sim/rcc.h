// Reset and clock control, power control and the flash interface: the
// clock tree as registers and as frequencies. Oscillators and PLLs take
// their start-up time; scenario knobs leave the crystal or the regulator dead.
#pragma once

#include <functional>
#include <vector>

#include "sim/peripheral.h"
#include "sim/scheduler.h"

namespace sim {

class Rcc : public Peripheral {
public:
    explicit Rcc(Board& board);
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
    void set_reset_flags(uint32_t flags) { rsr_ = flags; }

private:
    void changed();
    void update_cr_ready();
    bool pll_input_ok(int pll) const;
    uint32_t pll_source_hz() const;

    uint32_t cr_ = 0x25;  // HSI on and ready, HSI divider flag
    uint32_t cfgr_ = 0;
    uint32_t d1cfgr_ = 0, d2cfgr_ = 0, d3cfgr_ = 0;
    uint32_t pllckselr_ = 0x02020200;
    uint32_t pllcfgr_ = 0x01FF0000;
    uint32_t plldivr_[3] = {0x01010280, 0x01010280, 0x01010280};
    uint32_t pllfracr_[3] = {};
    uint32_t d1ccipr_ = 0, d2ccip1r_ = 0, d2ccip2r_ = 0, d3ccipr_ = 0;
    uint32_t cier_ = 0, cifr_ = 0;
    uint32_t bdcr_ = 0, csr_ = 0;
    uint32_t rsr_ = 0;
    uint32_t gcr_ = 0;
    uint32_t rstr_[9] = {};
    uint32_t enr_[9] = {};  // AHB3, AHB1, AHB2, AHB4, APB3, APB1L, APB1H, APB2, APB4
    bool hse_ready_ = false;
    bool pll_ready_[3] = {};
    Timer hse_timer_;
    Timer pll_timer_[3];
    bool crystal_present_;
    std::vector<std::function<void()>> listeners_;
};

class Pwr : public Peripheral {
public:
    explicit Pwr(Board& board);
    const char* name() const override { return "PWR"; }
    uint32_t read(uint32_t offset, unsigned size) override;
    void write(uint32_t offset, uint32_t value, unsigned size) override;

private:
    uint32_t cr1_ = 0xF000C000, cr2_ = 0, cr3_ = 0x06, cpucr_ = 0;
    uint32_t vos_ = 1;  // scale 3 out of reset
    bool vos_ready_ = true;
    bool regulator_works_;
    Timer vos_timer_;
};

class FlashInterface : public Peripheral {
public:
    explicit FlashInterface(Board& board);
    const char* name() const override { return "FLASH"; }
    uint32_t read(uint32_t offset, unsigned size) override;
    void write(uint32_t offset, uint32_t value, unsigned size) override;

private:
    uint32_t acr_ = 0x37;
};

}  // namespace sim
