// The chip image itself on the virtual board: `emu-runner IMAGE.elf DEVICES
// [options]` executes the arm build's ELF under Unicorn's Cortex-M7 and
// routes every peripheral access to the same board models and bus that the
// host programs use. build/emu/<Image> launches it for one image.
//
// What the emulator does not do as a Cortex-M core, the runner does here:
// exception entry and return (stacked frames, the FPU's extended frame,
// EXC_RETURN), sleeping in WFI, bus faults taken as HardFault, and time:
// every instruction costs a core cycle at the clock the RCC model says runs,
// and every register access what it costs on the host build.
#include <sys/mman.h>
#include <unistd.h>
#include <unicorn/unicorn.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "dcache_check.h"
#include "elf_image.h"
#include "emu_faults.h"
#include "emu_memory.h"
#include "thumb.h"
#include "vectors.h"
#include "sim/board.h"
#include "sim/gpio.h"
#include "sim/memory_port.h"
#include "sim/program.h"

// Core::enter calls a host handler through this table only when no
// exception entry is set; the emulated core always sets one and takes its
// vectors from the chip image's own table, in the emulated flash.
extern "C" const VectorTable __Vectors = {};

SIM_OPTION("stack-reserve", "N",
           "emulated chip image: report as a stack overflow any use of the lowest N bytes of the stack, "
           "as if the stack were N bytes smaller");
SIM_OPTION("no-stack-watch", nullptr, "emulated chip image: do not watch the memory below the stack (runs faster)");
SIM_OPTION("pin-at-pc", "PIN=LEVEL@TIME:CODE",
           "emulated chip image: drive an input the first time at or after TIME that the core is about to execute "
           "the instruction at CODE (an address, or SYMBOL+OFFSET), e.g. PI11=0@2.5s:netreply_take_requests+10: "
           "an edge, and its interrupt, between two chosen instructions (repeatable)");

namespace sim::emu {

namespace {

constexpr uint32_t kBootAddress = 0x08000000;  // BOOT_ADD0 as the option bytes leave it
constexpr uint32_t kWatchBelow = 256;  // bytes under the stack's bottom that the watch covers
constexpr uint32_t kPushReach = 128;   // the most one instruction stores under SP (VPUSH of 16 doubles)
constexpr uint32_t kMaskedSlice = 64;        // cycles between looks while PRIMASK or BASEPRI holds an interrupt off
constexpr uint64_t kLongestSlice = 1u << 22;  // cycles between looks at Ctrl-C when no event is due
constexpr uint32_t kMaxLookInterval = 256;  // loop passes between looks at a loop that is doing work
// The emulator's trap numbers, as its interrupt hook reports them.
constexpr uint32_t kExcpSvc = 2;
constexpr uint32_t kExcpPrefetchAbort = 3;
constexpr uint32_t kExcpExceptionExit = 8;
constexpr int kSvcall = 11;
constexpr uint32_t kExcReturnBase = 0xFFFFFFE0;  // EXC_RETURN values lie at or above
constexpr uint32_t kCpacrFpu = 0xFu << 20;  // CP10 and CP11, full access
constexpr uint32_t kXpsrThumb = 1u << 24;
constexpr uint32_t kXpsrRealigned = 1u << 9;
constexpr uint32_t kShapeStores = 1u << 31;
constexpr uint32_t kShapeBranchToSelf = 1u << 15;
constexpr uint32_t kShapeMoreState = 1u << 14;  // FPU or mask instructions
constexpr uint32_t kShapeInstructions = 0x3FFF;

// The chip's memories (the machine table's): each a buffer of this runner
// handed to Unicorn; the RAM is the same in every boot of a run (see
// emu_memory.h).
struct Region {
    const char* name;
    uint32_t base;
    uint32_t size;
    bool writable;
    uint8_t* host = nullptr;
};

std::vector<Region> chip_regions()
{
    std::vector<Region> regions;
    for (const Memory& m : kStm32h743Memories) {
        regions.push_back({m.name, m.base, m.size, m.writable});
    }
    return regions;
}

const char* access_name(uc_mem_type type)
{
    switch (type) {
    case UC_MEM_READ:
    case UC_MEM_READ_UNMAPPED:
    case UC_MEM_READ_PROT: return "read";
    case UC_MEM_WRITE:
    case UC_MEM_WRITE_UNMAPPED:
    case UC_MEM_WRITE_PROT: return "write";
    default: return "instruction fetch";
    }
}

class Emulator final : public ExceptionEntry, public MemoryBackend {
public:
    Emulator(Board& board, const ElfImage& image);
    [[noreturn]] void run();

    void enter(int exception) override;
    bool read(uint32_t address, void* data, unsigned size) override;
    bool write(uint32_t address, const void* data, unsigned size) override;

private:
    struct MmioWindow {
        Emulator* self;
        uint32_t base;
    };
    struct CodeEdge {
        uint32_t address;
        Time after;
        PinId pin;
        int level;  // 0, 1, or -1 to let go
        bool done;
    };

    // Hooks, called from inside the emulation.
    static void on_block(uc_engine* uc, uint64_t address, uint32_t size, void* self);
    static uint64_t on_mmio_read(uc_engine* uc, uint64_t offset, unsigned size, void* window);
    static void on_mmio_write(uc_engine* uc, uint64_t offset, unsigned size, uint64_t value, void* window);
    static void on_interrupt(uc_engine* uc, uint32_t intno, void* self);
    static bool on_invalid(uc_engine* uc, uc_mem_type type, uint64_t address, int size, int64_t value, void* self);
    static void on_watched(uc_engine* uc, uc_mem_type type, uint64_t address, int size, int64_t value, void* self);

    void map_memories();
    void load_image();
    void block(uint32_t address, uint32_t size);
    bool between_slices(uint32_t address);
    bool loop_head(uint32_t address);
    bool wait_here(uint32_t address);
    void add_edges(const std::vector<std::string>& specs);
    CodeEdge* next_edge();
    bool live_stack(uint32_t sp, std::vector<uint8_t>& out) const;
    bool same_live_stack(const std::vector<uint8_t>& before, uint32_t sp) const;
    void stop_at_block();
    uint32_t shape_of(uint32_t address, uint32_t size);

    // Time.
    void flush_cycles();
    void sync_masks();
    void set_budget();
    void sleep();
    void wait_if_nothing_comes();
    void idle_until(Time until);
    [[noreturn]] void lock_up(const char* why);

    // Exceptions.
    void exception_return();
    void fault(int exception, uint32_t cfsr, uint32_t address, const char* what, uint32_t code_address);
    void report_stack(uint32_t address, unsigned size, bool is_write, uint32_t code_address);

    uint32_t reg(int id) const;
    void set_reg(int id, uint32_t value);
    const Region* region_of(uint32_t address, unsigned size) const;
    std::string where(uint32_t code_address) const;

    Board& board_;
    const ElfImage& image_;
    uc_engine* uc_ = nullptr;
    std::vector<Region> regions_;
    MmioWindow peripherals_{this, kPeripheralWindow.base};
    MmioWindow system_control_{this, kPrivatePeripheralWindow.base};

    // Instructions executed since time was last brought up to date, and how
    // many may run before the next event is due.
    uint64_t pending_ = 0;
    uint64_t budget_ = 0;
    uint32_t current_block_ = 0;
    uint32_t previous_block_ = 0;
    bool stopped_ = false;         // the runner stopped the emulation at a block boundary
    bool exception_exit_ = false;  // a handler branched to EXC_RETURN
    bool svc_ = false;             // an SVC instruction ran
    const char* trap_ = nullptr;   // an instruction trap the chip takes as a fault
    uint32_t trap_pc_ = 0;
    uint32_t trap_cfsr_ = 0;
    uint32_t bus_address_ = 0;  // the access that found no memory
    uint32_t block_start_ = 0;  // the block whose hook runs
    uint32_t stop_pc_ = 0;      // where a stop at a block start resumes
    std::unique_ptr<FaultChecks> checks_;
    std::unique_ptr<DcacheCheck> dcache_;
    bool has_stalls_ = false;
    Time stall_until_ = 0;

    // What a loop may keep in the core from one pass to the next: the core
    // registers, and when the pass ran FPU or mask instructions, PRIMASK,
    // BASEPRI and (with the FPU on) the FPU's registers (D0-D15, the same as
    // S0-S31) and FPSCR. Those are read only then: reading registers out of
    // the emulator is what a look costs most.
    struct CoreState {
        static constexpr int kWords = 16;
        static constexpr int kMasks = 2;
        static constexpr int kDoubles = 16;
        uint32_t words[kWords] = {};
        bool more = false;  // the masks, and the FPU's registers when fpu
        uint32_t masks[kMasks] = {};
        uint64_t doubles[kDoubles] = {};
        uint32_t fpscr = 0;
        bool fpu = false;
        // The same core registers, and with `more` the same masks and FPU
        // registers too (both states hold them).
        bool same_as(const CoreState& other, bool more) const;
    };
    void read_state(CoreState& state, bool more) const;

    // Idle waits: a loop head seen twice with the same core state, nothing
    // stored and no register access giving a new value in between.
    struct Head {
        uint32_t address = 0;
        uint32_t visits = 0;
        uint32_t next_look = 0;
        uint32_t interval = 1;
        bool snapped = false;
        uint64_t epoch = 0;
        Time event = 0;  // the next event when the state was taken: once it has fired, models may have changed
        uint64_t more_mark = 0;  // FPU or mask blocks run when the loop was last here
        CoreState state;
        std::vector<uint8_t> stack;  // the live stack, from SP to its top
    };
    static constexpr int kHeads = 4;
    Head heads_[kHeads];
    int next_head_ = 0;
    uint64_t stores_ = 0;  // blocks that store, and bus masters' writes to memory
    uint64_t more_state_blocks_ = 0;  // blocks with FPU or mask instructions

    // Code shapes by address, for the flash that holds the code.
    std::vector<uint32_t> flash_shapes_;

    // The tick's read: a poll point, as the host build's HAL_GetTick is.
    uint32_t get_tick_ = 1;  // odd: never a block address when the image has none
    bool ram_code_ = false;  // code has run from RAM: bus masters' writes must drop its translation

    // Edges at chosen instructions (--pin-at-pc), in the order given; a
    // timer at each one's time ends the slice of code running then.
    std::vector<CodeEdge> edges_;
    std::vector<std::unique_ptr<Timer>> edge_times_;
    CodeEdge* edge_ = nullptr;  // the one the code runs towards now

    // Stack watch.
    uint32_t stack_top_ = 0;
    uint32_t stack_limit_ = 0;
    uint32_t watch_top_ = 0;  // the stack's accesses below this are an overflow
    std::set<uint32_t> reported_sites_;
};

Emulator::Emulator(Board& board, const ElfImage& image) : board_(board), image_(image)
{
    // Not UC_MODE_MCLASS: with it this Unicorn (2.0.1) makes every core a
    // Cortex-M33, whose FPU has no double precision. The Cortex-M7 model is
    // an M-profile core by itself.
    int model = -1;
    if (uc_open(UC_ARCH_ARM, UC_MODE_THUMB, &uc_) != UC_ERR_OK ||
        uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_CORTEX_M7) != UC_ERR_OK ||
        uc_ctl_get_cpu_model(uc_, &model) != UC_ERR_OK || model != UC_CPU_ARM_CORTEX_M7) {
        std::fprintf(stderr, "sim: the emulator cannot be set up as a Cortex-M7\n");
        _exit(1);
    }
    map_memories();
    if (board.persistent().boots == 0) {
        power_up_ram(board.settings().emu.ram_seed);
    }
    load_image();
    checks_ = std::make_unique<FaultChecks>(uc_, regions_[1].base, regions_[1].size);

    uc_hook hook;
    uc_hook_add(uc_, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(&Emulator::on_block), this, 1, 0);
    uc_hook_add(uc_, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(&Emulator::on_interrupt), this, 1, 0);
    uc_hook_add(uc_, &hook, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(&Emulator::on_invalid), this, 1, 0);

    const Settings& settings = board.settings();
    if (image.symbol("__stack_limit", stack_limit_) && settings.emu.stack_watch) {
        watch_top_ = stack_limit_ + settings.emu.stack_reserve;
        uc_hook_add(uc_, &hook, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(&Emulator::on_watched),
                    this, stack_limit_ - kWatchBelow, watch_top_ - 1);
    }
    has_stalls_ = !settings.core.stalls.empty();
    image.symbol("__initial_sp", stack_top_);
    uint32_t get_tick = 0;
    if (image.symbol("HAL_GetTick", get_tick)) {
        get_tick_ = get_tick & ~1u;
    }

    add_edges(settings.emu.pin_at_pc);

    board.cpu().defer_interrupts();
    board.core().set_exception_entry(this);
    dcache_ = std::make_unique<DcacheCheck>(
        uc_, board_, *this, [this](uint32_t code) { return where(code); }, [this] { return current_block_; });
    memory_set_backend(dcache_.get());
    board.core().write(0xD08, kBootAddress, 4);  // VTOR out of reset: the boot address
}

void Emulator::map_memories()
{
    regions_ = chip_regions();
    for (Region& r : regions_) {
        void* p = r.writable ? ram_at(r.base) : nullptr;
        if (p == nullptr) {
            p = mmap(nullptr, r.size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        }
        const uint32_t prot = r.writable ? UC_PROT_ALL : (UC_PROT_READ | UC_PROT_EXEC);
        if (p == MAP_FAILED || uc_mem_map_ptr(uc_, r.base, r.size, prot, p) != UC_ERR_OK) {
            std::fprintf(stderr, "sim: cannot lay out the chip's %s\n", r.name);
            _exit(1);
        }
        r.host = static_cast<uint8_t*>(p);
    }
    flash_shapes_.assign(regions_[1].size / 2, 0);
    if (uc_mmio_map(uc_, kPeripheralWindow.base, kPeripheralWindow.size, &Emulator::on_mmio_read, &peripherals_,
                    &Emulator::on_mmio_write, &peripherals_) != UC_ERR_OK ||
        uc_mmio_map(uc_, kPrivatePeripheralWindow.base, kPrivatePeripheralWindow.size, &Emulator::on_mmio_read, &system_control_,
                    &Emulator::on_mmio_write, &system_control_) != UC_ERR_OK) {
        std::fprintf(stderr, "sim: cannot map the peripherals\n");
        _exit(1);
    }
}

void Emulator::load_image()
{
    for (const Segment& s : image_.segments()) {
        const Region* r = region_of(s.address, static_cast<unsigned>(s.bytes.size()));
        if (r == nullptr) {
            std::fprintf(stderr, "sim: %s: %zu bytes at 0x%08" PRIX32 " lie outside the chip's memories\n",
                         image_.path().c_str(), s.bytes.size(), s.address);
            _exit(1);
        }
        std::memcpy(r->host + (s.address - r->base), s.bytes.data(), s.bytes.size());
    }
}

// PIN=LEVEL@TIME:CODE, CODE an address or SYMBOL[+OFFSET]. A reset does not
// replay the past: an edge whose time lies before the boot is dropped.
void Emulator::add_edges(const std::vector<std::string>& specs)
{
    for (const std::string& spec : specs) {
        const auto colon = spec.rfind(':');
        const auto eq = spec.find('=');
        std::string level, code = colon == std::string::npos ? "" : spec.substr(colon + 1);
        CodeEdge edge{};
        bool ok = colon != std::string::npos && eq != std::string::npos && eq < colon &&
                  parse_pin(spec.substr(0, eq), edge.pin) &&
                  split_at_time(spec.substr(eq + 1, colon - eq - 1), level, edge.after) &&
                  (level == "0" || level == "1" || level == "z");
        const auto plus = code.find('+');
        char* end = nullptr;
        uint32_t base = 0;
        uint32_t offset = 0;
        if (ok && !code.empty() && (code[0] < '0' || code[0] > '9')) {
            ok = image_.symbol(code.substr(0, plus), base);
            base &= ~1u;  // a Thumb function's symbol has its lowest bit set
            if (ok && plus != std::string::npos) {
                offset = static_cast<uint32_t>(std::strtoul(code.c_str() + plus + 1, &end, 0));
                ok = end != code.c_str() + plus + 1 && *end == '\0';
            }
        } else if (ok) {
            base = static_cast<uint32_t>(std::strtoul(code.c_str(), &end, 0));
            ok = !code.empty() && *end == '\0';
        }
        if (!ok) {
            board_.refuse("--pin-at-pc: '%s' is not PIN=0|1|z@TIME:CODE with CODE an address or a "
                          "symbol of the image and an offset, such as PI11=0@2s:main+8", spec.c_str());
            continue;
        }
        if (edge.after < board_.now()) {
            continue;
        }
        edge.address = base + offset;
        edge.level = level == "z" ? -1 : level[0] - '0';
        edges_.push_back(edge);
        edge_times_.push_back(std::make_unique<Timer>(board_.sched(), [] {}));
        edge_times_.back()->at(edge.after);
    }
}

// The edge that waits for the core to reach its instruction now, if any.
// The emulator stops there by itself (the end address of the run), before
// that instruction, when it lies inside a block; at a block's start the block
// hook stops it. An instruction hook would do both, but its mere presence
// makes this Unicorn (2.0.1) run the image differently.
Emulator::CodeEdge* Emulator::next_edge()
{
    for (CodeEdge& edge : edges_) {
        if (!edge.done && edge.after <= board_.now()) {
            return &edge;
        }
    }
    return nullptr;
}

const Region* Emulator::region_of(uint32_t address, unsigned size) const
{
    for (const Region& r : regions_) {
        if (address - r.base < r.size && size <= r.size - (address - r.base)) {
            return &r;
        }
    }
    return nullptr;
}

uint32_t Emulator::reg(int id) const
{
    uint32_t v = 0;
    uc_reg_read(uc_, id, &v);
    return v;
}

void Emulator::set_reg(int id, uint32_t value) { uc_reg_write(uc_, id, &value); }

std::string Emulator::where(uint32_t code_address) const
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%08" PRIX32, code_address);
    const std::string fn = image_.function_at(code_address);
    return fn.empty() ? std::string(text) : std::string(text) + " (in " + fn + ")";
}

// ---- Memory the board's bus masters reach -------------------------------------------

bool Emulator::read(uint32_t address, void* data, unsigned size)
{
    const Region* r = region_of(address, size);
    if (r == nullptr) {
        return false;
    }
    std::memcpy(data, r->host + (address - r->base), size);
    return true;
}

bool Emulator::write(uint32_t address, const void* data, unsigned size)
{
    const Region* r = region_of(address, size);
    if (r == nullptr || !r->writable) {
        return false;
    }
    ++stores_;  // a loop that reads this memory is no longer waiting for nothing
    if (ram_code_) {
        // Through the emulator, so that code it translated from these bytes
        // is thrown away, as the chip would fetch the new bytes.
        return uc_mem_write(uc_, address, data, size) == UC_ERR_OK;
    }
    std::memcpy(r->host + (address - r->base), data, size);
    return true;
}

// ---- Time ----------------------------------------------------------------------------

void Emulator::flush_cycles()
{
    if (pending_ != 0) {
        const uint64_t cycles = pending_;
        pending_ = 0;
        budget_ = budget_ > cycles ? budget_ - cycles : 0;
        board_.cpu().spend(static_cast<uint32_t>(std::min<uint64_t>(cycles, UINT32_MAX)));
    }
}

void Emulator::sync_masks()
{
    board_.core().set_primask((reg(UC_ARM_REG_PRIMASK) & 1) != 0);
    board_.core().set_basepri(static_cast<uint8_t>(reg(UC_ARM_REG_BASEPRI)));
    board_.core().set_faultmask((reg(UC_ARM_REG_FAULTMASK) & 1) != 0);
}

// How many instructions may run before the next event falls due. While an
// interrupt waits only for PRIMASK or BASEPRI, which code changes without a
// register access, the core looks again after a few cycles.
void Emulator::set_budget()
{
    pending_ = 0;
    const Time now = board_.now();
    const Time next = std::min(board_.sched().next_due(), board_.end_time());
    const Time cycle = std::max<Time>(board_.cpu().cycle_time(), 1);
    budget_ = next == kNever ? kLongestSlice : (next > now ? (next - now + cycle - 1) / cycle : 0);
    budget_ = std::min<uint64_t>(budget_, kLongestSlice);
    if (board_.core().held_by_mask()) {
        budget_ = std::min<uint64_t>(budget_, kMaskedSlice);
    }
}

// WFI: the core sleeps until an interrupt would wake it; time jumps from
// event to event meanwhile, never stepping.
void Emulator::sleep()
{
    Core& core = board_.core();
    for (;;) {
        sync_masks();
        if (core.wakes_from_sleep()) {
            return;
        }
        wait_if_nothing_comes();
        board_.cpu().skip_to_next_event();
    }
}

// Ends the boot on Ctrl-C; and with no event ahead and no end to the run,
// nothing can ever happen: wait for the signal rather than spin.
void Emulator::wait_if_nothing_comes()
{
    board_.cpu().spend(0);
    if (board_.sched().next_due() == kNever && board_.end_time() == kNever) {
        for (;;) {
            pause();
            board_.cpu().spend(0);
        }
    }
}

// Thread-mode code stands still (--stall-main) while handlers still run.
void Emulator::idle_until(Time until)
{
    Scheduler& s = board_.sched();
    const Time stop = std::min(until, board_.end_time());
    while (!board_.core().can_take_interrupt()) {
        board_.cpu().spend(0);
        const Time next = s.next_due();
        if (next > stop) {
            s.advance_to(stop);
            if (stop == board_.end_time()) {
                board_.end_boot(BootEnd::TimeUp);
            }
            return;
        }
        s.advance_to(next);
    }
}

// A fault the core cannot take (in the HardFault handler, or while
// stacking): the chip locks up, and only a reset would end that; the run
// ends there, with an exit status of its own.
void Emulator::lock_up(const char* why)
{
    board_.warn("core locked up: %s", why);
    board_.end_boot(BootEnd::LockedUp);
    _exit(static_cast<int>(BootEnd::LockedUp));
}

// ---- Hooks ----------------------------------------------------------------------------

void Emulator::on_block(uc_engine*, uint64_t address, uint32_t size, void* self)
{
    static_cast<Emulator*>(self)->block(static_cast<uint32_t>(address), size);
}

uint32_t Emulator::shape_of(uint32_t address, uint32_t size)
{
    const Region& flash = regions_[1];
    uint32_t* cached = nullptr;
    if (address - flash.base >= flash.size) {
        ram_code_ = true;
    } else {
        cached = &flash_shapes_[(address - flash.base) / 2];
        if (*cached != 0 && ((*cached >> 16) & 0x7FFF) == size) {
            return *cached;
        }
    }
    const Region* r = region_of(address, size);
    CodeShape s;
    if (r != nullptr) {
        s = thumb_shape(r->host + (address - r->base), size);
    } else {
        s.instructions = size / 2;
        s.stores = true;
    }
    const uint32_t shape = std::min<uint32_t>(s.instructions, kShapeInstructions) | ((size & 0x7FFF) << 16) |
                           (s.stores ? kShapeStores : 0) | (s.branch_to_self ? kShapeBranchToSelf : 0) |
                           (s.floating_point || s.masks ? kShapeMoreState : 0);
    if (cached != nullptr) {
        *cached = shape;
    }
    return shape;
}

// The start of each block of translated code: the one place where the
// registers are as the code left them and the block has not run yet. Time,
// events and interrupts are dealt with here.
void Emulator::block(uint32_t address, uint32_t size)
{
    block_start_ = address;
    if (checks_->block(address, size)) {
        stop_at_block();  // its instructions that can fault get their hooks first
        return;
    }
    const uint32_t shape = shape_of(address, size);
    const uint64_t n = shape & kShapeInstructions;
    if (address == get_tick_) {
        // As on the host build: a wait that only polls the tick and reads
        // registers that do not change skips to the next event.
        flush_cycles();
        board_.cpu().poll();
        budget_ = 0;
    }
    if (edge_ != nullptr && address == edge_->address) {
        stop_at_block();  // the emulator stops by itself only inside a block
        return;
    }
    if ((shape & kShapeBranchToSelf) != 0) {
        // An empty endless loop: by its code alone, nothing but an
        // interrupt can ever change anything, as in WFI.
        previous_block_ = address;
        if (!wait_here(address)) {
            return;
        }
    } else if (address <= previous_block_ && loop_head(address)) {
        return;
    }
    previous_block_ = address;
    if (pending_ + n > budget_ && !between_slices(address)) {
        return;
    }
    pending_ += n;
    current_block_ = address;
    if (shape & kShapeStores) {
        ++stores_;
    }
    if (shape & kShapeMoreState) {
        ++more_state_blocks_;
    }
}

void Emulator::stop_at_block()
{
    stopped_ = true;
    stop_pc_ = block_start_;
    uc_emu_stop(uc_);
}

// Brings time up to date; false when the emulation stops here because an
// interrupt is to be taken (or thread-mode code is to stall).
bool Emulator::between_slices(uint32_t)
{
    flush_cycles();
    sync_masks();
    Core& core = board_.core();
    if (core.can_take_interrupt()) {
        stop_at_block();
        return false;
    }
    if (has_stalls_ && !core.in_handler()) {
        const Time until = board_.cpu().thread_stall_end();
        if (until != 0) {
            stall_until_ = until;
            stop_at_block();
            return false;
        }
    }
    set_budget();
    return true;
}

// The stack from SP to its top: what a loop may keep besides registers
// without a store other than through SP.
bool Emulator::live_stack(uint32_t sp, std::vector<uint8_t>& out) const
{
    const Region* r = sp < stack_top_ ? region_of(sp, stack_top_ - sp) : nullptr;
    if (r == nullptr) {
        return false;
    }
    out.assign(r->host + (sp - r->base), r->host + (stack_top_ - r->base));
    return true;
}

bool Emulator::same_live_stack(const std::vector<uint8_t>& before, uint32_t sp) const
{
    const Region* r = sp < stack_top_ ? region_of(sp, stack_top_ - sp) : nullptr;
    return r != nullptr && before.size() == stack_top_ - sp &&
           std::memcmp(before.data(), r->host + (sp - r->base), before.size()) == 0;
}

bool Emulator::loop_head(uint32_t address)
{
    Head* h = nullptr;
    for (Head& each : heads_) {
        if (each.address == address) {
            h = &each;
            break;
        }
    }
    if (h == nullptr) {
        h = &heads_[next_head_];
        next_head_ = (next_head_ + 1) % kHeads;
        *h = Head{};
        h->address = address;
    }
    ++h->visits;
    const uint64_t epoch = stores_ + board_.cpu().activity();
    const bool more = more_state_blocks_ != h->more_mark;  // the pass that ended here ran FPU or mask instructions
    h->more_mark = more_state_blocks_;
    if (h->snapped) {
        h->snapped = false;
        if (epoch != h->epoch || board_.now() >= h->event) {
            // Something happened, by the loop's own stores or from outside:
            // not a wait this time; look again later.
            h->interval = std::min<uint32_t>(h->interval * 2, kMaxLookInterval);
            h->next_look = h->visits + h->interval;
            return false;
        }
        // The masks and the FPU's registers need a look only when this pass
        // ran instructions that change them; they are in the state taken
        // when the pass before did (as loops repeat themselves).
        CoreState now;
        read_state(now, more && h->state.more);
        if ((more && !h->state.more) || !now.same_as(h->state, more) || !same_live_stack(h->stack, now.words[13])) {
            // A loop that is doing work: look less and less often.
            h->interval = std::min<uint32_t>(h->interval * 2, kMaxLookInterval);
            h->next_look = h->visits + h->interval;
            return false;
        }
        // The same state with nothing changed in between: it waits for an
        // event, so time goes to the next one.
        h->next_look = h->visits;
        return !wait_here(address);
    }
    if (h->visits >= h->next_look) {
        read_state(h->state, more);
        h->epoch = epoch;
        h->event = board_.sched().next_due();
        h->snapped = live_stack(h->state.words[13], h->stack);
    }
    return false;
}

// Code that can change nothing before an event waits for one: time goes to
// the next event, as in WFI. False when the emulation stops here to take an
// interrupt.
bool Emulator::wait_here(uint32_t address)
{
    flush_cycles();
    sync_masks();
    if (!board_.core().can_take_interrupt()) {
        if (board_.sched().next_due() == kNever) {
            wait_if_nothing_comes();
        }
        board_.cpu().skip_to_next_event();
    }
    return between_slices(address);
}

void Emulator::read_state(CoreState& state, bool more) const
{
    static const int kWordIds[CoreState::kWords] = {
        UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,  UC_ARM_REG_R4,  UC_ARM_REG_R5,
        UC_ARM_REG_R6, UC_ARM_REG_R7, UC_ARM_REG_R8,  UC_ARM_REG_R9,  UC_ARM_REG_R10, UC_ARM_REG_R11,
        UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_XPSR};
    static const int kDoubleIds[CoreState::kDoubles + 1] = {
        UC_ARM_REG_D0,  UC_ARM_REG_D1,  UC_ARM_REG_D2,  UC_ARM_REG_D3,  UC_ARM_REG_D4,  UC_ARM_REG_D5,
        UC_ARM_REG_D6,  UC_ARM_REG_D7,  UC_ARM_REG_D8,  UC_ARM_REG_D9,  UC_ARM_REG_D10, UC_ARM_REG_D11,
        UC_ARM_REG_D12, UC_ARM_REG_D13, UC_ARM_REG_D14, UC_ARM_REG_D15, UC_ARM_REG_FPSCR};
    void* ptrs[CoreState::kWords];
    for (int i = 0; i < CoreState::kWords; ++i) {
        ptrs[i] = &state.words[i];
    }
    uc_reg_read_batch(uc_, const_cast<int*>(kWordIds), ptrs, CoreState::kWords);
    state.more = more;
    if (more) {
        state.masks[0] = reg(UC_ARM_REG_PRIMASK);
        state.masks[1] = reg(UC_ARM_REG_BASEPRI);
    }
    state.fpu = more && (board_.core().cpacr() & kCpacrFpu) == kCpacrFpu;
    if (state.fpu) {
        void* fp[CoreState::kDoubles + 1];
        for (int i = 0; i < CoreState::kDoubles; ++i) {
            fp[i] = &state.doubles[i];
        }
        fp[CoreState::kDoubles] = &state.fpscr;
        uc_reg_read_batch(uc_, const_cast<int*>(kDoubleIds), fp, CoreState::kDoubles + 1);
    }
}

bool Emulator::CoreState::same_as(const CoreState& other, bool with_more) const
{
    return std::memcmp(words, other.words, sizeof words) == 0 &&
           (!with_more || (std::memcmp(masks, other.masks, sizeof masks) == 0 && fpu == other.fpu &&
                           (!fpu || (fpscr == other.fpscr &&
                                     std::memcmp(doubles, other.doubles, sizeof doubles) == 0))));
}

uint64_t Emulator::on_mmio_read(uc_engine*, uint64_t offset, unsigned size, void* window)
{
    auto* w = static_cast<MmioWindow*>(window);
    Emulator& e = *w->self;
    e.flush_cycles();
    const uint32_t v = e.board_.cpu().bus_read(w->base + static_cast<uint32_t>(offset), size);
    e.budget_ = 0;  // the next block looks for interrupts and the next event
    return v;
}

void Emulator::on_mmio_write(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* window)
{
    auto* w = static_cast<MmioWindow*>(window);
    Emulator& e = *w->self;
    e.flush_cycles();
    e.board_.cpu().bus_write(w->base + static_cast<uint32_t>(offset), static_cast<uint32_t>(value), size);
    e.budget_ = 0;
    if (w->base == kPrivatePeripheralWindow.base) {
        e.checks_->scs_written(kPrivatePeripheralWindow.base + static_cast<uint32_t>(offset), e.board_.core().ccr(),
                               e.board_.core().cpacr());
        e.dcache_->scs_written(kPrivatePeripheralWindow.base + static_cast<uint32_t>(offset), static_cast<uint32_t>(value));
    }
}

void Emulator::on_interrupt(uc_engine* uc, uint32_t intno, void* self)
{
    auto& e = *static_cast<Emulator*>(self);
    const uint32_t pc = e.reg(UC_ARM_REG_PC);
    // A branch to EXC_RETURN in a handler. The emulator reports it as an
    // exception exit when it translated the branch knowing it was in a
    // handler, and as a fetch from the EXC_RETURN address otherwise (its
    // cached mode flags do not follow an IPSR written from outside).
    if (intno == kExcpExceptionExit ||
        (intno == kExcpPrefetchAbort && pc >= kExcReturnBase && (e.reg(UC_ARM_REG_IPSR) & 0x1FF) != 0)) {
        e.exception_exit_ = true;
    } else if (intno == kExcpSvc) {
        e.svc_ = true;
    } else {
        e.trap_ = intno == kExcpPrefetchAbort ? "instruction fetch fault" : "undefined or unusable instruction";
        e.trap_cfsr_ = intno == kExcpPrefetchAbort ? Core::kCfsrIbusErr : Core::kCfsrUndefInstr;
        e.trap_pc_ = pc;
    }
    uc_emu_stop(uc);
}

bool Emulator::on_invalid(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t, void* self)
{
    auto& e = *static_cast<Emulator*>(self);
    e.bus_address_ = static_cast<uint32_t>(address);
    e.board_.warn("bus fault: %s of %d bytes at 0x%08" PRIX32 ", nothing the core reaches there; from code at %s",
                  access_name(type), size, static_cast<uint32_t>(address), e.where(e.current_block_).c_str());
    return false;  // the emulation stops; the runner takes the fault
}

void Emulator::on_watched(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t, void* self)
{
    auto& e = *static_cast<Emulator*>(self);
    // The stack's own accesses: SP has gone below the watched line, and the
    // access is at SP or just under it (a push stores before SP moves).
    // Variables that lie there are other code's, until the stack reaches them.
    const uint32_t sp = e.reg(UC_ARM_REG_SP);
    if (sp < e.watch_top_ && address + kPushReach >= sp) {
        e.report_stack(static_cast<uint32_t>(address), static_cast<unsigned>(size), type == UC_MEM_WRITE,
                       e.current_block_);
    }
}

void Emulator::report_stack(uint32_t address, unsigned size, bool is_write, uint32_t code_address)
{
    if (!reported_sites_.insert(code_address).second || reported_sites_.size() > 16) {
        return;  // each place once, and a bounded number of places
    }
    if (address < stack_limit_) {
        board_.warn("stack overflow: %s of %u bytes at 0x%08" PRIX32 ", %" PRIu32
                    " bytes below the stack's bottom 0x%08" PRIX32 "; from code at %s",
                    is_write ? "write" : "read", size, address, stack_limit_ - address, stack_limit_,
                    where(code_address).c_str());
    } else {
        board_.warn("stack overflow: %s of %u bytes at 0x%08" PRIX32 ", within the %" PRIu32
                    " bytes reserved above the stack's bottom 0x%08" PRIX32 "; from code at %s",
                    is_write ? "write" : "read", size, address, watch_top_ - stack_limit_, stack_limit_,
                    where(code_address).c_str());
    }
}

// ---- Exceptions ------------------------------------------------------------------------

// Exception entry as the Cortex-M7 does it: the caller-saved registers (and,
// when the interrupted code has used the FPU, S0-S15 and FPSCR) pushed on
// the current stack, 8-byte aligned; LR holds EXC_RETURN; IPSR the number;
// PC the vector from the table VTOR points at.
void Emulator::enter(int exception)
{
    // The extended frame whenever the FPU is enabled: the runner cannot
    // follow CONTROL.FPCA reliably, and the chip with lazy stacking reserves
    // the same room on the stack whenever the code has used the FPU.
    const bool extended = (board_.core().cpacr() & kCpacrFpu) == kCpacrFpu;
    const uint32_t frame_size = extended ? 0x68 : 0x20;
    const uint32_t sp = reg(UC_ARM_REG_SP);
    const uint32_t pc = reg(UC_ARM_REG_PC);
    const uint32_t xpsr = reg(UC_ARM_REG_XPSR);
    const bool realign = ((sp - frame_size) & 4u) != 0;
    const uint32_t frame = (sp - frame_size) & ~7u;

    uint32_t words[26] = {reg(UC_ARM_REG_R0), reg(UC_ARM_REG_R1),  reg(UC_ARM_REG_R2), reg(UC_ARM_REG_R3),
                          reg(UC_ARM_REG_R12), reg(UC_ARM_REG_LR), pc & ~1u,
                          (xpsr & ~kXpsrRealigned) | (realign ? kXpsrRealigned : 0)};
    if (extended) {
        for (int i = 0; i < 16; ++i) {
            words[8 + i] = reg(UC_ARM_REG_S0 + i);
        }
        words[24] = reg(UC_ARM_REG_FPSCR);
        words[25] = 0;
    }
    if (watch_top_ != 0 && frame < watch_top_) {
        report_stack(frame, frame_size, true, pc);
    }
    if (!write(frame, words, frame_size)) {
        lock_up("the exception frame does not fit where the stack pointer points");
    }
    uint32_t exc_return = (xpsr & 0x1FF) != 0 ? 0xFFFFFFF1 : 0xFFFFFFF9;
    if (extended) {
        exc_return &= ~0x10u;
    }
    set_reg(UC_ARM_REG_SP, frame);
    set_reg(UC_ARM_REG_LR, exc_return);
    set_reg(UC_ARM_REG_XPSR, kXpsrThumb | static_cast<uint32_t>(exception));

    uint32_t vector = 0;
    const uint32_t slot = board_.core().vtor() + 4u * static_cast<uint32_t>(exception);
    if (!read(slot, &vector, 4) || (vector & ~1u) == 0) {
        if (exception == Core::kHardFault) {
            lock_up("the HardFault vector holds no handler");
        }
        board_.warn("exception %d has no vector (0x%08" PRIX32 "); HardFault", exception, vector);
        board_.core().pend(Core::kHardFault);
        vector = 0;
    }
    set_reg(UC_ARM_REG_PC, vector & ~1u);
    if (exception >= Core::kHardFault && exception <= 6) {
        static const char* const kNames[] = {"HardFault", "MemManage", "BusFault", "UsageFault"};
        std::fprintf(stderr, "sim: %.9f s: %s taken at %s; handler %s\n", to_seconds(board_.now()),
                     kNames[exception - Core::kHardFault], where(pc & ~1u).c_str(), where(vector & ~1u).c_str());
    }
}

// EXC_RETURN reached PC: the frame comes off the stack it was pushed on.
void Emulator::exception_return()
{
    const uint32_t exc_return = reg(UC_ARM_REG_PC) | 1u;
    const int exception = static_cast<int>(reg(UC_ARM_REG_IPSR) & 0x1FF);
    const bool extended = (exc_return & 0x10u) == 0;
    const uint32_t frame_size = extended ? 0x68 : 0x20;
    const uint32_t sp = reg(UC_ARM_REG_SP);
    uint32_t words[26] = {};
    if (!read(sp, words, frame_size)) {
        lock_up("the exception frame to return from is not in memory");
    }
    set_reg(UC_ARM_REG_R0, words[0]);
    set_reg(UC_ARM_REG_R1, words[1]);
    set_reg(UC_ARM_REG_R2, words[2]);
    set_reg(UC_ARM_REG_R3, words[3]);
    set_reg(UC_ARM_REG_R12, words[4]);
    set_reg(UC_ARM_REG_LR, words[5]);
    if (extended) {
        for (int i = 0; i < 16; ++i) {
            set_reg(UC_ARM_REG_S0 + i, words[8 + i]);
        }
        set_reg(UC_ARM_REG_FPSCR, words[24]);
    }
    set_reg(UC_ARM_REG_SP, sp + frame_size + ((words[7] & kXpsrRealigned) ? 4 : 0));
    set_reg(UC_ARM_REG_XPSR, words[7] & ~kXpsrRealigned);
    set_reg(UC_ARM_REG_PC, words[6] & ~1u);
    if (exception != Core::kNmi) {
        set_reg(UC_ARM_REG_FAULTMASK, 0);  // cleared by the return from any handler but NMI's
    }
    if (!board_.core().in_handler() || exception == 0) {
        board_.warn("exception return from thread mode, code at %s", where(words[6]).c_str());
        return;
    }
    board_.core().exception_returned(exception);
}

// A fault as the chip takes it: recorded in the SCB's fault status, taken
// by its own handler or escalated to HardFault (see Core::raise_fault); one
// that not even HardFault can preempt (in the HardFault or NMI handler, or
// under FAULTMASK) locks the core up.
void Emulator::fault(int exception, uint32_t cfsr, uint32_t address, const char* what, uint32_t code_address)
{
    sync_masks();
    if (!board_.core().raise_fault(exception, cfsr, address)) {
        const int running = static_cast<int>(reg(UC_ARM_REG_IPSR) & 0x1FF);
        const char* in = running == Core::kNmi ? " in the NMI handler"
                         : running == Core::kHardFault ? " in the HardFault handler"
                                                        : " with FAULTMASK set";
        const std::string why = std::string(what) + in + ", code at " + where(code_address);
        lock_up(why.c_str());
    }
}

// ---- The run ---------------------------------------------------------------------------

void Emulator::run()
{
    // Out of reset: the stack pointer from word 0, the PC from word 1 of the
    // table at the boot address; the image's own Reset_Handler does the rest.
    uint32_t vectors[2] = {};
    if (!read(kBootAddress, vectors, sizeof vectors)) {
        lock_up("no vector table at the boot address");
    }
    set_reg(UC_ARM_REG_SP, vectors[0]);
    set_reg(UC_ARM_REG_XPSR, kXpsrThumb);
    set_reg(UC_ARM_REG_PC, vectors[1] & ~1u);
    Core& core = board_.core();
    for (;;) {
        sync_masks();
        core.take_interrupts();
        if (stall_until_ > board_.now() && !core.in_handler()) {
            idle_until(stall_until_);
            continue;
        }
        set_budget();
        stopped_ = false;
        exception_exit_ = false;
        svc_ = false;
        trap_ = nullptr;
        const uint32_t pc = reg(UC_ARM_REG_PC);
        edge_ = next_edge();
        const uc_err err = uc_emu_start(uc_, pc | 1u, edge_ != nullptr ? edge_->address : 0xFFFFFFFF, 0, 0);
        if (stopped_) {
            // Once any code hook exists, the emulator may report a stale PC
            // after a stop asked for in a block hook: the block's own
            // address is where it resumes.
            set_reg(UC_ARM_REG_PC, stop_pc_ | 1u);
        }
        flush_cycles();
        RaisedFault raised;
        if (checks_->after_stop(raised)) {
            board_.warn("%s at %s", raised.what, where(raised.pc).c_str());
            set_reg(UC_ARM_REG_PC, raised.pc | 1u);  // the instruction did not run: it is the one stacked
            fault(raised.exception, raised.cfsr, raised.address, raised.what, raised.pc);
        } else if (edge_ != nullptr && err == UC_ERR_OK && reg(UC_ARM_REG_PC) == edge_->address) {
            // Before the chosen instruction: the edge, and any interrupt it
            // raises, come between it and the one before.
            edge_->done = true;
            std::fprintf(stderr, "sim: %.9f s: P%c%d driven to %c before the instruction at %s\n",
                         to_seconds(board_.now()), 'A' + edge_->pin.port, edge_->pin.pin,
                         edge_->level < 0 ? 'z' : '0' + edge_->level, where(edge_->address).c_str());
            board_.gpio(edge_->pin.port).drive(edge_->pin.pin, edge_->level);
        } else if (exception_exit_) {
            exception_return();
        } else if (svc_) {
            core.pend(kSvcall);
        } else if (trap_ != nullptr) {
            board_.warn("%s at %s", trap_, where(trap_pc_).c_str());
            const int exception = trap_cfsr_ == Core::kCfsrIbusErr ? Core::kBusFault : Core::kUsageFault;
            fault(exception, trap_cfsr_, 0, trap_, trap_pc_);
        } else if (err != UC_ERR_OK) {
            // A load finds no memory precisely (BFAR holds the address); a
            // store goes through the write buffer and faults imprecisely.
            uint32_t cfsr = Core::kCfsrPreciseErr | Core::kCfsrBfarValid;
            if (err == UC_ERR_WRITE_UNMAPPED || err == UC_ERR_WRITE_PROT) {
                cfsr = Core::kCfsrImpreciseErr;
            } else if (err == UC_ERR_FETCH_UNMAPPED || err == UC_ERR_FETCH_PROT) {
                cfsr = Core::kCfsrIbusErr;
            } else if (err != UC_ERR_READ_UNMAPPED && err != UC_ERR_READ_PROT) {
                board_.warn("%s at %s", uc_strerror(err), where(current_block_).c_str());
                cfsr = Core::kCfsrUndefInstr;
            }
            fault(cfsr == Core::kCfsrUndefInstr ? Core::kUsageFault : Core::kBusFault, cfsr, bus_address_,
                  uc_strerror(err), current_block_);
        } else if (!stopped_) {
            sleep();  // WFI (or WFE) ended the run
        }
    }
}

ElfImage g_image;
std::string g_devices;

[[noreturn]] void boot(const Settings& settings, Persistent& persistent, Time end)
{
    Board board(settings, persistent);
    board.set_end_time(end);
    Emulator emulator(board, g_image);
    emulator.run();
}

}  // namespace

}  // namespace sim::emu

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s IMAGE.elf DEVICES [options]\n"
                             "  runs a chip image on the virtual board; DEVICES as its build names them, e.g. \"sd dma\"\n",
                     argv[0]);
        return 2;
    }
    std::string error;
    if (!sim::emu::g_image.load(argv[1], error)) {
        std::fprintf(stderr, "%s: %s\n", argv[0], error.c_str());
        return 2;
    }
    const std::vector<std::string> devices = sim::split_devices(argv[2]);
    std::vector<sim::emu::RamArea> ram;
    for (const auto& r : sim::emu::chip_regions()) {
        if (r.writable) {
            ram.push_back({r.base, r.size});
        }
    }
    sim::emu::reserve_ram(ram);
    // The options follow the image and its devices.
    std::vector<char*> args{argv[0]};
    args.insert(args.end(), argv + 3, argv + argc);
    return sim::run_program(static_cast<int>(args.size()), args.data(), devices, sim::emu::boot);
}
