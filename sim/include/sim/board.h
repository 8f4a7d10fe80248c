// The virtual board: the chip's models on one bus, the core, the devices
// around the chip and the outputs. One Board lives for one boot; a system
// reset ends it and the next boot starts with fresh RAM and fresh models,
// while virtual time, outputs and device contents carry over.
#pragma once

#include <cstdarg>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sim/board_wiring.h"
#include "sim/core.h"
#include "sim/cpu.h"
#include "sim/gpio.h"
#include "sim/machine.h"
#include "sim/options.h"
#include "sim/outputs.h"
#include "sim/peripheral.h"
#include "sim/rcc.h"
#include "sim/scheduler.h"
#include "sim/settings.h"

namespace sim {

// How a boot ended, as told to the process that starts the next one.
// Refused: something the settings name could not be had at this boot (a
// TAP device, a file gone since the run checked it); OutputFailed: an output
// could not be written; LockedUp: the core took a fault it cannot take. The
// board has said which on standard error.
enum class BootEnd { TimeUp = 0, Refused = 2, Reset = 42, Stopped = 43, OutputFailed = 44, LockedUp = 45 };

// State that survives a reset: kept in memory shared with the parent process.
struct Persistent {
    Time now = 0;
    uint32_t boots = 0;
    uint32_t reset_flags = 0;  // RCC_RSR flags for the next boot
    uint32_t warnings = 0;
    uint16_t driven_pins[11] = {};  // GPIO pins driving a level, per port: a reset lets go of them
    uint64_t wall_origin_ns = 0;    // host monotonic clock at virtual time 0 once the run follows wall time
};

class Board {
public:
    Board(const Settings& settings, Persistent& persistent);
    // Settings read from options that passed Options::parse (tests); a value
    // make_settings refuses is a board warning, and its part stays default.
    Board(const Options& options, Persistent& persistent);
    ~Board();
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    static Board& current();
    static bool exists();

    Scheduler& sched() { return sched_; }
    Time now() const { return sched_.now(); }
    Bus& bus() { return bus_; }
    Cpu& cpu() { return cpu_; }
    Core& core() { return *core_; }
    Rcc& rcc() { return *rcc_; }
    GpioPort& gpio(int port) { return *gpio_[port]; }
    Exti& exti() { return *exti_; }
    Syscfg& syscfg() { return *syscfg_; }
    Outputs& outputs() { return outputs_; }
    const Settings& settings() const { return settings_; }
    Persistent& persistent() { return persistent_; }
    // The devices around the chip and the controllers they are attached to.
    BoardWiring& wiring() { return *wiring_; }
    // Counts writes to the GPIO mode and alternate function registers (see
    // pin_setup_key in gpio.h).
    const uint64_t& pin_setups() const { return pin_setups_; }
    void pin_setup_changed() { ++pin_setups_; }

    // The model made for a row of the machine table (see machine.h), by the
    // row's name; nullptr when the board made none there. For the wiring,
    // which hands models to each other once as the board is made, and for
    // tests; a model that is not a T is a mistake in the caller.
    template <typename T>
    T* model(std::string_view block_name)
    {
        for (auto& [block, p] : models_) {
            if (block_name == block->name) {
                auto* t = dynamic_cast<T*>(p.get());
                if (t == nullptr) {
                    std::abort();
                }
                return t;
            }
        }
        return nullptr;
    }

    // Virtual time at which the run ends; reaching it ends the boot.
    Time end_time() const { return end_time_; }
    void set_end_time(Time t) { end_time_ = t; }
    // What ends a boot: on_boot_end if set (tests); else, in a boot process
    // of the program (see ends_process_at_boot_end), the process exits with
    // the BootEnd as its status; else nothing: a board in a test never ends
    // the test's process.
    std::function<void(BootEnd)> on_boot_end;
    static void ends_process_at_boot_end();
    void end_boot(BootEnd how);
    // Models that hold output back until they are next looked at (the SAI's
    // WAV file) write it out here, before the outputs are flushed and the
    // boot ends.
    void at_boot_end(std::function<void()> fn) { boot_end_hooks_.push_back(std::move(fn)); }
    // A system reset: the watchdog, or the core's reset request.
    void request_reset(uint32_t rsr_flag, const char* cause);

    void warn(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // An output could not be written (option without dashes, nullptr for
    // standard output): says so, and ends the run with every other output
    // flushed. Reported once; the run's exit status is 4.
    void output_failed(const char* option, const std::string& path, int error);
    // What a setting names cannot be had at this boot: says why and ends the
    // run with exit status 2, as a refusal before the run would.
    void refuse(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // Makes the model of one block from its row.
    using Factory = std::unique_ptr<Peripheral> (*)(Board&, const Block&);
    static bool register_peripheral(const char* kind, Factory factory);

private:
    void schedule_scenario();

    Settings settings_;
    Persistent& persistent_;
    Scheduler sched_;
    Bus bus_;
    Cpu cpu_;
    Outputs outputs_;
    std::unique_ptr<Core> core_;
    std::unique_ptr<Rcc> rcc_;
    std::unique_ptr<Pwr> pwr_;
    std::unique_ptr<FlashInterface> flash_;
    std::unique_ptr<Syscfg> syscfg_;
    std::unique_ptr<Exti> exti_;
    std::unique_ptr<GpioPort> gpio_[11];
    // The models of the machine table's rows that name a model kind.
    std::vector<std::pair<const Block*, std::unique_ptr<Peripheral>>> models_;
    std::unique_ptr<BoardWiring> wiring_;  // after the controllers: its devices go first
    std::vector<std::unique_ptr<Timer>> scenario_timers_;
    std::vector<std::function<void()>> boot_end_hooks_;
    Time end_time_ = kNever;
    uint64_t pin_setups_ = 0;
    bool output_failed_ = false;
    bool ending_ = false;  // in end_boot or the destructor: a failure is only told
};

}  // namespace sim

// Declares a model kind: SIM_PERIPHERAL(QuadSpi) makes QuadSpi(board, row)
// for each row of the machine table whose model kind is "QuadSpi".
#define SIM_PERIPHERAL(Type)                                                                                 \
    static const bool SIM_CONCAT(sim_peripheral_, __LINE__) = ::sim::Board::register_peripheral(             \
        #Type, [](::sim::Board& b, const ::sim::Block& row) -> std::unique_ptr<::sim::Peripheral> {          \
            return std::make_unique<Type>(b, row);                                                           \
        })
