// Register access types shared by the chip build and the virtual board.
//
// On the chip a register is plain volatile memory. On the virtual board the
// same register blocks are laid over the chip's addresses, but each field is
// a proxy whose reads and writes are handed to the peripheral model that owns
// the address. The proxy never touches the memory behind it; its own address
// is the chip address, so register layouts, offsets and pointer arithmetic
// are identical in both builds, whatever the host's pointer width.
#pragma once

#include <stdint.h>

#if defined(PLATFORM_SIM)

extern "C" {
uint32_t sim_bus_read(uint32_t address, unsigned size);
void sim_bus_write(uint32_t address, uint32_t value, unsigned size);
}

template <typename T>
class RegProxy {
public:
    RegProxy() = default;
    RegProxy(const RegProxy&) = delete;

    operator T() const { return static_cast<T>(sim_bus_read(address(), sizeof(T))); }
    RegProxy& operator=(T v) { sim_bus_write(address(), v, sizeof(T)); return *this; }
    RegProxy& operator=(const RegProxy& other) { return *this = static_cast<T>(other); }
    RegProxy& operator|=(T v) { return *this = static_cast<T>(*this | v); }
    RegProxy& operator&=(T v) { return *this = static_cast<T>(*this & v); }
    RegProxy& operator^=(T v) { return *this = static_cast<T>(*this ^ v); }

private:
    uint32_t address() const { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this)); }
    T unused_;  // gives the proxy the register's size; never read or written
};

using reg32 = RegProxy<uint32_t>;
using reg16 = RegProxy<uint16_t>;
using reg8 = RegProxy<uint8_t>;

static_assert(sizeof(reg32) == 4 && sizeof(reg16) == 2 && sizeof(reg8) == 1);

// Narrow accesses to a 32-bit register (FIFO data registers take byte writes).
inline void reg_write8(reg32& r, uint8_t v) { sim_bus_write(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&r)), v, 1); }
inline uint8_t reg_read8(reg32& r) { return static_cast<uint8_t>(sim_bus_read(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&r)), 1)); }
inline void reg_write16(reg32& r, uint16_t v) { sim_bus_write(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&r)), v, 2); }
inline uint16_t reg_read16(reg32& r) { return static_cast<uint16_t>(sim_bus_read(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&r)), 2)); }

#else

typedef volatile uint32_t reg32;
typedef volatile uint16_t reg16;
typedef volatile uint8_t reg8;

inline void reg_write8(reg32& r, uint8_t v) { *reinterpret_cast<volatile uint8_t*>(&r) = v; }
inline uint8_t reg_read8(reg32& r) { return *reinterpret_cast<volatile uint8_t*>(&r); }
inline void reg_write16(reg32& r, uint16_t v) { *reinterpret_cast<volatile uint16_t*>(&r) = v; }
inline uint16_t reg_read16(reg32& r) { return *reinterpret_cast<volatile uint16_t*>(&r); }

#endif

// Field helpers in the style the drivers use throughout.
#define SET_BIT(REG, BIT) ((REG) |= (BIT))
#define CLEAR_BIT(REG, BIT) ((REG) &= ~(BIT))
#define READ_BIT(REG, BIT) ((REG) & (BIT))
#define WRITE_REG(REG, VAL) ((REG) = (VAL))
// A read even where the value is dropped: "(void)READ_REG(r)" waits one
// register access, as on the chip.
#define READ_REG(REG) (static_cast<uint32_t>(REG))
#define MODIFY_REG(REG, CLEARMASK, SETMASK) WRITE_REG((REG), (((READ_REG(REG)) & (~(CLEARMASK))) | (SETMASK)))
#define POSITION_VAL(VAL) (__builtin_ctz(VAL))

// Checks that a hand-written register block matches the reference manual.
#define REG_OFFSET(type, field, offset) static_assert(offsetof(type, field) == (offset), #type "." #field " offset")
