// SAI1 block B fed by the processor and by a short DMA transfer, on a board
// that settles slots in runs (as it does by default) and on one that sends
// every slot at an event of its own (--one-item-per-event): the status the
// code reads at every step (FIFO level, request and underrun flags), the
// underrun interrupts and when they came, and the WAV file are the same,
// through underruns, the wait for slot 0 after one, a flush, a block
// stopped in the middle of a frame and started again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "clock_config.h"
#include "sai.h"
#include "scratch.h"
#include "sim/board.h"

namespace {

using sim::kUs;
using sim::Time;

std::vector<std::string>* g_trace = nullptr;
// Times are noted from the block's start: the set-up before it takes a few
// accesses less in a second run of the process (the SAI module counts the
// blocks it has set up).
Time g_t0 = 0;

}  // namespace

// The underrun interrupt: noted, then cleared.
extern "C" void SAI1_IRQHandler(void)
{
    const uint32_t sr = SAI1_Block_B->SR;
    char line[64];
    std::snprintf(line, sizeof line, "interrupt at %llu ps, SR 0x%08X",
                  static_cast<unsigned long long>(sim::Board::current().now() - g_t0), static_cast<unsigned>(sr));
    g_trace->push_back(line);
    SAI1_Block_B->CLRFR = SAI_xSR_OVRUDR;
}
extern "C" void DMA1_Stream0_IRQHandler(void) { HAL_DMA_IRQHandler(&hdma_sai1_b); }
extern "C" void SysTick_Handler(void) { HAL_IncTick(); }

namespace {

uint16_t g_samples[37];

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

struct Result {
    std::vector<std::string> trace;
    std::string wav;
};

Result run(bool one_item_per_event)
{
    Result result;
    g_trace = &result.trace;
    const std::string wav = test_scratch::path(one_item_per_event ? "sai_fifo_items.wav" : "sai_fifo_batches.wav");
    sim::Options opts;
    opts.set("wav", wav);
    if (one_item_per_event) {
        opts.set("one-item-per-event", "");
    }
    sim::Persistent persistent;
    auto board = std::make_unique<sim::Board>(opts, persistent);
    board->on_boot_end = [](sim::BootEnd) {};
    hsai_BlockB1 = {};
    hdma_sai1_b = {};
    uwTick = 0;
    HAL_Init();
    BoardClock_Config(kClockTreeSAI);
    __HAL_RCC_DMA1_CLK_ENABLE();
    HAL_NVIC_SetPriority(DMA1_Stream0_IRQn, 0, 0);
    HAL_NVIC_EnableIRQ(DMA1_Stream0_IRQn);
    __HAL_RCC_GPIOF_CLK_ENABLE();
    __HAL_RCC_SAI1_CLK_ENABLE();
    MX_SAI1_Init();
    HAL_NVIC_SetPriority(SAI1_IRQn, 1, 0);
    HAL_NVIC_EnableIRQ(SAI1_IRQn);

    SAI_Block_TypeDef* const b = SAI1_Block_B;
    uint16_t next = 100;
    auto look = [&](const char* what) {
        const uint32_t sr = b->SR;
        char line[96];
        std::snprintf(line, sizeof line, "%s: t=%llu SR 0x%08X", what,
                      static_cast<unsigned long long>(board->now() - g_t0), static_cast<unsigned>(sr));
        result.trace.push_back(line);
    };
    auto write = [&](int count) {
        for (int k = 0; k < count; ++k) {
            b->DR = next++;
        }
    };
    auto idle = [&](Time t) { board->cpu().idle_for(t); };

    g_t0 = board->now();
    write(5);
    b->CR1 = b->CR1 | SAI_xCR1_SAIEN;
    look("started with five");
    idle(23 * kUs);
    look("two slots out");
    idle(80 * kUs);
    look("run dry");
    b->CLRFR = SAI_xSR_OVRUDR;
    idle(15 * kUs);
    write(3);  // in the middle of a frame: they wait for slot 0
    idle(60 * kUs);  // nothing looks while they go and the FIFO runs dry
    look("three after slot 0");
    b->CLRFR = SAI_xSR_OVRUDR;
    b->IMR = SAI_xSR_OVRUDR;
    idle(15 * kUs);
    write(1);
    look("one while waiting for slot 0");
    idle(4 * kUs);
    write(8);
    look("filled");
    idle(130 * kUs);
    look("run dry again, with the interrupt");
    write(6);
    idle(27 * kUs);
    b->CR2 = b->CR2 | SAI_xCR2_FFLUSH;
    look("flushed");
    write(4);
    idle(25 * kUs);
    b->CR1 = b->CR1 & ~SAI_xCR1_SAIEN;  // stopped in the middle of a frame
    look("stopped");
    idle(50 * kUs);
    b->IMR = 0;
    b->CR1 = b->CR1 | SAI_xCR1_SAIEN;
    for (uint16_t& s : g_samples) {
        s = next++;
    }
    (void)HAL_SAI_Transmit_DMA(&hsai_BlockB1, reinterpret_cast<uint8_t*>(g_samples), std::size(g_samples));
    for (int k = 0; k < 12; ++k) {
        idle(37 * kUs + k * 3 * kUs);
        look("transfer");
    }
    board->set_end_time(board->now() + 13 * kUs);
    idle(1000 * kUs);
    result.wav = slurp(wav);
    g_trace = nullptr;
    return result;
}

TEST(SaiFifo, SendsWhatOneSlotPerEventSends)
{
    const Result batches = run(false);
    const Result items = run(true);
    ASSERT_EQ(batches.trace.size(), items.trace.size());
    for (size_t k = 0; k < batches.trace.size(); ++k) {
        EXPECT_EQ(batches.trace[k], items.trace[k]) << "step " << k;
    }
    EXPECT_TRUE(batches.wav == items.wav) << "WAV differs: " << batches.wav.size() << " and " << items.wav.size()
                                          << " bytes";
    // The run went where it was meant to: underruns interrupted, and the
    // written and transferred samples went out.
    EXPECT_NE(std::find_if(batches.trace.begin(), batches.trace.end(),
                           [](const std::string& s) { return s.rfind("interrupt", 0) == 0; }),
              batches.trace.end());
    EXPECT_GT(batches.wav.size(), 44u + 2u * (5 + 3 + 8 + 37));
}

}  // namespace
