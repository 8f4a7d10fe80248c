// The board's analog wiring: which source each analog input pin sees.
#include "sim/analog.h"

#include <cstdlib>

#include "sim/board.h"

namespace sim {

SIM_OPTION("analog", "PIN=SOURCE",
           "wire an analog input: SOURCE is a driving pin (PA6=PC4 the OPAMP1 output, PA6=PA4 the DAC1 output) or "
           "a voltage from 0 to 3.3 V (PA6=1.2V); one source a pin; an input wired to nothing reads 0 V");

// Copies each configured wire once, at construction. dac and opamp may be null; a wire whose
// source model is absent then reads 0 V.
AnalogWiring::AnalogWiring(Board& board, const Dac* dac, const Opamp* opamp) : dac_(dac), opamp_(opamp)
{
    for (const AnalogSettings::Wire& w : board.settings().analog.wires) {
        wires_.push_back(Wire{w.to, w.from, w.volts});
    }
}

// The first wire listed for the pin decides. A driving source gives its voltage (0 V when it
// drives none) and a fixed wire its volts, both clipped to the rails. An unwired pin reads 0 V.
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
