#include "sim/options.h"

#include <cstdio>
#include <cstdlib>

namespace sim {

namespace {
std::vector<OptionSpec>& registry()
{
    static std::vector<OptionSpec> specs;
    return specs;
}

const OptionSpec* lookup(const std::string& name)
{
    for (const auto& s : registry()) {
        if (name == s.name) {
            return &s;
        }
    }
    return nullptr;
}
}  // namespace

bool Options::declare(const OptionSpec& spec)
{
    registry().push_back(spec);
    return true;
}

const std::vector<OptionSpec>& Options::declared() { return registry(); }

bool Options::parse(int argc, char** argv, std::string& error)
{
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg.rfind("--", 0) != 0) {
            error = "unexpected argument '" + arg + "'";
            return false;
        }
        arg = arg.substr(2);
        std::string value;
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
        if (spec->arg != nullptr && eq == std::string::npos) {
            if (i + 1 >= argc) {
                error = "option '--" + arg + "' needs " + spec->arg;
                return false;
            }
            value = argv[++i];
        }
        set(arg, value);
    }
    return true;
}

std::string Options::get(const std::string& name, const std::string& fallback) const
{
    const auto it = values_.find(name);
    return it == values_.end() ? fallback : it->second.back();
}

std::vector<std::string> Options::all(const std::string& name) const
{
    const auto it = values_.find(name);
    return it == values_.end() ? std::vector<std::string>{} : it->second;
}

Time Options::get_time(const std::string& name, Time fallback) const
{
    if (!has(name)) {
        return fallback;
    }
    Time t;
    if (!parse_time(get(name), t)) {
        std::fprintf(stderr, "sim: --%s: '%s' is not a time\n", name.c_str(), get(name).c_str());
        std::exit(2);
    }
    return t;
}

bool split_at_time(const std::string& text, std::string& value, Time& when)
{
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
    until = from + span;
    return true;
}

}  // namespace sim
