// The Cortex-M7 system control space: NVIC, SCB (with cache maintenance),
// SysTick and MPU registers, and the exception entry that decides when a
// handler runs. Priorities and preemption are the core's: a handler is
// entered only when its group priority is strictly below the current
// execution priority, so a tick pending inside a priority-0 handler waits.
#pragma once

#include <bitset>
#include <memory>
#include <vector>

#include "sim/peripheral.h"
#include "sim/scheduler.h"

namespace sim {

// How the core gets into a handler once the interrupt controller has chosen
// it. Without one, the handler is called through the vector table linked
// into the host program and has returned when the call does. An emulated
// core instead stacks a frame and points its PC at the vector; the handler
// runs afterwards, and its return is reported through
// Core::exception_returned.
class ExceptionEntry {
public:
    virtual ~ExceptionEntry() = default;
    virtual void enter(int exception) = 0;
};

class Core : public Peripheral {
public:
    static constexpr int kExceptions = 166;  // 16 core exceptions, 150 interrupts
    static constexpr int kNmi = 2;
    static constexpr int kHardFault = 3;
    static constexpr int kMemManage = 4;
    static constexpr int kBusFault = 5;
    static constexpr int kUsageFault = 6;
    static constexpr int kSysTick = 15;
    static constexpr int kFirstIrq = 16;

    Core(Board& board, const Block& block);
    const char* name() const override { return "SCS"; }
    uint32_t read(uint32_t offset, unsigned size) override;
    void write(uint32_t offset, uint32_t value, unsigned size) override;

    // A device interrupt request line, level-sensitive as on the chip: while
    // high the interrupt is pending again after its handler returns.
    void set_irq_line(int irq, bool level);
    // Pends an exception by number (SysTick, HardFault...).
    void pend(int exception) { set_pending(exception, true); }
    // Enables and pends a device interrupt as an image that enabled it would.
    void force_irq(int irq);

    // Enters every exception that may preempt what runs now, highest first.
    void take_interrupts();
    bool can_take_interrupt() const;
    // Whether a pending exception would end a WFI sleep: as taking it, but
    // PRIMASK only keeps it from being taken, not from waking the core.
    bool wakes_from_sleep() const;
    // Whether a pending exception is kept waiting by PRIMASK or BASEPRI
    // alone, which code may lift at any instruction.
    bool held_by_mask() const;
    void set_primask(bool masked) { primask_ = masked; }
    bool primask() const { return primask_; }
    // BASEPRI as the emulated core holds it (0: no masking); the host build
    // has no way to set it and keeps 0.
    void set_basepri(uint8_t basepri) { basepri_ = basepri; }
    // FAULTMASK as the emulated core holds it: raises the execution priority
    // to -1, so only NMI preempts and a fault cannot be taken at all.
    void set_faultmask(bool masked) { faultmask_ = masked; }
    void set_exception_entry(ExceptionEntry* entry) { entry_ = entry; }
    // An emulated handler has returned (see ExceptionEntry).
    void exception_returned(int exception);
    uint32_t vtor() const { return vtor_; }
    uint32_t cpacr() const { return cpacr_; }
    uint32_t ccr() const { return ccr_; }
    // The MPU as programmed: CTRL, and each region's RBAR and RASR.
    uint32_t mpu_ctrl() const { return mpu_ctrl_; }
    uint32_t mpu_rbar(int region) const { return mpu_rbar_[region]; }
    uint32_t mpu_rasr(int region) const { return mpu_rasr_[region]; }

    // A fault the core raises in the instruction it runs (UsageFault,
    // BusFault, MemManage), with its CFSR bits and, for BFARVALID or
    // MMARVALID, the address. Recorded as the SCB shows it to a handler, and
    // pended as the chip takes it: the fault's own handler when SHCSR
    // enables it and its priority preempts what runs, else HardFault with
    // HFSR.FORCED. False when not even HardFault can preempt (in the
    // HardFault or NMI handler, or under FAULTMASK): the core locks up.
    static constexpr uint32_t kCfsrIbusErr = 1u << 8;
    static constexpr uint32_t kCfsrPreciseErr = 1u << 9;
    static constexpr uint32_t kCfsrImpreciseErr = 1u << 10;
    static constexpr uint32_t kCfsrBfarValid = 1u << 15;
    static constexpr uint32_t kCfsrUndefInstr = 1u << 16;
    static constexpr uint32_t kCfsrNoCp = 1u << 19;
    static constexpr uint32_t kCfsrUnaligned = 1u << 24;
    static constexpr uint32_t kCfsrDivByZero = 1u << 25;
    static constexpr uint32_t kHfsrForced = 1u << 30;
    [[nodiscard]] bool raise_fault(int exception, uint32_t cfsr, uint32_t address = 0);
    bool in_handler() const { return !active_stack_.empty(); }
    bool pending(int exception) const { return pending_[exception]; }
    bool enabled(int irq) const { return enabled_[irq]; }
    int priority_of(int exception) const;

    void on_core_clock_change();

private:
    void set_pending(int exception, bool on);
    // Scenario (--hold-irq): a device interrupt that is not taken during a
    // span of virtual time although it is pending and enabled.
    void schedule_holds();
    bool held(int exception) const;
    int group_priority(int priority) const;
    int execution_priority(bool with_primask = true, bool with_basepri = true) const;
    int best_pending() const;
    void enter(int exception);

    // SysTick: the counter is a function of time; only the next wrap is
    // scheduled.
    uint32_t systick_hz() const;
    uint32_t systick_value() const;
    void systick_restart(uint32_t from_value);
    void systick_wrap();

    // The system control space's registers.
    static std::span<const Register<Core>> registers();
    static std::span<const RegisterGroup<Core, Core>> register_groups();
    uint32_t irq_bits(unsigned word, const std::bitset<kExceptions>& set) const;
    template <typename Apply>
    void each_irq(unsigned word, uint32_t value, Apply&& apply);
    uint32_t read_enabled(unsigned word, uint32_t offset);
    uint32_t read_pending(unsigned word, uint32_t offset);
    uint32_t read_active(unsigned word, uint32_t offset);
    void write_set_enable(unsigned word, uint32_t offset, uint32_t value);
    void write_clear_enable(unsigned word, uint32_t offset, uint32_t value);
    void write_set_pending(unsigned word, uint32_t offset, uint32_t value);
    void write_clear_pending(unsigned word, uint32_t offset, uint32_t value);
    uint32_t read_mpu_rbar(unsigned alias, uint32_t offset);
    uint32_t read_mpu_rasr(unsigned alias, uint32_t offset);
    void write_mpu_rbar(unsigned alias, uint32_t offset, uint32_t value);
    void write_mpu_rasr(unsigned alias, uint32_t offset, uint32_t value);
    uint32_t read_syst_csr(uint32_t offset);
    void write_syst_csr(uint32_t offset, uint32_t value);
    uint32_t read_syst_cvr(uint32_t offset);
    void write_syst_cvr(uint32_t offset, uint32_t value);
    void write_icsr(uint32_t offset, uint32_t value);
    uint32_t read_aircr(uint32_t offset);
    void write_aircr(uint32_t offset, uint32_t value);
    uint32_t read_ccsidr(uint32_t offset);
    void write_stir(uint32_t offset, uint32_t value);
    void cache_maintenance(uint32_t offset, uint32_t value);

    std::bitset<kExceptions> pending_;
    std::bitset<kExceptions> active_;
    std::bitset<kExceptions> enabled_;  // device interrupts only
    std::bitset<kExceptions> line_;     // device interrupt request levels
    int pending_count_ = 0;
    uint8_t ip_[150] = {};
    uint8_t shpr_[12] = {};
    uint32_t aircr_prigroup_ = 0;
    uint32_t vtor_ = 0;
    uint32_t scr_ = 0;
    uint32_t ccr_ = 0x200;  // STKALIGN
    uint32_t cpacr_ = 0;
    uint32_t shcsr_ = 0;
    uint32_t cfsr_ = 0;
    uint32_t hfsr_ = 0;
    uint32_t fault_address_ = 0;  // MMFAR and BFAR: one register on the Cortex-M7
    uint32_t csselr_ = 0;
    uint32_t mpu_ctrl_ = 0;
    uint32_t mpu_rnr_ = 0;
    uint32_t mpu_rbar_[16] = {};
    uint32_t mpu_rasr_[16] = {};
    bool primask_ = false;
    uint8_t basepri_ = 0;
    bool faultmask_ = false;
    ExceptionEntry* entry_ = nullptr;
    std::vector<int> active_stack_;  // group priorities of the handlers entered
    struct Hold {
        int exception;
        Time from, until;
    };
    std::vector<Hold> holds_;
    std::vector<std::unique_ptr<Timer>> hold_ends_;  // wake an idle core when a hold ends

    uint32_t st_ctrl_ = 0;
    uint32_t st_load_ = 0;
    bool st_countflag_ = false;
    Time st_origin_ = 0;   // a moment when the counter held LOAD
    uint32_t st_hz_ = 0;
    uint64_t st_wraps_ = 0;
    Timer st_timer_;
    RegisterFile<Core> regs_{*this, registers(), register_groups()};
};

}  // namespace sim
