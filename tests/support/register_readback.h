// Register values an image's set-up must leave, as a table read back right
// after the set-up calls: for settings the board runs the same with or
// without (pin speeds and pulls, interrupt priorities, preload bits, fields
// of a clock nothing uses), reading them back is the only way to see them.
// Include after the firmware's device headers.
//
// The same records are read back once more after the image's own main has
// run on a board of its own (main_leaves): the set-up calls in main's order,
// with whatever main does around them. An image whose modules keep state
// that a test cannot put back (a count of its own, lwIP) has both read in
// child processes (setup_leaves, main_leaves), in a program of its own.
#pragma once

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "sim/board.h"
#include "sim/idle_spin.h"
#include "sim/memory_port.h"

extern "C" void SystemInit(void);

namespace board_test {

struct RegCheck {
    std::string name;
    uint32_t value;     // as read back
    uint32_t mask;
    uint32_t expected;  // under the mask
};

inline void expect_registers(const std::vector<RegCheck>& checks)
{
    for (const RegCheck& c : checks) {
        EXPECT_EQ(c.value & c.mask, c.expected) << c.name << ": read 0x" << std::hex << c.value << ", mask 0x"
                                                << c.mask;
    }
}

inline void add(std::vector<RegCheck>& to, const std::vector<RegCheck>& more)
{
    to.insert(to.end(), more.begin(), more.end());
}

// How a pin is set up: the four fields of its port registers that hold it.
struct PinForm {
    uint32_t mode;   // 0 input, 1 output, 2 alternate function, 3 analog
    uint32_t otype;  // 0 push-pull, 1 open drain
    uint32_t speed;  // 0 low, 1 medium, 2 high, 3 very high
    uint32_t pull;   // 0 none, 1 up, 2 down
    uint32_t af;     // alternate function number
};

inline std::vector<RegCheck> pin_checks(const std::string& name, GPIO_TypeDef* port, uint32_t pin, const PinForm& f)
{
    const uint32_t two = 2U * pin, four = 4U * (pin % 8U);
    return {
        {name + " mode", port->MODER, 3U << two, f.mode << two},
        {name + " output type", port->OTYPER, 1U << pin, f.otype << pin},
        {name + " speed", port->OSPEEDR, 3U << two, f.speed << two},
        {name + " pull", port->PUPDR, 3U << two, f.pull << two},
        {name + " alternate function", port->AFR[pin / 8U], 0xFU << four, f.af << four},
    };
}

// A device interrupt's priority byte (4 implemented bits) and its enable.
inline std::vector<RegCheck> irq_checks(const std::string& name, int irq, uint32_t preempt, bool enabled)
{
    const uint32_t bit = 1U << (irq % 32);
    return {
        {name + " priority", NVIC->IP[irq], 0xFFU, preempt << 4},
        {name + " enabled", NVIC->ISER[irq / 32], bit, enabled ? bit : 0U},
    };
}

// What every image's bring-up and console leave: the board clock tree with
// the image's PLL1 Q divider, two flash wait states at scale 1, four
// preemption bits with the tick at priority 0, and the console on PA9/PA10
// (alternate function 7, the output speed of the image's form) at 115200
// baud 8N1 with neither FIFO nor flow control.
inline std::vector<RegCheck> board_checks(uint32_t pll1_q, uint32_t console_speed)
{
    const PinForm console = {2U, 0U, console_speed, 0U, 7U};
    std::vector<RegCheck> checks = {
        {"PWR CR3 supply update enable", PWR->CR3, 1U << 2, 0U},
        {"PWR D3CR voltage scale 1", PWR->D3CR, PWR_D3CR_VOS, 3U << PWR_D3CR_VOS_Pos},
        {"FLASH ACR two wait states", FLASH->ACR, FLASH_ACR_LATENCY, 2U},
        {"RCC PLLCKSELR HSE, M1 4", RCC->PLLCKSELR, RCC_PLLCKSELR_PLLSRC | RCC_PLLCKSELR_DIVM1,
         2U | (4U << RCC_PLLCKSELR_DIVM1_Pos)},
        {"RCC PLL1DIVR N 400, P 2, Q, R 2", RCC->PLL1DIVR, 0x7F7FFFFFU,
         (399U << RCC_PLLDIVR_N_Pos) | (1U << RCC_PLLDIVR_P_Pos) | ((pll1_q - 1U) << RCC_PLLDIVR_Q_Pos) |
             (1U << RCC_PLLDIVR_R_Pos)},
        {"RCC PLLCFGR PLL1 2-4 MHz input, wide VCO, P Q R on", RCC->PLLCFGR,
         RCC_PLLCFGR_PLL1RGE | RCC_PLLCFGR_PLL1VCOSEL | (7U << 16), (1U << 2) | (7U << 16)},
        {"RCC PLL1FRACR", RCC->PLL1FRACR, 0xFFFFFFFFU, 0U},
        {"RCC D1CFGR core /1, AHB /2, APB3 /2", RCC->D1CFGR, 0xF7FU, 8U | (4U << RCC_D1CFGR_D1PPRE_Pos)},
        {"RCC D2CFGR APB1 /2, APB2 /2", RCC->D2CFGR, RCC_D2CFGR_D2PPRE1 | RCC_D2CFGR_D2PPRE2,
         (4U << RCC_D2CFGR_D2PPRE1_Pos) | (4U << RCC_D2CFGR_D2PPRE2_Pos)},
        {"RCC D3CFGR APB4 /2", RCC->D3CFGR, RCC_D3CFGR_D3PPRE, 4U << RCC_D3CFGR_D3PPRE_Pos},
        {"RCC CFGR system clock PLL1", RCC->CFGR, RCC_CFGR_SW | RCC_CFGR_SWS, 3U | (3U << RCC_CFGR_SWS_Pos)},
        {"RCC D2CCIP2R USART1 from APB2", RCC->D2CCIP2R, 7U << 3, 0U},
        {"SCB AIRCR four preemption bits", SCB->AIRCR, SCB_AIRCR_PRIGROUP_Msk, 3U << SCB_AIRCR_PRIGROUP_Pos},
        {"SysTick priority", SCB->SHPR[11], 0xFFU, 0U},
        {"USART1 BRR 115200 from 100 MHz", USART1->BRR, 0xFFFFU, 868U},
        {"USART1 CR1 enabled, TX RX, 8N1, x16, no FIFO", USART1->CR1, 0xFFFFFFFFU, 0xDU},
        {"USART1 CR2 one stop bit", USART1->CR2, 3U << 12, 0U},
        {"USART1 CR3 no flow control, 3-sample", USART1->CR3, (3U << 8) | (1U << 11), 0U},
        {"USART1 PRESC /1", USART1->PRESC, 0xFU, 0U},
    };
    add(checks, pin_checks("PA9 console TX", GPIOA, 9, console));
    add(checks, pin_checks("PA10 console RX", GPIOA, 10, console));
    return checks;
}

// The interrupt grouping every image keeps from HAL_Init: four preemption
// bits, no sub-priority, and the tick at priority 0.
inline std::vector<RegCheck> grouping_checks()
{
    return {
        {"SCB AIRCR four preemption bits", SCB->AIRCR, SCB_AIRCR_PRIGROUP_Msk, 3U << SCB_AIRCR_PRIGROUP_Pos},
        {"SysTick priority", SCB->SHPR[11], 0xFFU, 0U},
    };
}

// The device interrupts enabled in the interrupt controller: these, and no
// other (150 of them, in five enable words).
inline std::vector<RegCheck> only_enabled(const std::string& names, std::initializer_list<int> irqs)
{
    uint32_t words[5] = {};
    for (int irq : irqs) {
        words[irq / 32] |= 1U << (irq % 32);
    }
    std::vector<RegCheck> checks;
    for (unsigned w = 0; w < 5; ++w) {
        checks.push_back({"NVIC ISER" + std::to_string(w) + " only " + names, NVIC->ISER[w], 0xFFFFFFFFU, words[w]});
    }
    return checks;
}

// That the console shows `text`: a run of main that got as far as it should.
inline RegCheck console_shows(const std::string& console, const std::string& text)
{
    return {"console shows \"" + text + "\"", console.find(text) != std::string::npos ? 1U : 0U, 1U, 1U};
}

// The lines of `checks` that do not hold, and the board's warnings if any.
inline std::string mismatches(sim::Board& board, const std::vector<RegCheck>& checks)
{
    std::string report;
    for (const RegCheck& c : checks) {
        if ((c.value & c.mask) != c.expected) {
            char line[256];
            std::snprintf(line, sizeof line, "%s: read 0x%x, mask 0x%x, expected 0x%x\n", c.name.c_str(), c.value,
                          c.mask, c.expected);
            report += line;
        }
    }
    if (board.persistent().warnings != 0) {
        report += "the board warned " + std::to_string(board.persistent().warnings) + " times\n";
    }
    return report;
}

using Send = std::function<void(const std::string&)>;

// Runs `body` in a child process and gives back what it sends. The firmware's
// globals (handles, counters of its own modules, lwIP's state) live on in a
// test process from one case to the next; in the child they are as this
// process has them, and whatever the body changes dies with the child. A
// body that never returns ends the child itself with _exit.
inline std::string in_child(const std::function<void(const Send&)>& body)
{
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) {
        return "no pipe";
    }
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) {
        return "no child process";
    }
    if (child == 0) {
        close(pipe_fds[0]);
        const int out = pipe_fds[1];
        body([out](const std::string& text) {
            size_t done = 0;
            while (done < text.size()) {
                const ssize_t n = write(out, text.data() + done, text.size() - done);
                if (n <= 0) {
                    break;
                }
                done += static_cast<size_t>(n);
            }
        });
        _exit(0);
    }
    close(pipe_fds[1]);
    std::string report;
    char buffer[512];
    for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) {
        report.append(buffer, static_cast<size_t>(n));
    }
    close(pipe_fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        report += "the child process ended abnormally (status " + std::to_string(status) + ")\n";
    }
    return report;
}

// Runs an image's set-up calls on `board` in a child process, then reads
// `table` back there; gives one line for each record that does not hold.
// A test process whose parent never runs the firmware finds it as after a
// reset in every case, whatever ran before.
inline std::string setup_leaves(sim::Board& board, const std::function<void()>& setup,
                                const std::function<std::vector<RegCheck>()>& table)
{
    return in_child([&](const Send& send) {
        setup();
        send(mismatches(board, table()));
    });
}

// Runs the image's own main from its reset path on `board` (fresh: nothing
// set up yet) for `run` of virtual time, then reads `table` back; gives one
// line for each record that does not hold, or why the run went wrong. main
// never returns, so it runs in a child process whose boot ends after `run`;
// there it runs on a stack below 4 GB, as on the board, since main may hand
// a DMA a buffer on its stack.
inline std::string main_leaves(sim::Board& board, int (*image_main)(), sim::Time run,
                               const std::function<std::vector<RegCheck>()>& table)
{
    return in_child([&](const Send& send) {
        board.set_end_time(board.now() + run);
        board.on_boot_end = [&](sim::BootEnd how) {
            // The reads below cost virtual time too: no end to meet again.
            board.set_end_time(sim::kNever);
            send((how == sim::BootEnd::TimeUp ? "" : "the boot ended before its time\n") + mismatches(board, table()));
            _exit(0);
        };
        constexpr size_t kStackSize = 16U << 20;
        void* stack = nullptr;
        for (uintptr_t hint = 0x70000000; hint >= 0x10000000 && stack == nullptr; hint -= 0x08000000) {
            void* p = mmap(reinterpret_cast<void*>(hint), kStackSize, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE | MAP_STACK, -1, 0);
            if (p != MAP_FAILED && sim::memory_address(static_cast<char*>(p) + kStackSize - 1) != 0) {
                stack = p;
            } else if (p != MAP_FAILED) {
                munmap(p, kStackSize);
            }
        }
        if (stack == nullptr) {
            send("no stack below 4 GB\n");
            _exit(1);
        }
        sim::memory_add(stack, kStackSize, true);
        struct Boot {
            int (*image_main)();
        } boot{image_main};
        pthread_attr_t attr;
        pthread_t thread;
        pthread_attr_init(&attr);
        pthread_attr_setstack(&attr, stack, kStackSize);
        const int started = pthread_create(
            &thread, &attr,
            [](void* arg) -> void* {
                sim::watch_idle_loops();
                SystemInit();
                static_cast<Boot*>(arg)->image_main();
                return nullptr;
            },
            &boot);
        if (started == 0) {
            pthread_join(thread, nullptr);
        }
        send(started == 0 ? "main returned\n" : "main did not start\n");
        _exit(1);
    });
}

// The GPIO port clocks an image switches on, ports by letter, and no other.
inline RegCheck port_clocks(const std::string& ports)
{
    uint32_t bits = 0;
    for (char p : ports) {
        bits |= 1U << (p - 'A');
    }
    return {"RCC AHB4ENR ports " + ports, RCC->AHB4ENR, 0x7FFU, bits};
}

}  // namespace board_test
