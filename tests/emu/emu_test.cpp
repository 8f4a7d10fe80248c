// The chip images themselves, executed under instruction emulation on the
// virtual board, against the host programs built from the same source: the
// same console bytes and device contents, event times within a tolerance,
// and what only the chip build can show (its real stack, bus faults).
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <elf.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "elf_image.h"
#include "sim_run.h"
#include "thumb.h"
#include "thumb_checks.h"

using board_test::ConsoleByte;
using board_test::run_program;
using board_test::SimRun;
using board_test::slurp;

namespace {

bool exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::string elf_of(const std::string& image) { return std::string(ARM_BUILD_DIR) + "/" + image + ".elf"; }

SimRun run_emulated(const std::string& image, const std::vector<std::string>& args)
{
    return run_program(std::string(SIM_BIN_DIR) + "/emu/" + image, args, "emu-" + image);
}

// A chip image file, whichever, through the runner itself.
SimRun run_elf(const std::string& elf, const std::string& devices, const std::vector<std::string>& args,
               const std::string& tag)
{
    std::vector<std::string> all{elf, devices};
    all.insert(all.end(), args.begin(), args.end());
    return run_program(std::string(SIM_BIN_DIR) + "/emu-runner", all, tag);
}

// The probe image has no launcher (it has no host program): the runner
// takes it directly, with no devices.
SimRun run_probe(const std::vector<std::string>& args) { return run_elf(elf_of("EmuProbe"), "", args, "emu-probe"); }

const sim::emu::ElfImage& probe_image()
{
    static sim::emu::ElfImage image;
    static bool loaded = false;
    if (!loaded) {
        std::string error;
        loaded = image.load(elf_of("EmuProbe"), error);
    }
    return image;
}

uint32_t symbol_of(const std::string& name)
{
    uint32_t value = 0;
    EXPECT_TRUE(probe_image().symbol(name, value)) << name;
    return value & ~1u;
}

std::string hex(uint32_t v)
{
    char text[16];
    std::snprintf(text, sizeof text, "%08X", v);
    return text;
}

constexpr int sim_locked_up = 5;  // the runner's exit status for a locked-up core

#define SKIP_WITHOUT_ELF(image)                                                                               \
    if (!exists(elf_of(image))) {                                                                             \
        GTEST_SKIP() << "no chip image " << elf_of(image) << ": build the chip build first (scripts/build arm)"; \
    }

std::vector<std::string> lines_with(const std::string& text, const std::string& needle)
{
    std::vector<std::string> found;
    std::istringstream ss(text);
    std::string line;
    while (std::getline(ss, line)) {
        if (line.find(needle) != std::string::npos) {
            found.push_back(line);
        }
    }
    return found;
}

// ---- The chip image and the host program agree ------------------------------------------

// A device file a run writes to; each build gets its own copy.
enum class Device { None, Flash, Card, Wav };

struct Scenario {
    const char* name;
    const char* image;
    std::vector<std::string> args;
    Device device;
    bool speaks = true;  // the console says something within the run (Netreply, still growing, may not yet)
};

void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

// Console byte times: the emulated run spends a core cycle on every
// instruction, the host build only on register accesses, so the chip image
// falls behind by the time its code takes. Allowed: 2 ms plus 0.5 % of the
// time since power-on.
constexpr uint64_t kToleranceNs = 2'000'000;
constexpr double kToleranceShare = 0.005;

class SameAsHost : public ::testing::TestWithParam<Scenario> {};

TEST_P(SameAsHost, ConsoleAndDeviceMatchTheHostProgram)
{
    const Scenario& s = GetParam();
    SKIP_WITHOUT_ELF(s.image);
    if (!exists(std::string(SIM_BIN_DIR) + "/" + s.image)) {
        GTEST_SKIP() << "no host program " << s.image << " in this build";
    }
    if (s.device == Device::Card && std::system("command -v mkfs.fat >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "mkfs.fat (dosfstools) is needed to make the card";
    }
    struct Side {
        std::vector<std::string> args;
        std::string log, device;
        SimRun run;
    } host, emu;
    for (Side* side : {&host, &emu}) {
        const std::string tag = std::string(side == &host ? "host-" : "emu-") + s.name;
        side->log = board_test::temp_path(tag + ".log");
        side->args = s.args;
        side->args.insert(side->args.end(), {"--strict", "--console-log", side->log});
        side->device = board_test::temp_path(tag + ".dev");
        switch (s.device) {
        case Device::Flash: side->args.insert(side->args.end(), {"--flash", side->device}); break;
        case Device::Wav: side->args.insert(side->args.end(), {"--wav", side->device}); break;
        case Device::Card:
            // One card, copied: mkfs.fat gives each volume its own serial number.
            if (side == &host) {
                ASSERT_EQ(std::system(("mkfs.fat -C " + side->device + " 8192 >/dev/null").c_str()), 0);
            } else {
                ASSERT_EQ(std::system(("cp " + host.device + " " + side->device).c_str()), 0);
            }
            side->args.insert(side->args.end(), {"--sd", side->device});
            break;
        case Device::None: break;
        }
    }
    host.run = board_test::run_image(s.image, host.args);
    emu.run = run_emulated(s.image, emu.args);

    // Every scenario is one the chip runs within its limits: no board report.
    EXPECT_EQ(host.run.exit_code, 0) << host.run.err;
    ASSERT_EQ(emu.run.exit_code, host.run.exit_code) << emu.run.err;
    if (s.speaks) {
        EXPECT_FALSE(host.run.out.empty()) << "a scenario that shows nothing";
    }
    EXPECT_EQ(emu.run.out, host.run.out) << "stderr of the emulated run:\n" << emu.run.err;
    // The same board warnings in number; none about the stack or the bus.
    EXPECT_EQ(board_test::board_warnings(emu.run).size(), board_test::board_warnings(host.run).size())
        << emu.run.err;
    EXPECT_TRUE(lines_with(emu.run.err, "stack overflow").empty()) << emu.run.err;
    EXPECT_TRUE(lines_with(emu.run.err, "bus fault").empty()) << emu.run.err;
    EXPECT_EQ(lines_with(emu.run.err, "sim: reset").size(), lines_with(host.run.err, "sim: reset").size());

    const std::vector<ConsoleByte> h = board_test::read_console_log(host.log);
    const std::vector<ConsoleByte> e = board_test::read_console_log(emu.log);
    ASSERT_EQ(e.size(), h.size());
    for (size_t i = 0; i < h.size(); ++i) {
        const uint64_t allowed = kToleranceNs + static_cast<uint64_t>(kToleranceShare * static_cast<double>(h[i].t_ns));
        const uint64_t diff = e[i].t_ns > h[i].t_ns ? e[i].t_ns - h[i].t_ns : h[i].t_ns - e[i].t_ns;
        ASSERT_LE(diff, allowed) << "console byte " << i << ": host " << h[i].t_ns << " ns, emulated " << e[i].t_ns
                                 << " ns";
    }
    if (s.device == Device::Flash || s.device == Device::Card) {
        EXPECT_TRUE(slurp(emu.device) == slurp(host.device)) << "the device's contents differ";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Images, SameAsHost,
    ::testing::Values(
        Scenario{"Pulsetta", "Pulsetta", {"--for", "2.2s"}, Device::None},
        Scenario{"Pulsetta_NoCrystal", "Pulsetta", {"--for", "1s", "--no-hse"}, Device::None},
        Scenario{"QuadSPI", "QuadSPI", {"--for", "1s"}, Device::Flash},
        Scenario{"QuadSPI_NoChip", "QuadSPI", {"--for", "1s", "--qspi-no-chip"}, Device::None},
        Scenario{"WWDG", "WWDG", {"--for", "3s"}, Device::None},
        Scenario{"WWDG_InterruptHeldOff", "WWDG", {"--for", "3s", "--hold-irq", "0@1s+50ms"}, Device::None},
        Scenario{"SDMMC", "SDMMC", {"--for", "1s"}, Device::Card},
        Scenario{"SDMMC_NoCard", "SDMMC", {"--for", "1s"}, Device::None},
        Scenario{"OPAMP", "OPAMP", {"--for", "2.5s", "--analog", "PA6=PC4"}, Device::None},
        Scenario{"OPAMP_DmaError", "OPAMP", {"--for", "2.5s", "--dma-error-at", "0@1.5s"}, Device::None},
        Scenario{"SAI", "SAI", {"--for", "1.5s"}, Device::Wav},
        Scenario{"SAI_CodecAbsent", "SAI", {"--for", "1.5s", "--codec-absent"}, Device::None},
        Scenario{"Netreply", "Netreply", {"--for", "3s"}, Device::None, false},
        Scenario{"Netreply_NoPhy", "Netreply", {"--for", "3s", "--phy-absent"}, Device::None, false}),
    [](const ::testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

// One cycle an instruction: the chip image's banner leaves later than the
// host program's, whose code between register accesses takes no time.
TEST(EmulatedTime, CodeBetweenAccessesTakesTime)
{
    SKIP_WITHOUT_ELF("Pulsetta");
    const std::string host_log = board_test::temp_path("time-host.log");
    const std::string emu_log = board_test::temp_path("time-emu.log");
    ASSERT_EQ(board_test::run_image("Pulsetta", {"--for", "10ms", "--strict", "--console-log", host_log}).exit_code, 0);
    ASSERT_EQ(run_emulated("Pulsetta", {"--for", "10ms", "--strict", "--console-log", emu_log}).exit_code, 0);
    const auto h = board_test::read_console_log(host_log);
    const auto e = board_test::read_console_log(emu_log);
    ASSERT_FALSE(h.empty());
    ASSERT_EQ(e.size(), h.size());
    EXPECT_GT(e.front().t_ns, h.front().t_ns);
}

// ---- What only the chip image shows -----------------------------------------------------

TEST(StackWatch, ProbeRunsCleanUntilAskedToOverflow)
{
    SKIP_WITHOUT_ELF("EmuProbe");
    const SimRun clean = run_probe({"--for", "100ms", "--strict"});
    EXPECT_EQ(clean.exit_code, 0) << clean.err;
    EXPECT_EQ(clean.out, "probe ready\r\n");
    EXPECT_TRUE(board_test::board_warnings(clean).empty()) << clean.err;
}

TEST(StackWatch, CatchesARecursionBelowTheStackBottom)
{
    SKIP_WITHOUT_ELF("EmuProbe");
    const SimRun run = run_probe({"--for", "100ms", "--strict", "--irq-at", "6@20ms"});  // EXTI0
    EXPECT_EQ(run.exit_code, 3) << "--strict fails the run";
    const auto overflows = lines_with(run.err, "stack overflow");
    ASSERT_FALSE(overflows.empty()) << run.err;
    EXPECT_NE(overflows.front().find("below the stack's bottom"), std::string::npos) << overflows.front();
    EXPECT_NE(overflows.front().find("(in probe_recurse)"), std::string::npos) << overflows.front();
}

// A real image's deepest path against a stack made smaller by the option:
// QuadSPI comes within a few dozen bytes of its 1 KB, so 16 bytes less is
// still enough and 128 bytes less is not.
TEST(StackWatch, ReserveShowsHowCloseQuadSpiComes)
{
    SKIP_WITHOUT_ELF("QuadSPI");
    struct Case {
        const char* reserve;
        bool overflows;
    };
    for (const Case& c : {Case{"0", false}, Case{"16", false}, Case{"128", true}}) {
        SCOPED_TRACE(std::string("--stack-reserve ") + c.reserve);
        const std::string flash = board_test::temp_path("reserve.flash");
        const SimRun run =
            run_emulated("QuadSPI", {"--for", "300ms", "--strict", "--flash", flash, "--stack-reserve", c.reserve});
        EXPECT_EQ(run.exit_code, c.overflows ? 3 : 0) << run.err;
        EXPECT_EQ(lines_with(run.err, "stack overflow").empty(), !c.overflows) << run.err;
    }
}

TEST(HardFault, UnmappedReadIsABusFaultTakenAsHardFault)
{
    SKIP_WITHOUT_ELF("EmuProbe");
    const SimRun run = run_probe({"--for", "100ms", "--irq-at", "7@20ms"});  // EXTI1
    EXPECT_EQ(run.exit_code, 0) << "a fault stops the image, never the runner";
    // A precise bus error on a load: BFARVALID and PRECISERR, BFAR (and
    // MMFAR, one register on the Cortex-M7) the address, escalated.
    EXPECT_EQ(run.out, "probe ready\r\nHardFault CFSR=00008200 HFSR=40000000 BFAR=60000000 MMFAR=60000000 PC=" +
                           hex(symbol_of("EXTI1_IRQHandler")) + "\r\n");
    const auto faults = lines_with(run.err, "bus fault: read of 4 bytes at 0x60000000");
    ASSERT_EQ(faults.size(), 1u) << run.err;
    EXPECT_NE(faults[0].find("(in EXTI1_IRQHandler)"), std::string::npos) << faults[0];
    const auto taken = lines_with(run.err, "HardFault taken");
    ASSERT_EQ(taken.size(), 1u) << run.err;
    EXPECT_NE(taken[0].find("handler 0x"), std::string::npos);
    EXPECT_NE(taken[0].find("(in HardFault_Handler)"), std::string::npos) << taken[0];
}

// The instructions a Cortex-M7 faults in, each planted in the probe (one
// interrupt each): the fault taken, its status as the handler reads it,
// and the stacked PC on the faulting instruction itself.
struct PlantedFault {
    const char* name;
    int irq;
    const char* handler;      // what the probe's handler prints; "" when the core locks up
    uint32_t cfsr, hfsr;
    const char* instruction;  // the function whose first instruction faults
    int exit_code;
};

void PrintTo(const PlantedFault& f, std::ostream* os) { *os << f.name; }

class Planted : public ::testing::TestWithParam<PlantedFault> {};

TEST_P(Planted, FaultsAsTheChipDoes)
{
    SKIP_WITHOUT_ELF("EmuProbe");
    const PlantedFault& f = GetParam();
    const SimRun run = run_probe({"--for", "60ms", "--irq-at", std::to_string(f.irq) + "@20ms"});
    ASSERT_EQ(run.exit_code, f.exit_code) << run.err;
    std::string expected = "probe ready\r\n";
    if (*f.handler != '\0') {
        char line[128];
        std::snprintf(line, sizeof line, "%s CFSR=%08X HFSR=%08X BFAR=00000000 MMFAR=00000000 PC=%s\r\n", f.handler,
                      f.cfsr, f.hfsr, hex(symbol_of(f.instruction)).c_str());
        expected += line;
    }
    EXPECT_EQ(run.out, expected) << run.err;
    if (f.exit_code == sim_locked_up) {
        const auto locked = lines_with(run.err, "core locked up");
        ASSERT_EQ(locked.size(), 1u) << run.err;
        EXPECT_NE(locked[0].find(std::string("(in ") + f.instruction + ")"), std::string::npos) << locked[0];
    }
}

constexpr uint32_t kUnaligned = 1u << 24, kDivByZero = 1u << 25, kNoCp = 1u << 19, kUndefInstr = 1u << 16;
constexpr uint32_t kForced = 1u << 30;

INSTANTIATE_TEST_SUITE_P(
    Probe, Planted,
    ::testing::Values(
        PlantedFault{"UnalignedLdrd", 8, "HardFault", kUnaligned, kForced, "probe_ldrd", 0},
        PlantedFault{"UnalignedLdm", 9, "HardFault", kUnaligned, kForced, "probe_ldm", 0},
        PlantedFault{"UnalignedVldrDouble", 10, "HardFault", kUnaligned, kForced, "probe_vldr", 0},
        PlantedFault{"UnalignedLdrWithUnalignTrap", 11, "HardFault", kUnaligned, kForced, "probe_ldr", 0},
        PlantedFault{"DivideByZeroWithDiv0Trap", 13, "HardFault", kDivByZero, kForced, "probe_sdiv", 0},
        PlantedFault{"FpuOffInCpacr", 15, "HardFault", kNoCp, kForced, "probe_vadd", 0},
        PlantedFault{"UndefinedInstruction", 16, "HardFault", kUndefInstr, kForced, "probe_udf", 0},
        PlantedFault{"UsageFaultEnabled", 17, "UsageFault", kUnaligned, 0, "probe_ldrd", 0},
        PlantedFault{"FaultWithFaultmaskLocksUp", 18, "", 0, 0, "probe_ldrd", sim_locked_up},
        PlantedFault{"FaultInHardFaultLocksUp", 19, "HardFault", kUnaligned, kForced, "probe_ldrd", sim_locked_up}),
    [](const ::testing::TestParamInfo<PlantedFault>& info) { return std::string(info.param.name); });

// Without the trap bits the same instructions run on, as on the chip.
TEST(Planted, UnalignedLoadAndDivisionByZeroRunWithoutTheTrapBits)
{
    SKIP_WITHOUT_ELF("EmuProbe");
    struct Case {
        int irq;
        const char* out;
    };
    for (const Case& c : {Case{12, "ldr 84148994"}, Case{14, "sdiv 0"}}) {  // bytes 2..5 little-endian; 7 / 0
        SCOPED_TRACE(c.irq);
        const SimRun run = run_probe({"--for", "60ms", "--strict", "--irq-at", std::to_string(c.irq) + "@20ms"});
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.out, std::string("probe ready\r\n") + c.out + "\r\n");
    }
}

// ---- Memory as the chip finds it ----------------------------------------------------------

// The file offset of an address of a chip image's loaded bytes, or 0.
size_t file_offset(const std::string& bytes, uint32_t address)
{
    Elf32_Ehdr eh;
    std::memcpy(&eh, bytes.data(), sizeof eh);
    for (int i = 0; i < eh.e_phnum; ++i) {
        Elf32_Phdr ph;
        std::memcpy(&ph, bytes.data() + eh.e_phoff + i * eh.e_phentsize, sizeof ph);
        if (ph.p_type == PT_LOAD && address >= ph.p_vaddr && address - ph.p_vaddr < ph.p_filesz) {
            return ph.p_offset + (address - ph.p_vaddr);
        }
    }
    return 0;
}

// A patched chip image, in a file of its own.
std::string write_copy(const std::string& bytes, const std::string& name)
{
    const std::string copy = board_test::temp_path(name);
    std::ofstream(copy, std::ios::binary) << bytes;
    return copy;
}

// A copy of the probe whose start-up clears .bss from its second word on:
// the literal holding __bss_start in runtime_entry moved by a word. The
// clearing follows the .data copy, whose end may be the same address: the
// last such literal of the function is the clearing's.
std::string probe_skipping_first_bss_word()
{
    std::string bytes = slurp(elf_of("EmuProbe"));
    uint32_t entry = 0, bss = 0;
    if (!probe_image().symbol("runtime_entry", entry) || !probe_image().symbol("__bss_start", bss)) {
        return "";
    }
    size_t last = 0;
    for (uint32_t a = ((entry & ~1u) + 3) & ~3u; probe_image().function_at(a) == "runtime_entry"; a += 4) {
        const size_t at = file_offset(bytes, a);
        uint32_t word = 0;
        std::memcpy(&word, bytes.data() + at, 4);
        last = at != 0 && word == bss ? at : last;
    }
    if (last == 0) {
        return "";
    }
    const uint32_t moved = bss + 4;
    std::memcpy(bytes.data() + last, &moved, 4);
    return write_copy(bytes, "probe-skips-bss.elf");
}

TEST(PowerUpRam, AStartUpThatSkipsPartOfBssShows)
{
    SKIP_WITHOUT_ELF("EmuProbe");
    const std::string planted = probe_skipping_first_bss_word();
    ASSERT_FALSE(planted.empty()) << "no literal __bss_start in runtime_entry";
    auto run_copy = [&](const std::vector<std::string>& args) { return run_elf(planted, "", args, "emu-probe-bss"); };
    const SimRun seeded = run_copy({"--for", "30ms"});
    EXPECT_EQ(seeded.exit_code, 0) << seeded.err;
    EXPECT_EQ(seeded.out, "probe ready\r\nbss not cleared: 1 words\r\n");
    // Another seed, another pattern: still not zero.
    EXPECT_EQ(run_copy({"--for", "30ms", "--ram-seed", "77"}).out, "probe ready\r\nbss not cleared: 1 words\r\n");
    // RAM that starts zeroed hides the fault.
    EXPECT_EQ(run_copy({"--for", "30ms", "--ram-seed", "0"}).out, "probe ready\r\n");
    // The image as built clears all of it.
    EXPECT_EQ(run_probe({"--for", "30ms"}).out, "probe ready\r\n");
}

// A software reset restarts the core, not the memories: a mark left in
// SRAM4 before the reset is there after it, once.
TEST(PowerUpRam, RamOutlivesASoftwareReset)
{
    SKIP_WITHOUT_ELF("EmuProbe");
    const SimRun run = run_probe({"--for", "100ms", "--irq-at", "20@20ms"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "probe ready\r\nprobe ready\r\nRAM kept across reset\r\n");
    EXPECT_EQ(lines_with(run.err, "sim: reset").size(), 1u) << run.err;
}

// --fault-at on the chip image: the fault handler runs and the image stops
// for good, as the host program's does: PB6 toggles no more.
TEST(HardFault, RaisedFaultStopsPulsettaAsOnTheHost)
{
    SKIP_WITHOUT_ELF("Pulsetta");
    const std::string host_vcd = board_test::temp_path("fault-host.vcd");
    const std::string emu_vcd = board_test::temp_path("fault-emu.vcd");
    const SimRun host =
        board_test::run_image("Pulsetta", {"--for", "2.5s", "--strict", "--fault-at", "1.2s", "--vcd", host_vcd});
    const SimRun emu = run_emulated("Pulsetta", {"--for", "2.5s", "--strict", "--fault-at", "1.2s", "--vcd", emu_vcd});
    ASSERT_EQ(host.exit_code, 0) << host.err;
    ASSERT_EQ(emu.exit_code, 0) << emu.err;
    const auto taken = lines_with(emu.err, "HardFault taken");
    ASSERT_EQ(taken.size(), 1u) << emu.err;
    EXPECT_NE(taken[0].find("(in HardFault_Handler)"), std::string::npos) << taken[0];
    const auto h = board_test::read_vcd(host_vcd)["PB6"];
    const auto e = board_test::read_vcd(emu_vcd)["PB6"];
    ASSERT_EQ(e.size(), h.size());
    ASSERT_FALSE(e.empty());
    EXPECT_LT(e.back().t_ns, 1'200'000'000u);
}

// A loop that only computes in floating point changes nothing but the
// FPU's registers from pass to pass: it is busy, not idle, and its 20,000
// passes take a fraction of a millisecond, as on the chip, not a tick each.
TEST(IdleWaits, FloatingPointLoopIsNotAWait)
{
    SKIP_WITHOUT_ELF("EmuProbe");
    // Long enough for the loop to end even at a tick a pass.
    const SimRun run = run_probe({"--for", "12s", "--strict", "--irq-at", "21@20ms"});  // FDCAN1_IT1
    EXPECT_EQ(run.exit_code, 0) << run.err;
    unsigned passes = 0;
    unsigned ms = 0;
    ASSERT_EQ(std::sscanf(run.out.c_str(), "probe ready\r\nfloat loop: %u passes in %u ms", &passes, &ms), 2)
        << run.out;
    EXPECT_EQ(passes, 20000u);
    EXPECT_LE(ms, 1u) << "100,000 instructions at 400 MHz take 0.25 ms";
}

// ---- An edge between two chosen instructions ----------------------------------------------

// The address of each instruction of a chip image's function, up to its
// first return (the literal pool after it is no code).
std::vector<uint32_t> instructions_of(const std::string& image, const std::string& function)
{
    sim::emu::ElfImage elf;
    std::string error;
    uint32_t start = 0;
    uint32_t size = 0;
    std::vector<uint32_t> found;
    if (!elf.load(elf_of(image), error) || !elf.symbol(function, start, &size)) {
        return found;
    }
    start &= ~1u;
    for (const sim::emu::Segment& s : elf.segments()) {
        if (start - s.address >= s.bytes.size() || size > s.bytes.size() - (start - s.address)) {
            continue;
        }
        const uint8_t* code = s.bytes.data() + (start - s.address);
        for (uint32_t at = 0; at + 2 <= size;) {
            const auto first = static_cast<uint16_t>(code[at] | (code[at + 1] << 8));
            found.push_back(start + at);
            if (first == 0x4770 || (first & 0xFF00) == 0xBD00) {
                break;  // bx lr, pop {..., pc}
            }
            at += sim::emu::thumb_is_wide(first) ? 4 : 2;
        }
    }
    return found;
}

// The datagrams the board sent (its MAC address as the source) carrying `text`.
int frames_from_board_with(const std::string& pcap, const std::string& text)
{
    const std::string data = slurp(pcap);
    const std::string board_mac("\x00\x80\xE1\x00\x00\x00", 6);
    int n = 0;
    for (size_t at = 24; at + 16 <= data.size();) {  // the file header, then a 16-byte header a frame
        uint32_t length = 0;
        std::memcpy(&length, data.data() + at + 8, 4);
        const std::string frame = data.substr(at + 16, length);
        if (frame.compare(6, 6, board_mac) == 0 && frame.find(text) != std::string::npos) {
            ++n;
        }
        at += 16 + length;
    }
    return n;
}

// Netreply's main loop takes the send requests that the PI11 interrupt
// counts, and clears the count, with interrupts masked. A press whose edge
// comes before any instruction of that hand-over, the load and the store of
// the count among them, gives its datagram: as many datagrams as "udp send"
// lines. (Unmasked, an edge between the load and the store loses the request.)
TEST(EdgeAtInstruction, NetreplyHandOverLosesNoRequest)
{
    SKIP_WITHOUT_ELF("Netreply");
    const std::vector<uint32_t> sites = instructions_of("Netreply", "netreply_take_requests");
    ASSERT_GE(sites.size(), 4u) << "the hand-over's code is not in the chip image";
    for (const uint32_t site : sites) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(site));
        SCOPED_TRACE(std::string("edge before the instruction at ") + code);
        const std::string pcap = board_test::temp_path("handover.pcap");
        // The link is up from about 2 s; the edge comes at the first pass of
        // the hand-over after 2.5 s, the button let go 100 ms later.
        const SimRun run = run_emulated("Netreply", {"--for", "3.5s", "--strict", "--pcap", pcap, "--pin-at-pc",
                                                     std::string("PI11=0@2.5s:") + code, "--pin", "PI11=z@2.6s"});
        ASSERT_EQ(run.exit_code, 0) << run.err;
        ASSERT_EQ(lines_with(run.err, "PI11 driven to 0 before the instruction at " + std::string(code)).size(), 1u)
            << run.err;
        EXPECT_EQ(lines_with(run.out, "udp send").size(), 1u) << run.out;
        EXPECT_EQ(frames_from_board_with(pcap, "sending udp client message 0"), 1) << run.out;
    }
}

TEST(EdgeAtInstruction, RefusesACodeAddressItCannotRead)
{
    SKIP_WITHOUT_ELF("Netreply");
    for (const char* spec : {"PI11=0@2s:no_such_function", "PI11=0@2s:netreply_take_requests+x", "PI11=0@2s",
                             "PI11=2@2s:0x08000000", "PI99=0@2s:0x08000000"}) {
        SCOPED_TRACE(spec);
        const SimRun run = run_emulated("Netreply", {"--for", "1ms", "--pin-at-pc", spec});
        EXPECT_EQ(run.exit_code, 2);
        EXPECT_NE(run.err.find("--pin-at-pc"), std::string::npos) << run.err;
    }
}

// ---- The data cache as the chip keeps it ----------------------------------------------------

// A copy of Netreply in which the function `function` (a prefix of its
// symbol) no longer cleans and invalidates the data cache: its first call
// of SCB_CleanInvalidateDCache becomes a NOP.
std::string netreply_without_clean_in(const std::string& function)
{
    sim::emu::ElfImage image;
    std::string error;
    uint32_t clean = 0;
    if (!image.load(elf_of("Netreply"), error) || !image.symbol("_ZL25SCB_CleanInvalidateDCachev", clean)) {
        return "";
    }
    std::string bytes = slurp(elf_of("Netreply"));
    uint32_t from = 0;
    std::string name;
    for (const char* suffix : {"EP5netifP4pbuf", "EP5netif.constprop.0", "EP5netif"}) {
        if (name.empty() && image.symbol(function + suffix, from)) {
            name = function + suffix;
        }
    }
    if (name.empty()) {
        return "";
    }
    for (uint32_t pc = from & ~1u; image.function_at(pc) == name; pc += 2) {
        const size_t at = file_offset(bytes, pc);
        uint16_t hw1, hw2;
        std::memcpy(&hw1, bytes.data() + at, 2);
        std::memcpy(&hw2, bytes.data() + at + 2, 2);
        if ((hw1 & 0xF800) != 0xF000 || (hw2 & 0xD000) != 0xD000) {
            continue;  // not a BL
        }
        const uint32_t s = (hw1 >> 10) & 1, j1 = (hw2 >> 13) & 1, j2 = (hw2 >> 11) & 1;
        uint32_t offset = (s << 24) | ((~(j1 ^ s) & 1) << 23) | ((~(j2 ^ s) & 1) << 22) | ((hw1 & 0x3FFu) << 12) |
                          ((hw2 & 0x7FFu) << 1);
        if (s != 0) {
            offset |= 0xFE000000u;
        }
        if (pc + 4 + offset == (clean & ~1u)) {
            const uint8_t nop_w[4] = {0xAF, 0xF3, 0x00, 0x80};
            std::memcpy(bytes.data() + at, nop_w, 4);
            return write_copy(bytes, "netreply-no-clean.elf");
        }
    }
    return "";
}

// Each direction of a DMA transfer with its cache maintenance planted
// away: the frame a press sends, built by the core in cacheable AXI SRAM,
// read by the MAC's DMA with no clean before; and the ARP reply the MAC's
// DMA writes into a receive buffer (write-back D2 SRAM outside the MPU's
// regions), read by the core with no invalidate before.
struct MissingMaintenance {
    const char* name;
    const char* function;  // where the call of SCB_CleanInvalidateDCache goes
    const char* report;    // what the warning says
    const char* code;      // the code it names
};

void PrintTo(const MissingMaintenance& m, std::ostream* os) { *os << m.name; }

class DataCache : public ::testing::TestWithParam<MissingMaintenance> {};

TEST_P(DataCache, AMissingCleanOrInvalidateIsReported)
{
    SKIP_WITHOUT_ELF("Netreply");
    const MissingMaintenance& m = GetParam();
    const std::string planted = netreply_without_clean_in(m.function);
    ASSERT_FALSE(planted.empty()) << "no call of SCB_CleanInvalidateDCache in " << m.function;
    const std::vector<std::string> args{"--for", "4s", "--press", "2.5s", "--press", "3.5s", "--strict"};
    const SimRun run = run_elf(planted, "eth button", args, std::string("emu-netreply-") + m.name);
    EXPECT_EQ(run.exit_code, 3) << "--strict fails the run\n" << run.err;
    const auto stale = lines_with(run.err, m.report);
    ASSERT_FALSE(stale.empty()) << run.err;
    EXPECT_NE(stale[0].find(m.code), std::string::npos) << stale[0];
    // The image as built: the same run, no report.
    const SimRun clean = run_emulated("Netreply", args);
    EXPECT_EQ(clean.exit_code, 0) << clean.err;
    EXPECT_TRUE(lines_with(clean.err, "data cache").empty()) << clean.err;
    EXPECT_EQ(clean.out, run.out);
}

INSTANTIATE_TEST_SUITE_P(
    Netreply, DataCache,
    ::testing::Values(MissingMaintenance{"NoCleanBeforeTransmit", "_ZN12_GLOBAL__N_116low_level_output",
                                         "the Ethernet DMA read the line at 0x24", "(in HAL_ETH_Transmit)"},
                      MissingMaintenance{"NoInvalidateBeforeReceive", "_ZN12_GLOBAL__N_115low_level_input",
                                         "which the Ethernet DMA wrote, without invalidating it", "low_level_input"}),
    [](const ::testing::TestParamInfo<MissingMaintenance>& info) { return std::string(info.param.name); });

TEST(Runner, RefusesWhatIsNotAChipImage)
{
    const std::string text = board_test::temp_path("not-an-image.elf");
    std::ofstream(text) << "not an ELF\n";
    const SimRun run = run_program(std::string(SIM_BIN_DIR) + "/emu-runner", {text, ""}, "not-an-image");
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_NE(run.err.find("is not a 32-bit ARM executable"), std::string::npos) << run.err;
}

// ---- The runner's reading of Thumb-2 code --------------------------------------------------

struct Encoding {
    const char* name;
    uint16_t first;  // the first (or only) halfword
    bool wide;
    sim::emu::Store store;
};

void PrintTo(const Encoding& e, std::ostream* os) { *os << e.name; }

class ThumbStores : public ::testing::TestWithParam<Encoding> {};

TEST_P(ThumbStores, ClassifiesTheEncoding)
{
    const Encoding& e = GetParam();
    EXPECT_EQ(sim::emu::thumb_is_wide(e.first), e.wide);
    EXPECT_EQ(sim::emu::thumb_store(e.first), e.store);
}

using sim::emu::Store;
INSTANTIATE_TEST_SUITE_P(
    Encodings, ThumbStores,
    ::testing::Values(Encoding{"push_r4_lr", 0xB510, false, Store::Stack},
                      Encoding{"str_sp_relative", 0x9001, false, Store::Stack},
                      Encoding{"str_immediate", 0x6008, false, Store::Other},
                      Encoding{"strb_register", 0x5488, false, Store::Other},
                      Encoding{"strh_immediate", 0x8008, false, Store::Other},
                      Encoding{"stmia", 0xC002, false, Store::Other},
                      Encoding{"ldr_immediate", 0x6808, false, Store::None},
                      Encoding{"pop", 0xBD10, false, Store::None},
                      Encoding{"wfi", 0xBF30, false, Store::None},
                      Encoding{"strd_sp", 0xE9CD, true, Store::Stack},
                      Encoding{"push_wide", 0xE92D, true, Store::Stack},
                      Encoding{"ldrd", 0xE9D1, true, Store::None},
                      Encoding{"str_wide", 0xF8C1, true, Store::Other},
                      Encoding{"strb_wide_sp", 0xF88D, true, Store::Stack},
                      Encoding{"ldr_wide", 0xF8D1, true, Store::None},
                      Encoding{"vpush", 0xED2D, true, Store::Stack},
                      Encoding{"vstr", 0xED80, true, Store::Other},
                      Encoding{"vldr", 0xED90, true, Store::None},
                      Encoding{"vmov_core_to_single", 0xEE00, true, Store::None},
                      Encoding{"bl", 0xF000, true, Store::None}),
    [](const ::testing::TestParamInfo<Encoding>& info) { return std::string(info.param.name); });

// An empty endless loop is idle by its code alone; a branch elsewhere, or
// one that closes a longer block, is not.
TEST(ThumbShape, FindsABranchToItself)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> code;
        bool to_self;
    };
    for (const Case& c : {Case{"b_narrow", {0xFE, 0xE7}, true},
                          Case{"b_wide", {0xFF, 0xF7, 0xFE, 0xBF}, true},
                          Case{"b_back_one", {0xFD, 0xE7}, false},
                          Case{"b_wide_ahead", {0xFF, 0xF7, 0xFF, 0xBF}, false},
                          Case{"adds_then_b_self", {0x01, 0x30, 0xFE, 0xE7}, false},
                          Case{"bx_lr", {0x70, 0x47}, false}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sim::emu::thumb_shape(c.code.data(), static_cast<uint32_t>(c.code.size())).branch_to_self,
                  c.to_self);
    }
}

// Code that may change what a loop keeps outside the core registers: the
// idle check then compares the masks and the FPU's registers too.
TEST(ThumbShape, FindsFpuAndMaskInstructions)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> code;
        bool floating_point;
        bool masks;
    };
    for (const Case& c : {Case{"vadd_f32", {0x38, 0xEE, 0x09, 0x8A}, true, false},
                          Case{"vmrs_apsr", {0xF1, 0xEE, 0x10, 0xFA}, true, false},
                          Case{"vldr", {0x93, 0xED, 0x00, 0x9A}, true, false},
                          Case{"cpsie_i", {0x62, 0xB6}, false, true},
                          Case{"cpsid_i", {0x72, 0xB6}, false, true},
                          Case{"msr_basepri", {0x80, 0xF3, 0x11, 0x88}, false, true},
                          Case{"mrs_primask", {0xEF, 0xF3, 0x10, 0x82}, false, false},
                          Case{"adds_ldr", {0x01, 0x30, 0x08, 0x68}, false, false}}) {
        SCOPED_TRACE(c.name);
        const sim::emu::CodeShape s = sim::emu::thumb_shape(c.code.data(), static_cast<uint32_t>(c.code.size()));
        EXPECT_EQ(s.floating_point, c.floating_point);
        EXPECT_EQ(s.masks, c.masks);
    }
}

TEST(ThumbShape, CountsInstructionsOfBothWidths)
{
    // push {r4, lr}; ldr.w r0, [r1, #4]; adds r0, #1; str r0, [r1]; pop {r4, pc}
    const uint8_t code[] = {0x10, 0xB5, 0xD1, 0xF8, 0x04, 0x00, 0x01, 0x30, 0x08, 0x60, 0x10, 0xBD};
    const sim::emu::CodeShape all = sim::emu::thumb_shape(code, sizeof code);
    EXPECT_EQ(all.instructions, 5u);
    EXPECT_TRUE(all.stores);  // the str through r1
    const sim::emu::CodeShape head = sim::emu::thumb_shape(code, 8);  // push, ldr.w, adds
    EXPECT_EQ(head.instructions, 3u);
    EXPECT_FALSE(head.stores);  // only the stack
}

// ---- The instructions the runner checks before they run --------------------------------------

struct Checked {
    const char* name;
    uint16_t hw1, hw2;
    sim::emu::Check::Kind kind;
    uint8_t rn, align;
};

void PrintTo(const Checked& c, std::ostream* os) { *os << c.name; }

class ThumbChecks : public ::testing::TestWithParam<Checked> {};

TEST_P(ThumbChecks, DecodesWhatCanFault)
{
    const Checked& c = GetParam();
    const sim::emu::Check got = sim::emu::thumb_check(c.hw1, c.hw2);
    EXPECT_EQ(got.kind, c.kind);
    if (c.kind != sim::emu::Check::None && c.kind != sim::emu::Check::Coprocessor) {
        EXPECT_EQ(got.rn, c.rn);
        EXPECT_EQ(got.align, c.align);
    }
}

using K = sim::emu::Check;
INSTANTIATE_TEST_SUITE_P(
    Encodings, ThumbChecks,
    ::testing::Values(Checked{"ldrd_r0", 0xE9D0, 0x0100, K::Aligned, 0, 4},        // ldrd r0, r1, [r0]
                      Checked{"strd_r3_offset", 0xE9C3, 0x0701, K::Aligned, 3, 4},  // strd r0, r7, [r3, #4]
                      Checked{"strd_sp", 0xE9CD, 0x4401, K::None, 0, 0},           // SP is always aligned
                      Checked{"ldm_narrow_r5", 0xCD0F, 0, K::Aligned, 5, 4},       // ldmia r5!, {r0-r3}
                      Checked{"stmdb_wide_lr", 0xE90E, 0x0007, K::Aligned, 14, 4},  // stmdb lr, {r0-r2}
                      Checked{"push_wide", 0xE92D, 0x41F0, K::None, 0, 0},
                      Checked{"ldrex", 0xE852, 0x3F00, K::Aligned, 2, 4},          // ldrex r3, [r2]
                      Checked{"ldr_narrow_imm", 0x6818, 0, K::Single, 3, 4},       // ldr r0, [r3]
                      Checked{"ldrh_narrow_imm", 0x8960, 0, K::Single, 4, 2},      // ldrh r0, [r4, #10]
                      Checked{"ldrb_narrow_imm", 0x781B, 0, K::None, 0, 0},
                      Checked{"ldr_sp_relative", 0x9B01, 0, K::None, 0, 0},
                      Checked{"ldr_wide_register", 0xF856, 0x6023, K::Single, 6, 4},  // ldr.w r6, [r6, r3, lsl #2]
                      Checked{"sdiv", 0xFB90, 0xF0F1, K::Divide, 1, 1},              // sdiv r0, r0, r1
                      Checked{"udiv", 0xFBB2, 0xF3F4, K::Divide, 4, 1},              // udiv r3, r2, r4
                      Checked{"vadd_f32", 0xEE30, 0x0A00, K::Coprocessor, 0, 0},
                      Checked{"vldr_d0", 0xED90, 0x0B00, K::Coprocessor, 0, 0},
                      Checked{"bl", 0xF7FF, 0xFFC7, K::None, 0, 0}),
    [](const ::testing::TestParamInfo<Checked>& info) { return std::string(info.param.name); });

TEST(ThumbChecks, FpuTransfersMustBeWordAligned)
{
    EXPECT_EQ(sim::emu::thumb_fpu_transfer(0xED90, 0x0B00).kind, K::Aligned);  // vldr d0, [r0]
    EXPECT_EQ(sim::emu::thumb_fpu_transfer(0xED90, 0x0B00).rn, 0);
    EXPECT_EQ(sim::emu::thumb_fpu_transfer(0xED2D, 0x8B02).kind, K::None);     // vpush: SP
    EXPECT_EQ(sim::emu::thumb_fpu_transfer(0xEC51, 0x0B10).kind, K::None);     // vmov r0, r1, d0
    EXPECT_EQ(sim::emu::thumb_fpu_transfer(0xEE30, 0x0A00).kind, K::None);     // vadd
}

}  // namespace
