// A USART as the console uses it: a transmitter whose frames take their real
// time at the rate BRR gives from the kernel clock that runs; each byte is
// handed to the console output the wiring attached (USART1's: the board's
// console) when its stop bit ends, if TX is on its pin (USART1: PA9,
// alternate function 7, port A clocked) at that moment.
#pragma once

#include <optional>

#include "sim/outputs.h"
#include "sim/peripheral.h"
#include "sim/pins.h"
#include "sim/scheduler.h"

namespace sim {

class Usart : public Peripheral {
public:
    Usart(Board& board, const Block& block);
    const char* name() const override { return row_.name; }
    // Where the bytes sent go, through the TX pin the schematic gives this
    // USART; none until the wiring attaches one.
    void attach_console(Outputs& console);
    uint32_t read(uint32_t offset, unsigned size) override;
    void write(uint32_t offset, uint32_t value, unsigned size) override;

private:
    static std::span<const Register<Usart>> registers();
    uint32_t read_isr(uint32_t offset);
    void write_cr1(uint32_t offset, uint32_t value);
    void write_setting(uint32_t offset, uint32_t value);
    void write_icr(uint32_t offset, uint32_t value);
    void write_tdr(uint32_t offset, uint32_t value);
    Time frame_time() const;
    void start_frame(uint8_t byte);
    void frame_done();
    void update_irq();

    const Block& row_;
    Outputs* console_ = nullptr;
    uint32_t cr1_ = 0, cr2_ = 0, cr3_ = 0, brr_ = 0, presc_ = 0;
    bool tdr_full_ = false;
    uint32_t tdr_ = 0;
    bool shifting_ = false;
    uint8_t shift_ = 0;
    bool tc_ = true;
    Timer frame_timer_;
    std::optional<PinGate> tx_pin_;  // made with the console
    RegisterFile<Usart> regs_{*this, registers(), &Usart::update_irq};
};

}  // namespace sim
