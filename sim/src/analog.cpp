// The board's analog wiring: which source each analog input pin sees.
#include "sim/analog.h"

#include <cstdlib>

#include "sim/board.h"

namespace sim {

SIM_OPTION("analog", "PIN=SOURCE",
           "wire an analog input: SOURCE is a driving pin (PA6=PC4 the OPAMP1 output, PA6=PA4 the DAC1 output) or "
           "a voltage (PA6=1.2V); an input wired to nothing reads 0 V");

std::optional<PinName> parse_pin(const std::string& text)
{
    if (text.size() < 3 || text.size() > 4 || text[0] != 'P' || text[1] < 'A' || text[1] > 'K') {
        return std::nullopt;
    }
    char* end = nullptr;
    const long pin = std::strtol(text.c_str() + 2, &end, 10);
    if (*end != '\0' || pin < 0 || pin > 15) {
        return std::nullopt;
    }
    return PinName{text[1] - 'A', static_cast<int>(pin)};
}

bool pin_is_analog(Board& board, const PinName& pin)
{
    const uint32_t moder = board.gpio(pin.port).read(0x00, 4);
    return ((moder >> (2 * pin.pin)) & 3u) == 3u;
}

std::optional<double> analog_output(Board& board, const PinName& pin)
{
    if (pin == PinName{0, 4}) {
        const Dac* dac = board.find<Dac>();
        return dac != nullptr ? dac->pin_voltage() : std::nullopt;
    }
    if (pin == PinName{2, 4}) {
        const Opamp* opamp = board.find<Opamp>();
        return opamp != nullptr ? opamp->output_voltage() : std::nullopt;
    }
    return std::nullopt;
}

AnalogWiring::AnalogWiring(Board& board) : board_(board)
{
    for (const std::string& spec : board.options().all("analog")) {
        const auto eq = spec.find('=');
        const auto to = parse_pin(spec.substr(0, eq));
        if (eq == std::string::npos || !to) {
            board.warn("analog: cannot read --analog %s", spec.c_str());
            continue;
        }
        const std::string source = spec.substr(eq + 1);
        Wire w{*to, parse_pin(source), 0.0};
        if (w.from) {
            if (!(*w.from == PinName{0, 4}) && !(*w.from == PinName{2, 4})) {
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

double AnalogWiring::input_voltage(const PinName& pin) const
{
    for (const Wire& w : wires_) {
        if (w.to == pin) {
            return clip_to_rails(w.from ? source_voltage(*w.from).value_or(0.0) : w.volts);
        }
    }
    return 0.0;
}

// As analog_output, with the models looked up once.
std::optional<double> AnalogWiring::source_voltage(const PinName& pin) const
{
    if (pin == PinName{0, 4}) {
        if (dac_ == nullptr) {
            dac_ = board_.find<Dac>();
        }
        return dac_ != nullptr ? dac_->pin_voltage() : std::nullopt;
    }
    if (pin == PinName{2, 4}) {
        if (opamp_ == nullptr) {
            opamp_ = board_.find<Opamp>();
        }
        return opamp_ != nullptr ? opamp_->output_voltage() : std::nullopt;
    }
    return std::nullopt;
}

}  // namespace sim
