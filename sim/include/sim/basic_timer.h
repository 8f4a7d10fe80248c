// TIM6/TIM7: a prescaled up-counter with auto-reload and an update event.
// The counter is computed from time; only the next update is scheduled.
#pragma once

#include "sim/peripheral.h"
#include "sim/scheduler.h"

namespace sim {

class BasicTimer : public Peripheral {
public:
    BasicTimer(Board& board, const Block& block);
    const char* name() const override { return name_; }
    uint32_t read(uint32_t offset, unsigned size) override;
    void write(uint32_t offset, uint32_t value, unsigned size) override;

private:
    static std::span<const Register<BasicTimer>> registers();
    void write_cr1(uint32_t offset, uint32_t value);
    void write_egr(uint32_t offset, uint32_t value);
    uint32_t read_cnt(uint32_t offset);
    void write_cnt(uint32_t offset, uint32_t value);
    void write_arr(uint32_t offset, uint32_t value);

    Time tick_time() const;  // one count of the counter
    uint32_t counter() const;
    void update_event();     // reload shadows, restart counting from 0
    void schedule();
    void overflow();
    void update_irq();
    void rebase();

    const char* name_;
    int irq_;
    uint32_t cr1_ = 0, cr2_ = 0, dier_ = 0, sr_ = 0;
    uint32_t psc_ = 0, arr_ = 0xFFFF;
    uint32_t psc_shadow_ = 0, arr_shadow_ = 0xFFFF;
    uint32_t cnt_at_origin_ = 0;
    Time origin_ = 0;
    Time tick_ = 0;
    Timer timer_;
    RegisterFile<BasicTimer> regs_{*this, registers(), &BasicTimer::update_irq};
};

}  // namespace sim
