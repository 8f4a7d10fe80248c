#include "sim/memory_port.h"

#include <link.h>

#include <cstring>
#include <vector>

#include "sim/board.h"

// Placed by the host link (host_eth.ld); absent from a program without them.
extern "C" char __d2_sram3_start[] __attribute__((weak));
extern "C" char __d2_sram3_end[] __attribute__((weak));

namespace sim {

namespace {

struct Range {
    uintptr_t base;
    size_t size;
    bool writable;
};

std::vector<Range>& ranges()
{
    static std::vector<Range> r = [] {
        std::vector<Range> found;
        // The first object dl_iterate_phdr reports is the program itself; its
        // loaded segments hold the firmware's code, constants, data and any
        // object placed at a fixed chip address.
        dl_iterate_phdr(
            [](dl_phdr_info* info, size_t, void* out) -> int {
                auto& list = *static_cast<std::vector<Range>*>(out);
                for (int i = 0; i < info->dlpi_phnum; ++i) {
                    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
                    if (ph.p_type == PT_LOAD && ph.p_memsz != 0) {
                        list.push_back({info->dlpi_addr + ph.p_vaddr, ph.p_memsz, (ph.p_flags & PF_W) != 0});
                    }
                }
                // The loader makes the start of the data segment read-only
                // after relocation: a write there would fault the host.
                for (int i = 0; i < info->dlpi_phnum; ++i) {
                    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
                    const uintptr_t start = info->dlpi_addr + ph.p_vaddr;
                    for (size_t k = 0; ph.p_type == PT_GNU_RELRO && k < list.size(); ++k) {
                        if (list[k].writable && list[k].base == start && ph.p_memsz <= list[k].size) {
                            list[k].base += ph.p_memsz;
                            list[k].size -= ph.p_memsz;
                            list.push_back({start, ph.p_memsz, false});
                            break;
                        }
                    }
                }
                return 1;
            },
            &found);
        return found;
    }();
    return r;
}

MemoryBackend* g_backend = nullptr;
const char* g_master = nullptr;

size_t g_last = SIZE_MAX;  // the range the previous access fell in: streams stay in one

const Range* lookup(uint32_t address, unsigned size, bool write)
{
    const auto& list = ranges();
    const uintptr_t a = address;
    auto fits = [&](const Range& r) { return a >= r.base && a - r.base <= r.size && size <= r.size - (a - r.base); };
    if (g_last >= list.size() || !fits(list[g_last])) {
        g_last = SIZE_MAX;
        for (size_t i = 0; i < list.size(); ++i) {
            if (fits(list[i])) {
                g_last = i;
                break;
            }
        }
    }
    if (g_last == SIZE_MAX || (write && !list[g_last].writable)) {
        return nullptr;
    }
    return &list[g_last];
}

// D2 SRAM3 answers a bus master only while its clock runs: on the chip
// where the machine table puts it, on the host where the link put the
// objects the firmware places there.

bool unclocked(uint32_t address, unsigned size)
{
    const uintptr_t a = address;
    const uintptr_t host_start = reinterpret_cast<uintptr_t>(__d2_sram3_start);
    const uintptr_t host_end = reinterpret_cast<uintptr_t>(__d2_sram3_end);
    const bool in_sram3 = (a - kD2Sram3.base < kD2Sram3.size) ||
                          (host_start != 0 && a + size > host_start && a < host_end);
    return in_sram3 && Board::exists() && !Board::current().rcc().clock_enabled(kD2Sram3Gate.enr_offset, kD2Sram3Gate.bit);
}

}  // namespace

bool memory_write(uint32_t address, const void* data, unsigned size, const char* master)
{
    if (unclocked(address, size)) {
        return false;
    }
    if (g_backend != nullptr) {
        g_master = master;
        const bool done = g_backend->write(address, data, size);
        g_master = nullptr;
        return done;
    }
    if (lookup(address, size, true) == nullptr) {
        return false;
    }
    std::memcpy(reinterpret_cast<void*>(static_cast<uintptr_t>(address)), data, size);
    return true;
}

bool memory_read(uint32_t address, void* data, unsigned size, const char* master)
{
    if (unclocked(address, size)) {
        return false;
    }
    if (g_backend != nullptr) {
        g_master = master;
        const bool done = g_backend->read(address, data, size);
        g_master = nullptr;
        return done;
    }
    if (lookup(address, size, false) == nullptr) {
        return false;
    }
    std::memcpy(data, reinterpret_cast<const void*>(static_cast<uintptr_t>(address)), size);
    return true;
}

void memory_add(const void* base, size_t size, bool writable)
{
    ranges().push_back({reinterpret_cast<uintptr_t>(base), size, writable});
    g_last = SIZE_MAX;
}

void memory_remove(const void* base)
{
    auto& r = ranges();
    for (auto it = r.begin(); it != r.end(); ++it) {
        if (it->base == reinterpret_cast<uintptr_t>(base)) {
            r.erase(it);
            break;
        }
    }
    g_last = SIZE_MAX;
}

void memory_set_backend(MemoryBackend* backend) { g_backend = backend; }

const char* memory_master() { return g_master; }

uint32_t memory_address(const void* p)
{
    const uintptr_t a = reinterpret_cast<uintptr_t>(p);
    return a <= UINT32_MAX ? static_cast<uint32_t>(a) : 0;
}

}  // namespace sim
