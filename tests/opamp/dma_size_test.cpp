// DMA1 stream 0's data sizes as the chip has them, set at register level:
// in direct mode a memory item is a peripheral item whatever MSIZE says;
// with the FIFO, peripheral items are packed into memory items of MSIZE (or
// unpacked from them), towards memory the FIFO drains at its threshold and
// at the end of the transfer, and a memory burst that does not fill the
// threshold exactly is a FIFO error that keeps the stream off. A stream
// without MINC shows the packing best: every memory item lands on the one
// address. Each case runs moving items in batches and moving each item at an
// event of its own, with the same result.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ticking_source.h"
#include "memory_edge.h"
#include "sim/board.h"
#include "sim/dma.h"
#include "sim/memory_port.h"
#include "stm32h7xx_hal.h"


namespace {

using sim::kUs;
using sim::Time;

constexpr uint32_t kMburstPos = 23;  // MBURST, bits 24:23: single, INCR4, INCR8, INCR16
constexpr uint32_t kPsizePos = 11, kMsizePos = 13;
constexpr Time kPeriod = 1 * kUs;

// Towards memory the peripheral offers item n as the bytes C0+n, D0+n,
// E0+n, F0+n (as many as the item has).
uint32_t item_bytes(uint64_t n) { return 0xF0E0D0C0U + 0x01010101U * static_cast<uint32_t>(n); }

// Memory the stream is handed: a DMA address is 32 bits wide, so it lies in
// the program's own data, which the build keeps below 4 GB.
alignas(16) uint8_t g_area[64];

uint32_t address_of(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

uint32_t size_code(uint32_t bytes) { return bytes == 4 ? 2U : bytes == 2 ? 1U : bytes == 1 ? 0U : 3U; }

uint32_t burst_code(uint32_t beats) { return beats == 16 ? 3U : beats == 8 ? 2U : beats == 4 ? 1U : 0U; }

struct SizeCase {
    const char* name;
    uint32_t direction = DMA_PERIPH_TO_MEMORY;
    uint32_t psize = 2, msize = 2;  // bytes; 3 stands for the reserved size
    bool fifo = false;
    uint32_t threshold = DMA_FIFO_THRESHOLD_FULL;
    uint32_t mburst = 1;  // beats
    bool minc = true;
    uint32_t items = 4;
    // What the chip does with it.
    bool runs = true;      // EN reads 1 once enabled
    bool fifo_error = false;
    bool warns = false;    // the board reports the setting
    uint32_t msize_read = 2, mburst_read = 1;  // CR read back once enabled
    bool direct_read = true;                   // FCR DMDIS reads 0
    // Towards memory, the bytes at the start of memory at the end (0xFF:
    // untouched), and after k items the first n of them: {k, n}. From
    // memory, what memory holds and the items the peripheral is handed.
    std::vector<uint8_t> memory = {};
    std::vector<std::pair<uint32_t, uint32_t>> in_memory_after = {};
    std::vector<uint32_t> handed = {};
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

// One board with DMA1 stream 0 routed to the peripheral's request line.
class StreamRun {
public:
    explicit StreamRun(bool one_item_per_event)
    {
        if (one_item_per_event) {
            opts_.set("one-item-per-event", "");
        }
        board_ = std::make_unique<sim::Board>(opts_, persistent_);
        board_->on_boot_end = [](sim::BootEnd) {};
        __HAL_RCC_DMA1_CLK_ENABLE();
    }
    ~StreamRun()
    {
        dma().request_line(DMA_REQUEST_ADC1, nullptr);
        CLEAR_BIT(DMA1_Stream0->CR, DMA_SxCR_EN);
    }

    void run(const SizeCase& c)
    {
        std::fill(std::begin(g_area), std::end(g_area), 0xFF);
        if (c.direction == DMA_MEMORY_TO_PERIPH) {
            std::copy(c.memory.begin(), c.memory.end(), g_area);
        }
        DMA1_Stream0->CR = 0;
        DMA1_Stream0->NDTR = c.items;
        DMA1_Stream0->PAR = 0;
        DMA1_Stream0->M0AR = address_of(g_area);
        DMA1_Stream0->FCR = c.fifo ? DMA_SxFCR_DMDIS | c.threshold : 0U;
        DMAMUX1_Channel0->CCR = DMA_REQUEST_ADC1;
        DMA1->LIFCR = 0x3DU;
        const uint32_t warnings = persistent_.warnings;
        DMA1_Stream0->CR = c.direction | (c.minc ? DMA_SxCR_MINC : 0U) | (size_code(c.psize) << kPsizePos) |
                           (size_code(c.msize) << kMsizePos) | (burst_code(c.mburst) << kMburstPos) | DMA_SxCR_EN;

        const uint32_t cr = DMA1_Stream0->CR;
        EXPECT_EQ((cr & DMA_SxCR_EN) != 0U, c.runs) << "EN";
        EXPECT_EQ((DMA1->LISR & DMA_FLAG_FEIF0_4) != 0U, c.fifo_error) << "FEIF";
        EXPECT_EQ(persistent_.warnings > warnings, c.warns) << "board warning";
        if (c.runs) {
            EXPECT_EQ(1U << ((cr & DMA_SxCR_MSIZE) >> kMsizePos), c.msize_read) << "MSIZE";
            const uint32_t beats[4] = {1, 4, 8, 16};
            EXPECT_EQ(beats[(cr & DMA_SxCR_MBURST) >> kMburstPos], c.mburst_read) << "MBURST";
            EXPECT_EQ((DMA1_Stream0->FCR & DMA_SxFCR_DMDIS) == 0U, c.direct_read) << "DMDIS";
        }

        board_test::TickingSource peripheral(board_->now(), kPeriod, item_bytes);
        dma().request_line(DMA_REQUEST_ADC1, &peripheral);
        const Time start = board_->now();
        const bool to_memory = c.direction == DMA_PERIPH_TO_MEMORY;
        for (const auto& [items, bytes] : c.in_memory_after) {
            board_->cpu().idle_for(start + items * kPeriod + kPeriod / 2 - board_->now());
            EXPECT_EQ(DMA1_Stream0->NDTR, c.items - items) << "after " << items << " items";
            EXPECT_EQ(std::vector<uint8_t>(g_area, g_area + c.memory.size()), expected_memory(c, bytes))
                << "after " << items << " items";
        }
        board_->cpu().idle_for(start + (c.items + 2) * kPeriod - board_->now());
        if (c.runs && !c.memory.empty()) {
            EXPECT_EQ(DMA1_Stream0->NDTR, 0U) << "the transfer ends";
            EXPECT_EQ(DMA1_Stream0->CR & DMA_SxCR_EN, 0U) << "and the stream with it";
        }
        if (to_memory) {
            EXPECT_EQ(std::vector<uint8_t>(g_area, g_area + c.memory.size()), c.memory);
        } else {
            EXPECT_EQ(peripheral.items(), c.handed);
        }
        dma().request_line(DMA_REQUEST_ADC1, nullptr);
    }

private:
    sim::Dma1& dma() { return *board_->model<sim::Dma1>("DMA1"); }
    static std::vector<uint8_t> expected_memory(const SizeCase& c, uint32_t bytes)
    {
        std::vector<uint8_t> m = c.memory;
        std::fill(m.begin() + bytes, m.end(), 0xFF);
        return m;
    }

    sim::Options opts_;
    sim::Persistent persistent_;
    std::unique_ptr<sim::Board> board_;
};

class DataSizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(DataSizes, FollowTheChip)
{
    for (const bool one_item_per_event : {false, true}) {
        SCOPED_TRACE(one_item_per_event ? "one item per event" : "in batches");
        StreamRun(one_item_per_event).run(GetParam());
    }
}

const uint32_t kToPeriph = DMA_MEMORY_TO_PERIPH;
const std::vector<uint8_t> kFourHalfWords = {0x11, 0x11, 0x22, 0x22, 0x33, 0x33, 0x44, 0x44};

INSTANTIATE_TEST_SUITE_P(
    Streams, DataSizes,
    ::testing::Values(
        // Direct mode: every item goes to memory as it comes, in PSIZE.
        SizeCase{.name = "DirectHalfWords",
                 .memory = {0xC0, 0xD0, 0xC1, 0xD1, 0xC2, 0xD2, 0xC3, 0xD3},
                 .in_memory_after = {{1, 2}, {2, 4}, {4, 8}}},
        SizeCase{.name = "DirectWords", .psize = 4, .msize = 4, .items = 2, .msize_read = 4,
                 .memory = {0xC0, 0xD0, 0xE0, 0xF0, 0xC1, 0xD1, 0xE1, 0xF1},
                 .in_memory_after = {{1, 4}, {2, 8}}},
        SizeCase{.name = "DirectModeWritesHalfWordsWhateverMsizeSays", .msize = 4, .warns = true,
                 .memory = {0xC0, 0xD0, 0xC1, 0xD1, 0xC2, 0xD2, 0xC3, 0xD3},
                 .in_memory_after = {{1, 2}, {3, 6}}},
        SizeCase{.name = "DirectBytesAtOneAddress", .psize = 1, .msize = 1, .minc = false, .msize_read = 1,
                 .memory = {0xC3, 0xFF, 0xFF, 0xFF}},
        SizeCase{.name = "DirectModeDropsBursts", .mburst = 4, .warns = true,
                 .memory = {0xC0, 0xD0, 0xC1, 0xD1, 0xC2, 0xD2, 0xC3, 0xD3}},
        // The FIFO packs peripheral items into memory items of MSIZE.
        SizeCase{.name = "FifoPacksHalfWordsIntoWords", .msize = 4, .fifo = true,
                 .threshold = DMA_FIFO_THRESHOLD_1QUARTERFULL, .msize_read = 4, .direct_read = false,
                 .memory = {0xC0, 0xD0, 0xC1, 0xD1, 0xC2, 0xD2, 0xC3, 0xD3},
                 .in_memory_after = {{1, 0}, {2, 4}, {3, 4}, {4, 8}}},
        SizeCase{.name = "FifoPacksHalfWordsIntoWordsAtOneAddress", .msize = 4, .fifo = true,
                 .threshold = DMA_FIFO_THRESHOLD_1QUARTERFULL, .minc = false, .msize_read = 4,
                 .direct_read = false, .memory = {0xC2, 0xD2, 0xC3, 0xD3, 0xFF}},
        SizeCase{.name = "FifoPacksBytesIntoHalfWordsAtOneAddress", .psize = 1, .fifo = true,
                 .threshold = DMA_FIFO_THRESHOLD_1QUARTERFULL, .minc = false, .direct_read = false,
                 .memory = {0xC2, 0xC3, 0xFF}},
        SizeCase{.name = "FifoUnpacksWordsIntoBytesAtOneAddress", .psize = 4, .msize = 1, .fifo = true,
                 .threshold = DMA_FIFO_THRESHOLD_1QUARTERFULL, .minc = false, .items = 2, .msize_read = 1,
                 .direct_read = false, .memory = {0xF1, 0xFF}},
        SizeCase{.name = "FifoDrainsAtItsThresholdAndAtTheEnd", .fifo = true, .items = 10, .direct_read = false,
                 .memory = {0xC0, 0xD0, 0xC1, 0xD1, 0xC2, 0xD2, 0xC3, 0xD3, 0xC4, 0xD4,
                            0xC5, 0xD5, 0xC6, 0xD6, 0xC7, 0xD7, 0xC8, 0xD8, 0xC9, 0xD9, 0xFF},
                 .in_memory_after = {{7, 0}, {8, 16}, {9, 16}, {10, 20}}},
        SizeCase{.name = "PackingThatLeavesHalfAWordWarnsAndFlushesIt", .msize = 4, .fifo = true,
                 .threshold = DMA_FIFO_THRESHOLD_1QUARTERFULL, .items = 3, .warns = true, .msize_read = 4,
                 .direct_read = false, .memory = {0xC0, 0xD0, 0xC1, 0xD1, 0xC2, 0xD2, 0xFF, 0xFF},
                 .in_memory_after = {{1, 0}, {2, 4}, {3, 6}}},
        // A memory burst must fill the FIFO threshold a whole number of times.
        SizeCase{.name = "ByteBurstOfEightFitsHalfTheFifo", .psize = 1, .msize = 1, .fifo = true,
                 .threshold = DMA_FIFO_THRESHOLD_HALFFULL, .mburst = 8, .items = 8, .msize_read = 1,
                 .mburst_read = 8, .direct_read = false,
                 .memory = {0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xFF},
                 .in_memory_after = {{7, 0}, {8, 8}}},
        SizeCase{.name = "WordBurstOfFourNeedsAFullFifo", .psize = 4, .msize = 4, .fifo = true,
                 .threshold = DMA_FIFO_THRESHOLD_HALFFULL, .mburst = 4, .runs = false, .fifo_error = true,
                 .warns = true, .memory = {0xFF, 0xFF, 0xFF, 0xFF}},
        SizeCase{.name = "HalfWordBurstOfEightNeedsAFullFifo", .fifo = true,
                 .threshold = DMA_FIFO_THRESHOLD_3QUARTERSFULL, .mburst = 8, .runs = false, .fifo_error = true,
                 .warns = true, .memory = {0xFF, 0xFF, 0xFF, 0xFF}},
        SizeCase{.name = "WordBurstOfEightIsLargerThanTheFifo", .psize = 4, .msize = 4, .fifo = true,
                 .mburst = 8, .runs = false, .fifo_error = true, .warns = true, .memory = {0xFF, 0xFF, 0xFF, 0xFF}},
        SizeCase{.name = "ReservedDataSizeKeepsTheStreamOff", .psize = 3, .runs = false, .warns = true,
                 .memory = {0xFF, 0xFF, 0xFF, 0xFF}},
        // From memory, as the SAI streams: memory items unpacked into
        // peripheral items, or packed from smaller ones.
        SizeCase{.name = "SaiHalfWordsThroughTheFifo", .direction = kToPeriph, .fifo = true, .direct_read = false,
                 .memory = kFourHalfWords, .handed = {0x1111, 0x2222, 0x3333, 0x4444}},
        SizeCase{.name = "FifoUnpacksWordsIntoHalfWords", .direction = kToPeriph, .msize = 4, .fifo = true,
                 .msize_read = 4, .direct_read = false, .memory = kFourHalfWords,
                 .handed = {0x1111, 0x2222, 0x3333, 0x4444}},
        SizeCase{.name = "FifoUnpacksWordsIntoHalfWordsAtOneAddress", .direction = kToPeriph, .msize = 4,
                 .fifo = true, .minc = false, .msize_read = 4, .direct_read = false, .memory = kFourHalfWords,
                 .handed = {0x1111, 0x2222, 0x1111, 0x2222}},
        SizeCase{.name = "FifoPacksBytesIntoHalfWords", .direction = kToPeriph, .msize = 1, .fifo = true,
                 .msize_read = 1, .direct_read = false, .memory = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88},
                 .handed = {0x2211, 0x4433, 0x6655, 0x8877}},
        SizeCase{.name = "DirectModeReadsHalfWordsWhateverMsizeSays", .direction = kToPeriph, .msize = 4,
                 .minc = false, .warns = true, .memory = kFourHalfWords,
                 .handed = {0x1111, 0x1111, 0x1111, 0x1111}},
        // Memory to memory has no direct mode: the chip switches the FIFO on.
        SizeCase{.name = "MemoryToMemoryTakesTheFifo", .direction = DMA_MEMORY_TO_MEMORY, .warns = true,
                 .direct_read = false}),
    [](const ::testing::TestParamInfo<SizeCase>& info) { return info.param.name; });

// Towards memory a bus error comes with the drain that meets it: with a
// threshold of two words, one word fits before the memory ends, so
// the fourth half-word, which drains the FIFO, meets the end; the three
// before it are moved and the first word is in memory.
class FifoBusError : public ::testing::TestWithParam<bool> {};

TEST_P(FifoBusError, ComesWithTheDrainThatMeetsIt)
{
    sim::Options opts;
    if (GetParam()) {
        opts.set("one-item-per-event", "");
    }
    sim::Persistent persistent;
    sim::Board board(opts, persistent);
    board.on_boot_end = [](sim::BootEnd) {};
    __HAL_RCC_DMA1_CLK_ENABLE();
    const uint32_t last_word = (board_test::MemoryEdge::get().end() & ~3U) - 4;
    uint32_t before = 0;
    ASSERT_TRUE(sim::memory_read(last_word, &before, 4));
    DMA1_Stream0->NDTR = 8;
    DMA1_Stream0->M0AR = last_word;
    DMA1_Stream0->FCR = DMA_SxFCR_DMDIS | DMA_FIFO_THRESHOLD_HALFFULL;
    DMAMUX1_Channel0->CCR = DMA_REQUEST_ADC1;
    DMA1_Stream0->CR = DMA_PDATAALIGN_HALFWORD | DMA_MDATAALIGN_WORD | DMA_SxCR_MINC | DMA_SxCR_EN;
    board_test::TickingSource peripheral(board.now(), kPeriod, item_bytes);
    const Time start = board.now();
    board.model<sim::Dma1>("DMA1")->request_line(DMA_REQUEST_ADC1, &peripheral);
    // Half a period before the fourth item: the register reads below cost
    // virtual time too.
    board.cpu().idle_for(4 * kPeriod - kPeriod / 2);
    EXPECT_EQ(DMA1->LISR & DMA_FLAG_TEIF0_4, 0U) << "three half-words wait in the FIFO";
    EXPECT_EQ(DMA1_Stream0->NDTR, 5U);
    uint32_t word = 0;
    ASSERT_TRUE(sim::memory_read(last_word, &word, 4));
    EXPECT_EQ(word, before) << "nothing drained yet";
    board.cpu().idle_for(start + 4 * kPeriod + kPeriod / 2 - board.now());
    EXPECT_EQ(DMA1->LISR & DMA_FLAG_TEIF0_4, DMA_FLAG_TEIF0_4);
    EXPECT_EQ(DMA1_Stream0->CR & DMA_SxCR_EN, 0U);
    EXPECT_EQ(DMA1_Stream0->NDTR, 5U) << "the item that meets the error is not counted";
    ASSERT_TRUE(sim::memory_read(last_word, &word, 4));
    EXPECT_EQ(word, 0xD1C1D0C0U) << "the word before the end is written";
    EXPECT_EQ(persistent.warnings, 1U);
    board.model<sim::Dma1>("DMA1")->request_line(DMA_REQUEST_ADC1, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Either, FifoBusError, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "OneItemPerEvent" : "Batches";
                         });

// A FIFO error comes with the stream's FIFO-error interrupt, as the driver
// expects it, and the stream stays off for the driver to see.
TEST(DataSizeErrors, FifoErrorRaisesTheStreamInterrupt)
{
    sim::Options opts;
    sim::Persistent persistent;
    sim::Board board(opts, persistent);
    board.on_boot_end = [](sim::BootEnd) {};
    __HAL_RCC_DMA1_CLK_ENABLE();
    DMA1_Stream0->NDTR = 4;
    DMA1_Stream0->M0AR = address_of(g_area);
    DMA1_Stream0->FCR = DMA_SxFCR_DMDIS | DMA_FIFO_THRESHOLD_1QUARTERFULL | DMA_SxFCR_FEIE;
    DMA1_Stream0->CR = DMA_PDATAALIGN_HALFWORD | DMA_MDATAALIGN_HALFWORD | DMA_SxCR_MINC | (1U << kMburstPos);
    const uint32_t line = 1U << DMA1_Stream0_IRQn;
    EXPECT_EQ(NVIC->ISPR[0] & line, 0U);
    DMA1_Stream0->CR = DMA1_Stream0->CR | DMA_SxCR_EN;
    EXPECT_EQ(DMA1_Stream0->CR & DMA_SxCR_EN, 0U);
    EXPECT_EQ(DMA1->LISR & 0x3DU, DMA_FLAG_FEIF0_4);
    EXPECT_EQ(NVIC->ISPR[0] & line, line);
    EXPECT_EQ(persistent.warnings, 1U);
}

}  // namespace
