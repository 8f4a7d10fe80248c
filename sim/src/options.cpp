/*
 * Options are declared into one process-wide list, and parse checks argv against it. Parse accepts
 * only "--name" or "--name=value" and finds the spec by name. It refuses an option whose device
 * group the image lacks, takes the value from the next argument when the spec has an argument and
 * no '=' was given, checks the value against its placeholder form, and stores it through set. get
 * returns the last value held under a name, and all returns every value held. option_device maps a
 * spec's source file to the device group, which is used both for that refusal and for device_title
 * in error text.
 */
#include "sim/options.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sim/button.h"
#include "sim/gpio.h"

namespace sim {

namespace {
// A function-local static is built on first use, so declare works whenever it is first called.
std::vector<OptionSpec>& registry()
{
    static std::vector<OptionSpec> specs;
    return specs;
}

// A linear scan where the first match wins, so of two specs with one name the earlier declared is
// found. The pointer points into the vector and stays valid only until the next declare.
const OptionSpec* lookup(const std::string& name)
{
    for (const auto& s : registry()) {
        if (name == s.name) {
            return &s;
        }
    }
    return nullptr;
}
// Base 0 takes decimal, "0x" hex and leading-zero octal. Text must be parsed to its end, so "12ab"
// stops at 'a' and fails, "0x" alone stops at 'x' and fails, and "08" stops at '8' and fails.
// "0x1F" passes as 31.
bool is_count(const std::string& text, uint64_t limit)
{
    // The filter also shuts out signs and blanks, which strtoull would otherwise accept; it would
    // turn "-1" into a huge value.
    if (text.empty() || text.find_first_not_of("0123456789xXabcdefABCDEF") != std::string::npos) {
        return false;
    }
    // errno is cleared so an overflow, such as a twenty-digit number, is seen as ERANGE.
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    return errno == 0 && *end == '\0' && v <= limit;
}

// Checks a value against the form its placeholder names; the models read
// only values that passed, so a bad one stops the run before it starts.
bool check_value(const OptionSpec& spec, const std::string& value, std::string& why)
{
    const std::string form = spec.arg;
    Time t, from, until;
    std::string head;
    if (form == "TIME") {
        // why is set before the parse so the caller has it on failure; parse prints "is not"
        // followed by why.
        why = "a time up to " + std::to_string(kLongestRun / kS) + " s, such as 3s or 250ms";
        return parse_time(value, t);
    }
    if (form == "N") {
        why = "a whole number from 0 to 4294967295";
        return is_count(value, 0xFFFFFFFFu);
    }
    if (form == "FILE") {
        // Whether it can be written is found by opening it, once every
        // option is known (check_files).
        why = "an empty path";
        // The only value refused here is an empty one, hence this text.
        return !value.empty();
    }
    if (form == "TIME[xN]") {
        why = "TIME or TIMExN with N 1 to 1000, such as 3s or 3sx4";
        unsigned falls = 0;
        return parse_press(value, t, falls);
    }
    if (form == "START+SPAN") {
        why = "START+SPAN, such as 1s+20ms";
        return parse_span(value, from, until);
    }
    if (form == "IRQ@TIME" || form == "STREAM@TIME") {
        why = form == "IRQ@TIME" ? "IRQ@TIME with IRQ 0 to 149, such as 54@20ms"
                                 : "STREAM@TIME with STREAM 0 to 7, such as 0@2s";
        // The head is split at the last '@'. For example, "54@20ms" gives head "54", which must be
        // at most 149, and time 20 ms.
        return split_at_time(value, head, t) && is_count(head, form == "IRQ@TIME" ? 149 : 7);
    }
    if (form == "IRQ@START+SPAN") {
        why = "IRQ@START+SPAN with IRQ 0 to 149, such as 0@1s+20ms";
        // Here the first '@' splits; the rest must be START+SPAN.
        const auto at = value.find('@');
        if (at == std::string::npos || !parse_span(value.substr(at + 1), from, until)) {
            return false;
        }
        return is_count(value.substr(0, at), 149);
    }
    if (form == "PIN=LEVEL@TIME") {
        why = "PIN=0|1|z@TIME, such as PI11=0@1.5s";
        const auto eq = value.find('=');
        PinId pin;
        return eq != std::string::npos && parse_pin(value.substr(0, eq), pin) &&
               split_at_time(value.substr(eq + 1), head, t) && (head == "0" || head == "1" || head == "z");
    }
    if (form == "POS=VAL[,POS=VAL...]") {
        why = "POS=VAL pairs, such as 5=0x12,200=0";
        // Each comma-separated item needs a POS of at most 0xFFFFFF and a VAL of at most 0xFF. A
        // trailing comma leaves an empty item with no '=', so "5=1," fails.
        size_t start = 0;
        while (start <= value.size()) {
            const auto comma = value.find(',', start);
            const std::string item = value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            const auto eq = item.find('=');
            if (eq == std::string::npos || !is_count(item.substr(0, eq), 0xFFFFFF) ||
                !is_count(item.substr(eq + 1), 0xFF)) {
                return false;
            }
            if (comma == std::string::npos) {
                return true;
            }
            start = comma + 1;
        }
        return false;
    }
    if (form == "IFNAME") {
        // What the kernel takes as a network interface name.
        why = "a network interface name of 1 to 15 characters without '/', ':' or blanks";
        // size() < 16 allows 1 to 15 characters.
        return !value.empty() && value.size() < 16 && value != "." && value != ".." &&
               value.find_first_of("/: \t\n") == std::string::npos;
    }
    return true;  // forms a model checks itself (lists, wirings, card kinds)
}

}  // namespace

std::string option_device(const OptionSpec& spec)
{
    std::string base = spec.file != nullptr ? spec.file : "";
    const auto slash = base.rfind('/');
    if (slash != std::string::npos) {
        base = base.substr(slash + 1);
    }
    // Everything from the first '.' is cut, and with no '.' the name is kept whole. For example,
    // "sim/src/sd_card.cpp" becomes "sd_card", which maps to "sd".
    base = base.substr(0, base.find('.'));
    // Models by source file; a device's controller and the chip behind it
    // share a group, since the one is not there without the other.
    static const std::map<std::string, std::string> kDevice = {
        {"w25q128fv", "qspi"}, {"quadspi", "qspi"}, {"sd_card", "sd"},    {"sdmmc", "sd"},
        {"mdma", "sd"},        {"wm8960", "codec"}, {"i2c", "codec"},     {"sai", "sai"},
        {"dma", "dma"},        {"analog", "analog"}, {"adc", "analog"},   {"dac", "analog"},
        {"opamp", "analog"},   {"wwdg", "wwdg"},    {"lan8742", "eth"},   {"button", "button"},
    };
    const auto it = kDevice.find(base);
    if (it != kDevice.end()) {
        return it->second;
    }
    // Unlisted files whose name starts with "eth" go to "eth". Any other file, or a spec with no
    // file, gives "", a board-wide option that parse never refuses.
    return base.rfind("eth", 0) == 0 ? "eth" : "";
}

const char* device_title(const std::string& device)
{
    static const std::map<std::string, const char*> kTitle = {
        {"", "The board"},
        {"qspi", "QSPI flash: W25Q128FV on QUADSPI bank 1"},
        {"sd", "SD card on SDMMC1"},
        {"codec", "WM8960 codec on I2C1"},
        {"sai", "SAI1 block B"},
        {"dma", "DMA1"},
        {"analog", "DAC1, OPAMP1, ADC1 and the analog pins"},
        {"wwdg", "Window watchdog WWDG1"},
        {"eth", "Ethernet: MAC, LAN8742 PHY, cable and wire"},
        {"button", "PI11 button (pull-up on the board, pressed to ground)"},
    };
    const auto it = kTitle.find(device);
    // An unmapped group is titled "Other".
    return it != kTitle.end() ? it->second : "Other";
}

bool Options::declare(const OptionSpec& spec)
{
    registry().push_back(spec);
    return true;
}

const std::vector<OptionSpec>& Options::declared() { return registry(); }

bool Options::parse(int argc, char** argv, std::string& error, const std::vector<std::string>& devices)
{
    // argv[0] is skipped. On the first bad argument, parse stops with error set, but options
    // before it have already been stored.
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg.rfind("--", 0) != 0) {
            error = "unexpected argument '" + arg + "'";
            return false;
        }
        arg = arg.substr(2);
        std::string value;
        // The split is at the first '=', so a value may hold '=' itself: "--x=PI11=0@1s" gives
        // name "x" and value "PI11=0@1s".
        const auto eq = arg.find('=');
        if (eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
        }
        const OptionSpec* spec = lookup(arg);
        if (spec == nullptr) {
            error = "unknown option '--" + arg + "' (see --help)";
            return false;
        }
        const std::string device = option_device(*spec);
        // A non-empty group must be among the image's devices.
        if (!device.empty() && std::find(devices.begin(), devices.end(), device) == devices.end()) {
            error = "option '--" + arg + "' is for a device this image does not have (" + device_title(device) +
                    "; see --help)";
            return false;
        }
        if (spec->arg != nullptr && eq == std::string::npos) {
            if (i + 1 >= argc) {
                error = "option '--" + arg + "' needs " + spec->arg;
                return false;
            }
            value = argv[++i];
        }
        std::string why;
        if (spec->arg != nullptr && !check_value(*spec, value, why)) {
            error = "--" + arg + ": '" + value + "' is not " + (why.empty() ? std::string("valid") : why);
            // For FILE the only failure is an empty path, and this message replaces the general
            // one.
            if (std::string(spec->arg) == "FILE") {
                error = "--" + arg + ": cannot write '" + value + "': " + why;
            }
            return false;
        }
        set(arg, value);
    }
    return true;
}

std::string Options::get(const std::string& name, const std::string& fallback) const
{
    const auto it = values_.find(name);
    // When an option is given more than once, the last value held wins.
    return it == values_.end() ? fallback : it->second.back();
}

std::vector<std::string> Options::all(const std::string& name) const
{
    const auto it = values_.find(name);
    return it == values_.end() ? std::vector<std::string>{} : it->second;
}

bool split_at_time(const std::string& text, std::string& value, Time& when)
{
    // The split is at the last '@', so "a@b@3s" gives value "a@b". value is written even when the
    // time fails to parse.
    const auto at = text.rfind('@');
    if (at == std::string::npos) {
        return false;
    }
    value = text.substr(0, at);
    return parse_time(text.substr(at + 1), when);
}

bool parse_span(const std::string& text, Time& from, Time& until)
{
    const auto plus = text.find('+');
    Time span;
    if (plus == std::string::npos || !parse_time(text.substr(0, plus), from) ||
        !parse_time(text.substr(plus + 1), span)) {
        return false;
    }
    // For example, "1s+20ms" gives from 1 s and until 1.02 s; from may already be written when the
    // span part fails.
    until = from + span;
    return true;
}

}  // namespace sim
