// Options into settings: every value read and checked here, once, before
// the first boot; the models take what this makes and never refuse it.
#include "sim/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "sim/analog.h"
#include "sim/button.h"
#include "sim/sd_card.h"
#include "sim/w25q128fv.h"

namespace sim {

namespace {

// "--name: 'value' is not what": the form of every refused value.
std::string not_a(const char* option, const std::string& value, const std::string& what)
{
    // Every refusal message is built here, so all errors read alike; for example, not_a("for",
    // "x", "a time") gives "--for: 'x' is not a time".
    return std::string("--") + option + ": '" + value + "' is not " + what;
}

// A whole number in C's forms (10, 0x1A) up to `limit`.
bool read_count(const std::string& text, uint64_t limit, uint64_t& out)
{
    // strtoull would skip leading blanks and accept a sign, turning "-1" into a huge unsigned
    // value, so such text is refused before it is ever parsed.
    if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') {
        return false;
    }
    // strtoull sets errno only on failure, such as ERANGE on overflow, and never clears it, so it
    // must be zeroed first or an older error would be read as this one.
    errno = 0;
    char* end = nullptr;
    // Base 0 takes C's prefixes: "0x1A" is 26, and a leading zero means octal, so "010" is 8.
    const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    // end at the start means no digits were read, and a non-NUL end means trailing text such as
    // "10k". The limit is inclusive: with limit 0xFF, "255" passes and "0x100" (256) fails.
    if (errno != 0 || end == text.c_str() || *end != '\0' || v > limit) {
        return false;
    }
    // out is written only on success, so a caller's starting value stays in place when the text is
    // refused.
    out = v;
    return true;
}

// "N@TIME" with N up to `limit`, each of the option's values in turn.
template <typename Add>
bool read_numbered_times(const Options& o, const char* option, uint64_t limit, const char* form, std::string& error,
                         Add add)
{
    // Values are handled in the order the option gave them. The first bad one stops the loop, but
    // values already passed to add stay added.
    for (const std::string& spec : o.all(option)) {
        std::string number;
        uint64_t n = 0;
        Time t;
        // A value fails if split_at_time refuses it or if the text before the time is not a count
        // within limit; with limit 149, "150@..." is refused.
        if (!split_at_time(spec, number, t) || !read_count(number, limit, n)) {
            error = not_a(option, spec, form);
            return false;
        }
        // add gets the checked count, still as uint64_t; each caller narrows it to its own type.
        add(n, t);
    }
    return true;
}

// An absent option succeeds and leaves out untouched, so the field keeps the default it already
// held in Settings.
bool read_time(const Options& o, const char* option, Time& out, std::string& error)
{
    if (!o.has(option)) {
        return true;
    }
    if (!parse_time(o.get(option), out)) {
        error = not_a(option, o.get(option), "a time");
        return false;
    }
    return true;
}

// read_spans appends to out and never clears it; it stops at the first value parse_span refuses.
bool read_spans(const Options& o, const char* option, std::vector<TimeSpan>& out, std::string& error)
{
    for (const std::string& spec : o.all(option)) {
        TimeSpan s;
        if (!parse_span(spec, s.from, s.until)) {
            error = not_a(option, spec, "START+SPAN");
            return false;
        }
        out.push_back(s);
    }
    return true;
}

// make_core fills the core, clocks, outputs, pins, button and emu parts of Settings. Options whose
// names start with "no-" or say "never" are stored as the opposite boolean.
bool make_core(const Options& o, Settings& s, std::string& error)
{
    if (!read_time(o, "for", s.end, error)) {
        return false;
    }
    s.strict = o.has("strict");
    s.clocks.crystal = !o.has("no-hse");
    s.clocks.regulator_ready = !o.has("regulator-never-ready");
    // An empty path here means check_files will test no file for this output.
    s.outputs.vcd = o.get("vcd");
    s.outputs.console_log = o.get("console-log");
    for (const std::string& spec : o.all("fault-at")) {
        Time t;
        if (!parse_time(spec, t)) {
            error = not_a("fault-at", spec, "a time");
            return false;
        }
        s.core.faults.push_back(t);
    }
    // IRQ numbers 0 to 149 are accepted, so the cast to int keeps the value exactly.
    if (!read_numbered_times(o, "irq-at", 149, "IRQ@TIME", error, [&](uint64_t n, Time t) {
            s.core.forced_irqs.push_back({static_cast<int>(n), t});
        })) {
        return false;
    }
    // hold-irq splits at its first '@' itself, because the remainder is a span rather than a time.
    // For example, "5@A+B" gives the count "5" and the span "A+B".
    for (const std::string& spec : o.all("hold-irq")) {
        const auto at = spec.find('@');
        uint64_t n = 0;
        TimeSpan span;
        if (at == std::string::npos || !read_count(spec.substr(0, at), 149, n) ||
            !parse_span(spec.substr(at + 1), span.from, span.until)) {
            error = not_a("hold-irq", spec, "IRQ@START+SPAN");
            return false;
        }
        s.core.held_irqs.push_back({static_cast<int>(n), span});
    }
    if (!read_spans(o, "stall-main", s.core.stalls, error)) {
        return false;
    }
    // A value is split at its first '='. The left side must be a pin, and the right side must be a
    // level and a time, with the level exactly "0", "1" or "z".
    for (const std::string& spec : o.all("pin")) {
        std::string level;
        PinSettings::Drive d{};
        const auto eq = spec.find('=');
        if (eq == std::string::npos || !split_at_time(spec.substr(eq + 1), level, d.at) ||
            !parse_pin(spec.substr(0, eq), d.pin) || (level != "0" && level != "1" && level != "z")) {
            error = not_a("pin", spec, "PIN=0|1|z@TIME");
            return false;
        }
        // "z" is stored as -1, and "0" and "1" as their digit values 0 and 1.
        d.level = level == "z" ? -1 : level[0] - '0';
        s.pins.drives.push_back(d);
    }
    for (const std::string& spec : o.all("press")) {
        ButtonSettings::Press p{};
        if (!parse_press(spec, p.at, p.falls)) {
            error = not_a("press", spec, "TIME[xN]");
            return false;
        }
        s.button.presses.push_back(p);
    }
    s.emu.stack_watch = !o.has("no-stack-watch");
    uint64_t reserve = 0;
    // reserve stays 0 when --stack-reserve is absent. The limit is the largest uint32_t, so the
    // cast below loses nothing.
    if (o.has("stack-reserve") && !read_count(o.get("stack-reserve"), 0xFFFFFFFFu, reserve)) {
        error = not_a("stack-reserve", o.get("stack-reserve"), "a number of bytes");
        return false;
    }
    s.emu.stack_reserve = static_cast<uint32_t>(reserve);
    s.emu.pin_at_pc = o.all("pin-at-pc");
    // The seed is 1 when --ram-seed is absent; an explicit 0 is kept as 0.
    uint64_t seed = 1;
    if (o.has("ram-seed") && !read_count(o.get("ram-seed"), 0xFFFFFFFFu, seed)) {
        error = not_a("ram-seed", o.get("ram-seed"), "a number");
        return false;
    }
    s.emu.ram_seed = static_cast<uint32_t>(seed);
    return true;
}

bool make_qspi(const Options& o, QspiSettings& q, std::string& error)
{
    q.chip = !o.has("qspi-no-chip");
    q.flash = o.get("flash");
    q.trace = o.get("qspi-trace");
    q.busy_after_reset = o.has("qspi-busy-after-reset");
    q.erase_fails = o.has("qspi-erase-fails");
    uint64_t n = 0;
    // program_fails is 0 unless the option is given.
    if (o.has("qspi-program-fails") && !read_count(o.get("qspi-program-fails"), 0xFFFFFFFFu, n)) {
        error = not_a("qspi-program-fails", o.get("qspi-program-fails"), "a number");
        return false;
    }
    q.program_fails = static_cast<uint32_t>(n);
    // --qspi-corrupt may be given several times, and each value is a comma-separated list of
    // POS=VAL items.
    for (const std::string& list : o.all("qspi-corrupt")) {
        size_t from = 0;
        // The <= test makes the text after the last comma count as an item. "16=0xAB,17=0" yields
        // "16=0xAB" and then "17=0", after which from is size+1 and the loop ends. A trailing
        // comma yields an empty item, which fails for lack of '='.
        while (from <= list.size()) {
            // find returns npos when no comma is left; the min clamps it to the end of the text.
            const size_t comma = std::min(list.find(',', from), list.size());
            const std::string item = list.substr(from, comma - from);
            const auto eq = item.find('=');
            uint64_t pos = 0, val = 0;
            // The position limit keeps pos below the chip's size, so the uint32_t cast below is
            // exact; the value must fit in one byte.
            if (eq == std::string::npos || !read_count(item.substr(0, eq), W25q128fv::kSize - 1, pos) ||
                !read_count(item.substr(eq + 1), 0xFF, val)) {
                error = not_a("qspi-corrupt", item, "POS=VAL (address below 16 MB, byte value)");
                return false;
            }
            // This is an assignment, so a position named twice keeps its last value.
            q.corrupt[static_cast<uint32_t>(pos)] = static_cast<uint8_t>(val);
            from = comma + 1;
        }
    }
    return true;
}

bool make_sd(const Options& o, SdSettings& sd, std::string& error)
{
    sd.image = o.get("sd");
    // "sdhc" is handed to get as the fallback text for --sd-type.
    const std::string kind = o.get("sd-type", "sdhc");
    if (kind == "sdsc") {
        sd.kind = SdSettings::Kind::Sdsc;
    } else if (kind == "sdhc") {
        sd.kind = SdSettings::Kind::Sdhc;
    } else if (kind == "uhs") {
        sd.kind = SdSettings::Kind::Uhs;
    } else {
        error = not_a("sd-type", kind, "sdsc, sdhc or uhs");
        return false;
    }
    uint64_t n = 0;
    if (o.has("sd-stuck-busy") && !read_count(o.get("sd-stuck-busy"), 0xFFFFFFFFu, n)) {
        error = not_a("sd-stuck-busy", o.get("sd-stuck-busy"), "a number");
        return false;
    }
    // stuck_busy_from stays 0 unless --sd-stuck-busy is given.
    sd.stuck_busy_from = static_cast<uint32_t>(n);
    sd.high_speed = !o.has("sd-no-high-speed");
    sd.trace = o.get("sd-trace");
    // The result of read_time is this function's result, so an absent --sd-remove still succeeds.
    return read_time(o, "sd-remove", sd.remove, error);
}

// make_codec takes the whole of Settings because it also fills the audio, dma and wwdg parts.
bool make_codec(const Options& o, Settings& s, std::string& error)
{
    CodecSettings& c = s.codec;
    c.present = !o.has("codec-absent");
    c.trace = o.get("codec-trace");
    uint64_t n = 0;
    if (o.has("codec-nack-after") && !read_count(o.get("codec-nack-after"), 0xFFFFFFFFu, n)) {
        error = not_a("codec-nack-after", o.get("codec-nack-after"), "a number");
        return false;
    }
    c.nack_after = static_cast<uint32_t>(n);
    if (!read_spans(o, "i2c-bus-held", c.bus_held, error)) {
        return false;
    }
    s.audio.wav = o.get("wav");
    s.dma.one_item_per_event = o.has("one-item-per-event");
    // Stream numbers 0 to 7 are accepted.
    if (!read_numbered_times(o, "dma-error-at", 7, "STREAM@TIME with STREAM 0 to 7", error, [&](uint64_t n, Time t) {
            s.dma.errors.push_back({static_cast<unsigned>(n), t});
        })) {
        return false;
    }
    s.wwdg.trace = o.get("wwdg-trace");
    return true;
}

// The board's analog pins: what the ADC can measure, and what drives a voltage.
constexpr PinId kAnalogInputs[] = {{0, 6}};            // PA6, ADC12_INP3
constexpr PinId kAnalogSources[] = {{0, 4}, {2, 4}};  // PA4 (DAC1_OUT1), PC4 (OPAMP1_VOUT)

// A wire joins one input pin to one source, which is either a source pin or a fixed voltage; each
// spec is kept word for word for later messages.
bool make_analog(const Options& o, AnalogSettings& a, std::string& error)
{
    a.calibration_stuck = o.has("adc-cal-stuck");
    for (const std::string& spec : o.all("analog")) {
        const auto eq = spec.find('=');
        AnalogSettings::Wire w;
        w.spec = spec;
        const std::string to = spec.substr(0, eq);
        // This also refuses "PA6=", where the '=' has nothing after it.
        if (eq == std::string::npos || eq + 1 == spec.size()) {
            error = not_a("analog", spec, "PIN=SOURCE: the source is missing");
            return false;
        }
        // The pin must both parse and appear in kAnalogInputs, which uses PinId's == to compare.
        if (!parse_pin(to, w.to) ||
            std::find(std::begin(kAnalogInputs), std::end(kAnalogInputs), w.to) == std::end(kAnalogInputs)) {
            error = not_a("analog", spec, "PIN=SOURCE: '" + to + "' is not an analog input of this board (PA6)");
            return false;
        }
        // Earlier wires are scanned one by one. A second wire to the same input is refused, and
        // the message names the spec that claimed the pin first.
        for (const auto& other : a.wires) {
            if (other.to == w.to) {
                error = "--analog: '" + spec + "' wires " + to + " again, after '" + other.spec +
                        "'; a pin has one source";
                return false;
            }
        }
        const std::string source = spec.substr(eq + 1);
        PinId from;
        // The source is tried as a pin first; only text that is not a pin is read as a voltage.
        if (parse_pin(source, from)) {
            if (std::find(std::begin(kAnalogSources), std::end(kAnalogSources), from) == std::end(kAnalogSources)) {
                error = not_a("analog", spec, "PIN=SOURCE: " + source + " drives no voltage on this board (PA4 and PC4 do)");
                return false;
            }
            w.from = from;
        } else {
            std::string number = source;
            // One trailing 'V' or 'v' is dropped, so "1.2V" and "1.2" both read as 1.2.
            if (!number.empty() && (number.back() == 'V' || number.back() == 'v')) {
                number.pop_back();
            }
            char* end = nullptr;
            // Empty text gets NAN without calling strtod, so the isfinite test below refuses it.
            w.volts = number.empty() ? NAN : std::strtod(number.c_str(), &end);
            // end must reach the end of the text, so "1.2x" fails; isfinite also refuses "inf" and
            // "nan", which strtod would accept.
            if (number.empty() || end != number.c_str() + number.size() || !std::isfinite(w.volts)) {
                error = not_a("analog", spec, "PIN=SOURCE: '" + source + "' is neither PA4, PC4 nor a voltage such as 1.2V");
                return false;
            }
            // The range is inclusive: exactly 0 and exactly kVref are accepted.
            if (w.volts < 0.0 || w.volts > kVref) {
                error = not_a("analog", spec, "PIN=SOURCE: " + source + " is outside the pin's range, 0 to 3.3 V");
                return false;
            }
        }
        a.wires.push_back(w);
    }
    return true;
}

bool make_eth(const Options& o, EthSettings& e, std::string& error)
{
    e.pcap = o.get("pcap");
    e.tap = o.get("tap");
    e.phy = !o.has("phy-absent");
    uint64_t n = 0;
    // Addresses 0 to 31 are accepted, so the uint8_t cast is exact.
    if (o.has("phy-address") && !read_count(o.get("phy-address"), 31, n)) {
        error = not_a("phy-address", o.get("phy-address"), "an address 0 to 31");
        return false;
    }
    e.phy_address = static_cast<uint8_t>(n);
    // partner_abilities is cleared only when --phy-partner is given; otherwise it keeps its
    // default.
    if (o.has("phy-partner")) {
        const std::string partner = o.get("phy-partner");
        // Each named ability sets its own bit. "100FD,10HD" gives (1<<8)|(1<<5), which is 0x120.
        static const std::pair<const char*, uint16_t> kAbilities[] = {
            {"100FD", 1u << 8}, {"100HD", 1u << 7}, {"10FD", 1u << 6}, {"10HD", 1u << 5}};
        e.partner_abilities = 0;
        size_t from = 0;
        // This uses the same comma walk as --qspi-corrupt. A repeated name changes nothing because
        // its bit is ORed in again, and an empty word fails to match.
        while (from <= partner.size()) {
            const size_t comma = std::min(partner.find(',', from), partner.size());
            const std::string word = partner.substr(from, comma - from);
            const auto it = std::find_if(std::begin(kAbilities), std::end(kAbilities),
                                         [&](const auto& a) { return word == a.first; });
            if (it == std::end(kAbilities)) {
                error = not_a("phy-partner", partner, "a list of 100FD, 100HD, 10FD, 10HD");
                return false;
            }
            e.partner_abilities |= it->second;
            from = comma + 1;
        }
    }
    // Evaluation stops at the first bad time; fields already read keep their new values.
    if (!read_time(o, "phy-negotiation", e.negotiation, error) ||
        !read_time(o, "phy-autodone-lag", e.autodone_lag, error) ||
        !read_time(o, "mdio-stuck-at", e.mdio_stuck_at, error) || !read_time(o, "peer-delay", e.peer_delay, error)) {
        return false;
    }
    // Pulls and plugs in command-line order: the PHY keeps it for equal times.
    for (const char* option : {"cable-pull", "cable-plug"}) {
        for (const std::string& spec : o.all(option)) {
            Time t = 0;
            if (!parse_time(spec, t)) {
                error = not_a(option, spec, "a time");
                return false;
            }
            // Every pull is stored first, in the order given, and then every plug; the bool is
            // true for a plug.
            e.cable.emplace_back(t, std::string(option) == "cable-plug");
        }
    }
    e.reference_clock = !o.has("eth-reset-stuck");
    e.peer_absent = o.has("peer-absent");
    e.peer_silent = o.has("peer-silent");
    e.peer_wrong_port = o.has("peer-wrong-port");
    return true;
}

// Options that describe a device only another option puts on the board.
struct Needs {
    const char* option;
    const char* needed;  // given: "sd"; or refused: "!tap"
    const char* why;
};
constexpr Needs kNeeds[] = {
    {"sd-type", "sd", "the card in the slot"},
    {"sd-remove", "sd", "the card in the slot"},
    {"sd-stuck-busy", "sd", "the card in the slot"},
    {"sd-no-high-speed", "sd", "the card in the slot"},
    {"sd-trace", "sd", "the card in the slot"},
    {"codec-nack-after", "!codec-absent", "the WM8960 that refuses"},
    {"qspi-busy-after-reset", "!qspi-no-chip", "the W25Q128FV"},
    {"qspi-erase-fails", "!qspi-no-chip", "the W25Q128FV"},
    {"qspi-program-fails", "!qspi-no-chip", "the W25Q128FV"},
    {"qspi-corrupt", "!qspi-no-chip", "the W25Q128FV"},
    {"phy-address", "!phy-absent", "the LAN8742"},
    {"phy-partner", "!phy-absent", "the LAN8742"},
    {"phy-negotiation", "!phy-absent", "the LAN8742"},
    {"phy-autodone-lag", "!phy-absent", "the LAN8742"},
    {"stack-reserve", "!no-stack-watch", "the stack watch"},
};

// check_needs runs first in make_settings, so a missing or clashing companion option is reported
// before any value is parsed.
bool check_needs(const Options& o, std::string& error)
{
    for (const Needs& n : kNeeds) {
        if (!o.has(n.option)) {
            continue;
        }
        // A leading '!' turns the rule from "needs" into "refused with", and the name after the
        // '!' is the option looked up.
        const bool refused = n.needed[0] == '!';
        const char* other = refused ? n.needed + 1 : n.needed;
        // A failure means a needed option is absent or a refused option is present. For example,
        // --sd-type without --sd gives "--sd-type needs --sd (the card in the slot)".
        if (o.has(other) == refused) {
            error = std::string("--") + n.option + (refused ? " is refused with --" : " needs --") + other + " (" +
                    n.why + (refused ? " is not on the board)" : ")");
            return false;
        }
    }
    // The peer options are refused whenever --tap is given.
    if (o.has("tap")) {
        for (const char* knob : {"peer-absent", "peer-silent", "peer-delay", "peer-wrong-port"}) {
            if (o.has(knob)) {
                error = std::string("--") + knob + " is for the built-in host, not for --tap";
                return false;
            }
        }
    }
    return true;
}

// A file the run writes: opened as the first boot will, without truncating;
// one that does not exist yet is made and removed again.
bool can_write(const char* option, const std::string& path, std::string& error)
{
    // Without O_TRUNC, an existing file is opened and closed with its contents left as they were.
    int fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    bool made = false;
    // Only a missing file is created. O_EXCL means a file that appears in between is not counted
    // as made, so it is never unlinked by mistake.
    if (fd < 0 && errno == ENOENT) {
        fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0644);
        made = fd >= 0;
    }
    if (fd < 0) {
        // errno still holds the failed open's code when it is read here and in the test below.
        std::string why = errno == EISDIR ? "it is a folder" : std::strerror(errno);
        const auto slash = path.rfind('/');
        // For "out/a.vcd" the folder is "out", for "/a.vcd" it is "/", and for "a.vcd" it is ".".
        const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
        // When the folder itself is missing, the message names the folder rather than only the
        // file.
        if (errno == ENOENT && access(folder.c_str(), F_OK) != 0) {
            why = folder + ": " + why;  // the file was to be made in a folder that is not there
        }
        error = std::string("--") + option + ": cannot write '" + path + "': " + why;
        return false;
    }
    close(fd);
    // A file made just for this test is removed again, so the check leaves no new file behind.
    if (made) {
        unlink(path.c_str());
    }
    return true;
}

}  // namespace

// Steps run left to right and stop at the first failure, with error holding that step's message;
// settings may already be partly filled when false is returned.
bool make_settings(const Options& options, Settings& settings, std::string& error)
{
    return check_needs(options, error) && make_core(options, settings, error) &&
           make_qspi(options, settings.qspi, error) && make_sd(options, settings.sd, error) &&
           make_codec(options, settings, error) && make_analog(options, settings.analog, error) &&
           make_eth(options, settings.eth, error);
}

// Each output path that is set must open for writing. The flash file is checked only while the
// chip is present, and the card image is checked against the chosen card kind.
bool check_files(const Settings& s, std::string& error)
{
    // These are pointers into s, so each path is read where the make functions stored it; an empty
    // path means that output is off.
    const std::pair<const char*, const std::string*> written[] = {
        {"console-log", &s.outputs.console_log}, {"vcd", &s.outputs.vcd},   {"qspi-trace", &s.qspi.trace},
        {"sd-trace", &s.sd.trace},               {"codec-trace", &s.codec.trace}, {"wav", &s.audio.wav},
        {"wwdg-trace", &s.wwdg.trace},           {"pcap", &s.eth.pcap},
    };
    for (const auto& [option, path] : written) {
        if (!path->empty() && !can_write(option, *path, error)) {
            return false;
        }
    }
    std::string why;
    if (!s.qspi.flash.empty() && s.qspi.chip && !check_flash_file(s.qspi.flash, why)) {
        error = "--flash: " + why;
        return false;
    }
    if (!s.sd.image.empty() && !check_card_image(s.sd.image, s.sd.kind, why)) {
        error = "--sd: '" + s.sd.image + "' " + why;
        return false;
    }
    return true;
}

}  // namespace sim
