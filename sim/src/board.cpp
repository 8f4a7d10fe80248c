/*
 * Builds and runs one boot of the simulated board. The constructor registers the board as current
 * and carries virtual time on from persistent. It then makes the core, clock, power, flash,
 * SYSCFG, EXTI and GPIO models, then one model for each chip table row that names a kind (through
 * factories filled by register_peripheral), and then the wiring and the command-line scenario.
 * request_reset, refuse and output_failed lead to end_boot. end_boot runs the boot-end hooks,
 * flushes the outputs, then calls on_boot_end or, after ends_process_at_boot_end, exits the
 * process; ending_ keeps these paths from re-entering end_boot.
 */
#include "sim/board.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <unistd.h>

#include "sim/flash_interface.h"
#include "sim/pwr.h"

namespace sim {

namespace {
Board* g_current = nullptr;
bool g_process_per_boot = false;

// Built on first use, so registrations made from other files' static initializers find it ready
// whatever their order.
std::map<std::string, Board::Factory>& factories()
{
    static std::map<std::string, Board::Factory> f;  // by model kind
    return f;
}
}  // namespace

SIM_OPTION("fault-at", "TIME", "raise a hard fault at TIME");
SIM_OPTION("irq-at", "IRQ@TIME", "enable and raise device interrupt IRQ at TIME (one without a handler stops the image)");
SIM_OPTION("pin", "PIN=LEVEL@TIME", "drive an input from outside at TIME, e.g. PI11=0@1.5s; LEVEL z lets go");
SIM_OPTION("vcd", "FILE", "write every GPIO output level change to FILE as a VCD trace");
SIM_OPTION("console-log", "FILE", "write each console byte with the virtual time its frame ended");

bool Board::register_peripheral(const char* kind, Factory factory)
{
    // A kind registered twice keeps the later factory; the result is always true.
    factories()[kind] = factory;
    return true;
}

Board& Board::current() { return *g_current; }
void Board::ends_process_at_boot_end() { g_process_per_boot = true; }
bool Board::exists() { return g_current != nullptr; }

namespace {
// Settings are made in the delegating constructor's mem-initializer, before any body runs, so the
// refusal text waits here for the body to warn.
std::string g_refused;  // what settings_from refused, for the constructor's body

Settings settings_from(const Options& options)
{
    Settings settings;
    g_refused.clear();
    make_settings(options, settings, g_refused);
    return settings;
}
}  // namespace

Board::Board(const Options& options, Persistent& persistent) : Board(settings_from(options), persistent)
{
    if (!g_refused.empty()) {
        warn("settings: %s", g_refused.c_str());
    }
}

Board::Board(const Settings& settings, Persistent& persistent)
    : settings_(settings), persistent_(persistent), bus_(*this), cpu_(*this)
{
    // Set first, so that the models made below can reach the board through current().
    g_current = this;
    // Virtual time goes on from where the last boot ended; a reset does not rewind it.
    sched_.set_now(persistent.now);
    outputs_.open(*this, settings.outputs.vcd, settings.outputs.console_log, persistent.boots == 0);

    // The board's own models first: the others reach them while they are made.
    core_ = std::make_unique<Core>(*this, block("SCS"));
    rcc_ = std::make_unique<Rcc>(*this, block("RCC"));
    rcc_->set_reset_flags(persistent.reset_flags);
    pwr_ = std::make_unique<Pwr>(*this, block("PWR"));
    flash_ = std::make_unique<FlashInterface>(*this, block("FLASH"));
    syscfg_ = std::make_unique<Syscfg>(*this, block("SYSCFG"));
    exti_ = std::make_unique<Exti>(*this, block("EXTI"));
    for (int port = 0; port < 11; ++port) {
        gpio_[port] = std::make_unique<GpioPort>(*this, gpio_block(port), port);
    }
    // Rows without a model kind are skipped; a kind with no registered factory aborts the run.
    for (const Block& row : kStm32h743) {
        if (row.model == nullptr) {
            continue;
        }
        const auto kind = factories().find(row.model);
        if (kind == factories().end()) {
            std::fprintf(stderr, "sim: no model of kind %s for %s\n", row.model, row.name);
            std::abort();
        }
        models_.emplace_back(&row, kind->second(*this, row));
    }
    wiring_ = std::make_unique<BoardWiring>(*this);
    rcc_->on_change([this] {
        cpu_.on_core_clock_change();
        core_->on_core_clock_change();
    });
    // The callback above covers later changes; this call applies the clock as it stands now.
    cpu_.on_core_clock_change();
    schedule_scenario();
}

Board::~Board()
{
    ending_ = true;
    outputs_.flush();
    // Cleared only if this board is still current, so destroying an older board leaves a newer one
    // current.
    if (g_current == this) {
        g_current = nullptr;
    }
}

// Scenario events given on the command line, those still ahead in time (a
// reset does not replay the past).
void Board::schedule_scenario()
{
    // Times already past are dropped. Each timer is owned by scenario_timers_, so it lives as long
    // as the board.
    auto at = [this](Time when, std::function<void()> fn) {
        if (when < now()) {
            return;
        }
        scenario_timers_.push_back(std::make_unique<Timer>(sched_, std::move(fn)));
        scenario_timers_.back()->at(when);
    };
    for (const Time t : settings_.core.faults) {
        at(t, [this] { core_->pend(Core::kHardFault); });
    }
    for (const auto& f : settings_.core.forced_irqs) {
        at(f.at, [this, n = f.irq] { core_->force_irq(n); });
    }
    for (const auto& d : settings_.pins.drives) {
        at(d.at, [this, pin = d.pin, level = d.level] { gpio_[pin.port]->drive(pin.pin, level); });
    }
}

void Board::end_boot(BootEnd how)
{
    persistent_.now = now();
    // ending_ stays true through the hooks and flushes, so a failure or refusal during them does
    // not re-enter end_boot. Afterwards it is restored, so a call made while already ending leaves
    // it true.
    const bool nested = ending_;
    ending_ = true;
    for (const auto& hook : boot_end_hooks_) {
        hook();
    }
    outputs_.flush();
    ending_ = nested;
    // An output failure replaces any ending reason except a refusal.
    if (output_failed_ && how != BootEnd::Refused) {
        how = BootEnd::OutputFailed;
    }
    if (on_boot_end) {
        on_boot_end(how);
        return;
    }
    // The exit status is the BootEnd value, and _exit skips destructors and atexit handlers. With
    // neither set, end_boot returns to its caller.
    if (g_process_per_boot) {
        _exit(static_cast<int>(how));
    }
}

void Board::request_reset(uint32_t rsr_flag, const char* cause)
{
    // Not a warning: a reset is the board doing its job; but a person
    // watching the console wants to know why the banner came again.
    std::fprintf(stderr, "sim: reset at %.9f s: %s\n", to_seconds(now()), cause);
    // Kept in persistent_ for the next boot, whose RCC receives it through set_reset_flags.
    persistent_.reset_flags = rsr_flag;
    end_boot(BootEnd::Reset);
}

void Board::output_failed(const char* option, const std::string& path, int error)
{
    if (option == nullptr) {
        std::fprintf(stderr, "sim: standard output: cannot write at %.9f s: %s; the run ends\n", to_seconds(now()),
                     std::strerror(error));
    } else {
        std::fprintf(stderr, "sim: --%s: cannot write '%s' at %.9f s: %s; the run ends\n", option, path.c_str(),
                     to_seconds(now()), std::strerror(error));
    }
    // Only the first failure ends the boot; later ones are still reported.
    const bool first = !output_failed_;
    output_failed_ = true;
    // Inside end_boot (its last flushes) the boot is ending already.
    if (first && !ending_) {
        end_boot(BootEnd::OutputFailed);
    }
}

void Board::refuse(const char* format, ...)
{
    std::fputs("sim: ", stderr);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
    if (!ending_) {
        end_boot(BootEnd::Refused);
    }
}

void Board::warn(const char* format, ...)
{
    std::fprintf(stderr, "sim: warning: %.9f s: ", to_seconds(now()));
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
    ++persistent_.warnings;
}

}  // namespace sim
