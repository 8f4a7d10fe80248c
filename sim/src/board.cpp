#include "sim/board.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <unistd.h>

#include "sim/flash_interface.h"
#include "sim/pwr.h"

namespace sim {

namespace {
Board* g_current = nullptr;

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
    factories()[kind] = factory;
    return true;
}

Board& Board::current() { return *g_current; }
bool Board::exists() { return g_current != nullptr; }

Board::Board(const Options& options, Persistent& persistent)
    : options_(options), persistent_(persistent), bus_(*this), cpu_(*this)
{
    g_current = this;
    sched_.set_now(persistent.now);
    outputs_.open(options.get("vcd"), options.get("console-log"), persistent.boots == 0);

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
    cpu_.on_core_clock_change();
    schedule_scenario();
}

Board::~Board()
{
    outputs_.flush();
    if (g_current == this) {
        g_current = nullptr;
    }
}

// Scenario events given on the command line, those still ahead in time (a
// reset does not replay the past).
void Board::schedule_scenario()
{
    auto at = [this](Time when, std::function<void()> fn) {
        if (when < now()) {
            return;
        }
        scenario_timers_.push_back(std::make_unique<Timer>(sched_, std::move(fn)));
        scenario_timers_.back()->at(when);
    };
    for (const std::string& spec : options_.all("fault-at")) {
        Time t;
        if (!parse_time(spec, t)) {
            std::fprintf(stderr, "sim: --fault-at: '%s' is not a time\n", spec.c_str());
            std::exit(2);
        }
        at(t, [this] { core_->pend(Core::kHardFault); });
    }
    for (const std::string& spec : options_.all("irq-at")) {
        std::string irq;
        Time t;
        if (!split_at_time(spec, irq, t) || std::atoi(irq.c_str()) < 0 || std::atoi(irq.c_str()) > 149) {
            std::fprintf(stderr, "sim: --irq-at: '%s' is not IRQ@TIME\n", spec.c_str());
            std::exit(2);
        }
        const int n = std::atoi(irq.c_str());
        at(t, [this, n] { core_->force_irq(n); });
    }
    for (const std::string& spec : options_.all("pin")) {
        std::string assign;
        Time t;
        PinId pin;
        const auto eq = spec.find('=');
        if (eq == std::string::npos || !split_at_time(spec.substr(eq + 1), assign, t) ||
            !parse_pin(spec.substr(0, eq), pin) || (assign != "0" && assign != "1" && assign != "z")) {
            std::fprintf(stderr, "sim: --pin: '%s' is not PIN=0|1|z@TIME\n", spec.c_str());
            std::exit(2);
        }
        const int level = assign == "z" ? -1 : assign[0] - '0';
        at(t, [this, pin, level] { gpio_[pin.port]->drive(pin.pin, level); });
    }
}

void Board::end_boot(BootEnd how)
{
    persistent_.now = now();
    for (const auto& hook : boot_end_hooks_) {
        hook();
    }
    outputs_.flush();
    if (on_boot_end) {
        on_boot_end(how);
        return;
    }
    _exit(static_cast<int>(how));
}

void Board::request_reset(uint32_t rsr_flag, const char* cause)
{
    // Not a warning: a reset is the board doing its job; but a person
    // watching the console wants to know why the banner came again.
    std::fprintf(stderr, "sim: reset at %.9f s: %s\n", to_seconds(now()), cause);
    persistent_.reset_flags = rsr_flag;
    end_boot(BootEnd::Reset);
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
