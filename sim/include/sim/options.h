// Command-line options of the virtual board. Each model declares the options
// it understands next to its code; the program validates and lists them all.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "sim/time.h"

namespace sim {

struct OptionSpec {
    const char* name;  // without the leading dashes
    const char* arg;   // argument placeholder, or nullptr for a flag
    const char* help;
    const char* file;  // the model's source, which names the device it belongs to
};

// The device an option belongs to ("qspi", "sd", "eth"...), or "" for the
// board itself (core, clocks, pins, console), which every image has.
std::string option_device(const OptionSpec& spec);
// What --help calls a device.
const char* device_title(const std::string& device);

class Options {
public:
    // Declares an option; used through SIM_OPTION at namespace scope.
    static bool declare(const OptionSpec& spec);
    static const std::vector<OptionSpec>& declared();

    // Parses "--name value" and "--name=value"; false with a message on error.
    // Only the board's options and those of the listed devices are taken.
    bool parse(int argc, char** argv, std::string& error, const std::vector<std::string>& devices);
    void set(const std::string& name, const std::string& value) { values_[name].push_back(value); }

    bool has(const std::string& name) const { return values_.count(name) != 0; }
    std::string get(const std::string& name, const std::string& fallback = "") const;
    std::vector<std::string> all(const std::string& name) const;

private:
    std::map<std::string, std::vector<std::string>> values_;
};

// "VALUE@TIME" pairs such as "PI11=0@1.5s" or "54@20ms".
bool split_at_time(const std::string& text, std::string& value, Time& when);
// "START+SPAN" such as "1.5s+20ms": the span of virtual time [from, until).
bool parse_span(const std::string& text, Time& from, Time& until);

}  // namespace sim

#define SIM_CONCAT2(a, b) a##b
#define SIM_CONCAT(a, b) SIM_CONCAT2(a, b)
#define SIM_OPTION(name, arg, help) \
    static const bool SIM_CONCAT(sim_option_, __LINE__) = ::sim::Options::declare({name, arg, help, __FILE__})
