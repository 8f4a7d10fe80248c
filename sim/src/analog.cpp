// The board's analog wiring: which source each analog input pin sees.
#include "sim/analog.h"

#include <cstdlib>

#include "sim/board.h"

namespace sim {

SIM_OPTION("analog", "PIN=SOURCE",
           "wire an analog input: SOURCE is a driving pin (PA6=PC4 the OPAMP1 output, PA6=PA4 the DAC1 output) or "
           "a voltage (PA6=1.2V); an input wired to nothing reads 0 V");

namespace {
std::optional<PinId> pin_named(const std::string& text)
{
    PinId pin;
    return parse_pin(text, pin) ? std::optional<PinId>(pin) : std::nullopt;
}
}  // namespace

AnalogWiring::AnalogWiring(Board& board, const Dac* dac, const Opamp* opamp) : dac_(dac), opamp_(opamp)
{
    for (const std::string& spec : board.options().all("analog")) {
        const auto eq = spec.find('=');
        const auto to = pin_named(spec.substr(0, eq));
        if (eq == std::string::npos || !to) {
            board.warn("analog: cannot read --analog %s", spec.c_str());
            continue;
        }
        const std::string source = spec.substr(eq + 1);
        Wire w{*to, pin_named(source), 0.0};
        if (w.from) {
            if (!(*w.from == PinId{0, 4}) && !(*w.from == PinId{2, 4})) {
                board.warn("analog: %s drives no voltage on this board (PA4 and PC4 do)", source.c_str());
                continue;
            }
        } else {
            char* end = nullptr;
            w.volts = std::strtod(source.c_str(), &end);
            if (end == source.c_str() || (*end != '\0' && std::string(end) != "V")) {
                board.warn("analog: cannot read the source of --analog %s", spec.c_str());
                continue;
            }
        }
        wires_.push_back(w);
    }
}

double AnalogWiring::input_voltage(const PinId& pin) const
{
    for (const Wire& w : wires_) {
        if (w.to == pin) {
            return clip_to_rails(w.from ? source_voltage(*w.from).value_or(0.0) : w.volts);
        }
    }
    return 0.0;
}

// The voltage an analog output pin drives, if any.
std::optional<double> AnalogWiring::source_voltage(const PinId& pin) const
{
    if (pin == PinId{0, 4}) {
        return dac_ != nullptr ? dac_->pin_voltage() : std::nullopt;
    }
    if (pin == PinId{2, 4}) {
        return opamp_ != nullptr ? opamp_->output_voltage() : std::nullopt;
    }
    return std::nullopt;
}

}  // namespace sim
