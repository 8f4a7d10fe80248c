// The board's settings: the command-line options read once, in the process
// that starts the boots, into typed values, and checked there as a whole
// (values, and options that need another option) before any model exists.
// A model takes its own part and never exits: whatever reaches it is
// already known to mean something, so a test can build any model from
// settings it writes itself.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sim/gpio.h"
#include "sim/options.h"
#include "sim/time.h"

namespace sim {

struct TimeSpan {
    Time from = 0, until = 0;  // [from, until)
};

struct CoreSettings {
    std::vector<Time> faults;  // --fault-at
    struct IrqAt {
        int irq;
        Time at;
    };
    std::vector<IrqAt> forced_irqs;  // --irq-at
    struct Hold {
        int irq;
        TimeSpan span;
    };
    std::vector<Hold> held_irqs;    // --hold-irq
    std::vector<TimeSpan> stalls;   // --stall-main
};

struct PinSettings {
    struct Drive {
        PinId pin;
        int level;  // 0, 1, or -1 to let go
        Time at;
    };
    std::vector<Drive> drives;  // --pin
};

struct ClockSettings {
    bool crystal = true;            // not --no-hse
    bool regulator_ready = true;    // not --regulator-never-ready
};

struct OutputSettings {
    std::string vcd, console_log;
};

struct QspiSettings {
    bool chip = true;  // not --qspi-no-chip
    std::string flash, trace;
    bool busy_after_reset = false, erase_fails = false;
    uint32_t program_fails = 0;  // 0: never
    std::map<uint32_t, uint8_t> corrupt;
};

struct SdSettings {
    enum class Kind { Sdsc, Sdhc, Uhs };
    bool slot_used = false;  // the image works with the card slot
    std::string image;       // "": the slot is empty
    Kind kind = Kind::Sdhc;
    Time remove = kNever;
    uint32_t stuck_busy_from = 0;  // 0: never
    bool high_speed = true;
    std::string trace;
};

struct CodecSettings {
    bool present = true;
    uint32_t nack_after = 0;  // 0: never
    std::string trace;
    std::vector<TimeSpan> bus_held;  // --i2c-bus-held
};

struct AudioSettings {
    std::string wav;
};

struct DmaSettings {
    bool one_item_per_event = false;
    struct ErrorAt {
        unsigned stream;
        Time at;
    };
    std::vector<ErrorAt> errors;
};

struct AnalogSettings {
    struct Wire {
        PinId to;
        std::optional<PinId> from;  // a driving pin, or
        double volts = 0.0;         // a fixed voltage
        std::string spec;           // as given, for messages
    };
    std::vector<Wire> wires;
    bool calibration_stuck = false;  // --adc-cal-stuck
};

struct WatchdogSettings {
    std::string trace;
};

struct EthSettings {
    std::string pcap, tap;
    bool phy = true;
    uint8_t phy_address = 0;
    uint16_t partner_abilities = 0x1E0;  // 100FD, 100HD, 10FD, 10HD
    Time negotiation = 1200 * kMs;
    Time autodone_lag = 0;
    std::vector<std::pair<Time, bool>> cable;  // in command-line order; true: plug
    Time mdio_stuck_at = kNever;
    bool reference_clock = true;  // not --eth-reset-stuck
    bool peer_absent = false, peer_silent = false, peer_wrong_port = false;
    Time peer_delay = 100 * kUs;
};

struct ButtonSettings {
    struct Press {
        Time at;
        unsigned falls;
    };
    std::vector<Press> presses;
};

struct EmulatorSettings {
    bool stack_watch = true;
    uint32_t stack_reserve = 0;
    // PIN=LEVEL@TIME:CODE; CODE names the image's own code, so it is
    // resolved once the image is loaded.
    std::vector<std::string> pin_at_pc;
    uint32_t ram_seed = 1;  // the pattern RAM holds at power-up; 0 zeroes it
};

struct Settings {
    Time end = kNever;  // --for
    bool strict = false;
    CoreSettings core;
    PinSettings pins;
    ClockSettings clocks;
    OutputSettings outputs;
    QspiSettings qspi;
    SdSettings sd;
    CodecSettings codec;
    AudioSettings audio;
    DmaSettings dma;
    AnalogSettings analog;
    WatchdogSettings wwdg;
    EthSettings eth;
    ButtonSettings button;
    EmulatorSettings emu;
};

// Reads options that Options::parse took into settings; false, with one
// message naming the option, when a value means nothing on this board or an
// option lacks the one it needs.
bool make_settings(const Options& options, Settings& settings, std::string& error);

// Opens every file the settings name as the run will, without changing
// any of them; false with "--option: cannot write 'path': reason".
bool check_files(const Settings& settings, std::string& error);

}  // namespace sim
