// DMA1 stream 0 moving items in batches, against the same stream moving
// each item at an event of its own (--one-item-per-event): for streams into
// and out of memory, circular and normal, direct and through the FIFO
// (packing half-words into words, draining at a threshold, flushed when
// stopped), longer than one block of the model, stopped and restarted,
// losing their source, and running into memory that is not there, what the
// code sees at every step (NDTR, the flags, the buffer, the items handed
// over, the callbacks and when they came) is the same; in memory every item
// due is in place whenever code runs on, and a bus error comes at the very
// item that meets it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "ticking_source.h"
#include "memory_edge.h"
#include "sim/board.h"
#include "sim/dma.h"
#include "stm32h7xx_hal.h"


namespace {
DMA_HandleTypeDef g_dma;
}  // namespace

extern "C" void DMA1_Stream0_IRQHandler(void) { HAL_DMA_IRQHandler(&g_dma); }
extern "C" void SysTick_Handler(void) { HAL_IncTick(); }

namespace {

using board_test::TickingSource;
using sim::kUs;
using sim::Time;

// Data that tells the requests apart.
uint32_t distinct_data(uint64_t n) { return static_cast<uint32_t>((n * 7 + 1) & 0xFFFF); }

std::vector<std::string>* g_trace = nullptr;

void note(const char* what)
{
    char line[64];
    std::snprintf(line, sizeof line, "%s at %llu ps", what,
                  static_cast<unsigned long long>(sim::Board::current().now()));
    g_trace->push_back(line);
}
void on_half(DMA_HandleTypeDef*) { note("half"); }
void on_full(DMA_HandleTypeDef*) { note("full"); }
void on_error(DMA_HandleTypeDef*) { note("error"); }

uint32_t address_of(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

// Memory the stream is handed: a DMA address is 32 bits wide, so it lies in
// the program's own data, which the build keeps below 4 GB.
uint16_t g_area[3000];

struct StreamCase {
    const char* name;
    uint32_t mode;
    uint32_t direction;
    uint32_t length;
    uint32_t address;  // 0: g_area
    // Peripheral items are half-words; memory items and the FIFO as here.
    uint32_t memory_size = DMA_MDATAALIGN_HALFWORD;
    uint32_t fifo = DMA_FIFOMODE_DISABLE;
    uint32_t threshold = DMA_FIFO_THRESHOLD_FULL;
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

// One board, its stream 0 set up as the case says, served by a handler
// that notes its callbacks.
class StreamRun {
public:
    StreamRun(const StreamCase& c, bool one_item_per_event, std::vector<std::string>& trace) : case_(c)
    {
        if (one_item_per_event) {
            opts_.set("one-item-per-event", "");
        }
        board_ = std::make_unique<sim::Board>(opts_, persistent_);
        board_->on_boot_end = [](sim::BootEnd) {};
        g_trace = &trace;
        uwTick = 0;
        HAL_Init();
        __HAL_RCC_DMA1_CLK_ENABLE();
        HAL_NVIC_SetPriority(DMA1_Stream0_IRQn, 0, 0);
        HAL_NVIC_EnableIRQ(DMA1_Stream0_IRQn);
        std::fill(std::begin(g_area), std::end(g_area), 0xFFFF);
    }
    ~StreamRun()
    {
        dma().request_line(DMA_REQUEST_ADC1, nullptr);
        CLEAR_BIT(DMA1_Stream0->CR, DMA_SxCR_EN);
        g_trace = nullptr;
    }

    // A new source on the stream's request line, raising requests from now.
    TickingSource& attach(Time period)
    {
        dma().request_line(DMA_REQUEST_ADC1, nullptr);
        source_ = std::make_unique<TickingSource>(now(), period, distinct_data);
        dma().request_line(DMA_REQUEST_ADC1, source_.get());
        return *source_;
    }
    void detach() { dma().request_line(DMA_REQUEST_ADC1, nullptr); }

    sim::Dma1& dma() { return *board_->model<sim::Dma1>("DMA1"); }
    Time now() const { return board_->now(); }
    void idle(Time t) { board_->cpu().idle_for(t); }

    void start(uint32_t length)
    {
        g_dma = {};
        g_dma.Instance = DMA1_Stream0;
        g_dma.Init.Request = DMA_REQUEST_ADC1;
        g_dma.Init.Direction = case_.direction;
        g_dma.Init.MemInc = DMA_MINC_ENABLE;
        g_dma.Init.PeriphDataAlignment = DMA_PDATAALIGN_HALFWORD;
        g_dma.Init.MemDataAlignment = case_.memory_size;
        g_dma.Init.FIFOMode = case_.fifo;
        g_dma.Init.FIFOThreshold = case_.threshold;
        g_dma.Init.Mode = case_.mode;
        ASSERT_EQ(HAL_DMA_Init(&g_dma), HAL_OK);
        g_dma.XferHalfCpltCallback = on_half;
        g_dma.XferCpltCallback = on_full;
        g_dma.XferErrorCallback = on_error;
        const uint32_t memory = case_.address != 0 ? case_.address : address_of(g_area);
        const bool to_memory = case_.direction == DMA_PERIPH_TO_MEMORY;
        ASSERT_EQ(HAL_DMA_Start_IT(&g_dma, to_memory ? 0 : memory, to_memory ? memory : 0, length), HAL_OK);
    }

    // What code sees now: the buffer, before any look at the stream's
    // registers, then NDTR and the stream's flags.
    std::string look(const char* after)
    {
        std::string s = std::string(after) + ": t=" + std::to_string(now()) + " buffer=";
        for (uint32_t k = 0; k < std::min<uint32_t>(case_.length, std::size(g_area)); k += 1 + k / 16) {
            s += std::to_string(g_area[k]) + ",";
        }
        s += " ndtr=" + std::to_string(DMA1_Stream0->NDTR) + " flags=" + std::to_string(DMA1->LISR & 0x3DU);
        return s;
    }

private:
    StreamCase case_;
    sim::Options opts_;
    sim::Persistent persistent_;
    std::unique_ptr<sim::Board> board_;
    std::unique_ptr<TickingSource> source_;
};

// The same steps on a board of either kind; every observation goes into
// the trace.
std::vector<std::string> run_steps(const StreamCase& c, bool one_item_per_event)
{
    std::vector<std::string> trace;
    StreamRun run(c, one_item_per_event, trace);
    run.start(c.length);
    TickingSource* source = &run.attach(1 * kUs);
    // Looks at odd moments, between items and across flags and passes; the
    // core runs code after each wait and after each look.
    const Time waits[] = {370 * sim::kNs, 1900 * sim::kNs, 3300 * sim::kNs, 13 * kUs, 777 * kUs};
    for (int k = 0; k < 30; ++k) {
        run.idle(waits[k % 5]);
        switch (k % 3) {
        case 0: trace.push_back(run.look("idle")); break;
        case 1: (void)HAL_GetTick(); trace.push_back(run.look("tick poll")); break;
        default: trace.push_back("ndtr " + std::to_string(DMA1_Stream0->NDTR)); break;
        }
        if (k == 12) {
            // The source goes away mid-pass and a new one takes over.
            for (const auto& [n, value] : source->written) {
                trace.push_back("handed over " + std::to_string(n) + ": " + std::to_string(value));
            }
            run.detach();
            trace.push_back(run.look("source gone"));
            run.idle(5 * kUs);
            source = &run.attach(3 * kUs);
        }
        if (k == 20) {
            // Stopped and started again, shorter.
            run.start(c.length / 2 + 1);
            trace.push_back(run.look("restart"));
        }
    }
    for (const auto& [n, value] : source->written) {
        trace.push_back("handed over " + std::to_string(n) + ": " + std::to_string(value));
    }
    return trace;
}

class Batches : public ::testing::TestWithParam<StreamCase> {};

TEST_P(Batches, ShowTheCodeWhatOneItemPerEventShowsIt)
{
    const auto batches = run_steps(GetParam(), false);
    const auto items = run_steps(GetParam(), true);
    ASSERT_EQ(batches.size(), items.size());
    for (size_t k = 0; k < batches.size(); ++k) {
        EXPECT_EQ(batches[k], items[k]) << "step " << k;
    }
    // The runs did move items and call back.
    EXPECT_NE(std::find_if(batches.begin(), batches.end(),
                           [](const std::string& s) {
                               return s.rfind("half", 0) == 0 || s.rfind("full", 0) == 0 || s.rfind("error", 0) == 0;
                           }),
              batches.end());
}

INSTANTIATE_TEST_SUITE_P(
    Streams, Batches,
    ::testing::Values(StreamCase{"CircularIntoMemory", DMA_CIRCULAR, DMA_PERIPH_TO_MEMORY, 10, 0},
                      StreamCase{"NormalIntoMemoryOddLength", DMA_NORMAL, DMA_PERIPH_TO_MEMORY, 7, 0},
                      StreamCase{"CircularFromMemory", DMA_CIRCULAR, DMA_MEMORY_TO_PERIPH, 6, 0},
                      StreamCase{"NormalFromMemory", DMA_NORMAL, DMA_MEMORY_TO_PERIPH, 9, 0},
                      // 6000 bytes a pass: more than one block of the model.
                      StreamCase{"CircularLongerThanABlock", DMA_CIRCULAR, DMA_PERIPH_TO_MEMORY, 3000, 0},
                      StreamCase{"IntoMemoryThatEnds", DMA_NORMAL, DMA_PERIPH_TO_MEMORY, 4,
                                 (board_test::MemoryEdge::get().end() & ~1U) - 2 * 2},
                      StreamCase{"IntoProgramCode", DMA_CIRCULAR, DMA_PERIPH_TO_MEMORY, 4,
                                 address_of(reinterpret_cast<const void*>(&HAL_DMA_Start_IT))},
                      StreamCase{"FromNothing", DMA_NORMAL, DMA_MEMORY_TO_PERIPH, 4, 0xDEAD0000U},
                      StreamCase{"FifoPacksIntoWordsCircular", DMA_CIRCULAR, DMA_PERIPH_TO_MEMORY, 10, 0,
                                 DMA_MDATAALIGN_WORD, DMA_FIFOMODE_ENABLE, DMA_FIFO_THRESHOLD_1QUARTERFULL},
                      StreamCase{"FifoDrainsWhenFullNormalOddLength", DMA_NORMAL, DMA_PERIPH_TO_MEMORY, 7, 0,
                                 DMA_MDATAALIGN_HALFWORD, DMA_FIFOMODE_ENABLE, DMA_FIFO_THRESHOLD_FULL},
                      StreamCase{"FifoLongerThanABlock", DMA_CIRCULAR, DMA_PERIPH_TO_MEMORY, 3000, 0,
                                 DMA_MDATAALIGN_WORD, DMA_FIFOMODE_ENABLE, DMA_FIFO_THRESHOLD_FULL},
                      // One word fits before the memory ends; the
                      // FIFO meets the end as it drains its second.
                      StreamCase{"FifoPacksIntoMemoryThatEnds", DMA_NORMAL, DMA_PERIPH_TO_MEMORY, 8,
                                 (board_test::MemoryEdge::get().end() & ~3U) - 4, DMA_MDATAALIGN_WORD, DMA_FIFOMODE_ENABLE,
                                 DMA_FIFO_THRESHOLD_HALFFULL},
                      StreamCase{"FifoUnpacksWordsCircular", DMA_CIRCULAR, DMA_MEMORY_TO_PERIPH, 6, 0,
                                 DMA_MDATAALIGN_WORD, DMA_FIFOMODE_ENABLE, DMA_FIFO_THRESHOLD_FULL}),
    [](const ::testing::TestParamInfo<StreamCase>& info) { return info.param.name; });

// Code runs on after every access and wait; by then every item due is in
// memory, whether the stream moves items in batches or one at a time.
class ItemsInPlace : public ::testing::TestWithParam<bool> {};

TEST_P(ItemsInPlace, WheneverCodeRunsOn)
{
    const StreamCase c{"", DMA_CIRCULAR, DMA_PERIPH_TO_MEMORY, 64, 0};
    std::vector<std::string> trace;
    StreamRun run(c, GetParam(), trace);
    run.start(c.length);
    TickingSource& source = run.attach(1 * kUs);
    run.idle(1500 * sim::kNs);
    for (int k = 0; k < 400; ++k) {
        if (k % 50 == 49) {
            run.idle(37 * kUs);  // across flags, with interrupts served
        }
        (void)HAL_GetTick();  // a wait's poll: a step of the core, no register
        const uint64_t due = source.requests_until(run.now());
        ASSERT_GT(due, 0u) << "step " << k;
        // The newest item due, and the one before it, are in their places.
        for (uint64_t n = due > 1 ? due - 2 : 0; n < due; ++n) {
            ASSERT_EQ(g_area[n % c.length], source.request_data(n)) << "item " << n << " at step " << k;
        }
        if (due < c.length) {
            ASSERT_EQ(g_area[due], 0xFFFF) << "item " << due << " is not due yet, at step " << k;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Either, ItemsInPlace, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "OneItemPerEvent" : "Batches";
                         });

// Memory that is not there stops the stream when its item is due, not at
// the next flag: two items fit before the memory ends, and the
// third, due 30 us after the start, meets the bus error, 10 us before the
// transfer would have ended.
class BusError : public ::testing::TestWithParam<bool> {};

TEST_P(BusError, ComesWithTheItemThatMeetsIt)
{
    const StreamCase c{"", DMA_NORMAL, DMA_PERIPH_TO_MEMORY, 4, (board_test::MemoryEdge::get().end() & ~1U) - 2 * 2};
    std::vector<std::string> trace;
    StreamRun run(c, GetParam(), trace);
    run.start(c.length);
    const Time start = run.now();
    run.attach(10 * kUs);
    run.idle(100 * kUs);
    std::vector<std::string> errors;
    std::copy_if(trace.begin(), trace.end(), std::back_inserter(errors),
                 [](const std::string& s) { return s.rfind("error", 0) == 0; });
    ASSERT_EQ(errors.size(), 1u);
    unsigned long long at = 0;
    ASSERT_EQ(std::sscanf(errors[0].c_str(), "error at %llu ps", &at), 1);
    // The handler reads the flags and stops the stream before it calls
    // back: a dozen accesses of 125 ns after the item.
    EXPECT_GE(at, start + 30 * kUs);
    EXPECT_LT(at, start + 32 * kUs);
    EXPECT_EQ(DMA1_Stream0->NDTR, 2U);
}

INSTANTIATE_TEST_SUITE_P(Either, BusError, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "OneItemPerEvent" : "Batches";
                         });

}  // namespace
