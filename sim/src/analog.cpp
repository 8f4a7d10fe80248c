// The board's analog wiring: which source each analog input pin sees.
#include "sim/analog.h"

#include <cstdlib>

#include "sim/board.h"

namespace sim {

SIM_OPTION("analog", "PIN=SOURCE",
           "wire an analog input: SOURCE is a driving pin (PA6=PC4 the OPAMP1 output, PA6=PA4 the DAC1 output) or "
           "a voltage from 0 to 3.3 V (PA6=1.2V); one source a pin; an input wired to nothing reads 0 V");

std::optional<double> analog_output(Board& board, const PinId& pin)
{
    if (pin == PinId{0, 4}) {
        const Dac* dac = board.find<Dac>();
        return dac != nullptr ? dac->pin_voltage() : std::nullopt;
    }
    if (pin == PinId{2, 4}) {
        const Opamp* opamp = board.find<Opamp>();
        return opamp != nullptr ? opamp->output_voltage() : std::nullopt;
    }
    return std::nullopt;
}

AnalogWiring::AnalogWiring(Board& board) : board_(board)
{
    for (const AnalogSettings::Wire& w : board.settings().analog.wires) {
        wires_.push_back(Wire{w.to, w.from, w.volts});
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

// As analog_output, with the models looked up once.
std::optional<double> AnalogWiring::source_voltage(const PinId& pin) const
{
    if (pin == PinId{0, 4}) {
        if (dac_ == nullptr) {
            dac_ = board_.find<Dac>();
        }
        return dac_ != nullptr ? dac_->pin_voltage() : std::nullopt;
    }
    if (pin == PinId{2, 4}) {
        if (opamp_ == nullptr) {
            opamp_ = board_.find<Opamp>();
        }
        return opamp_ != nullptr ? opamp_->output_voltage() : std::nullopt;
    }
    return std::nullopt;
}

}  // namespace sim
