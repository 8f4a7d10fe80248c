// A peripheral raising one DMA request every `period` from `start`: towards
// memory it offers the item `data(n)` for request n (the request's number
// unless told otherwise); from memory it keeps what it is handed, with the
// request it came with.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "sim/dma.h"

namespace board_test {

class TickingSource : public sim::DmaRequestSource {
public:
    using Data = uint32_t (*)(uint64_t n);

    TickingSource(sim::Time start, sim::Time period, Data data = number) : start_(start), period_(period), data_(data)
    {
    }
    uint64_t requests_until(sim::Time t) const override { return t < start_ ? 0 : (t - start_) / period_; }
    sim::Time request_time(uint64_t n) const override { return start_ + (n + 1) * period_; }
    uint32_t request_data(uint64_t n) override { return data_(n); }
    void request_write(uint64_t n, uint32_t value) override { written.push_back({n, value}); }

    std::vector<std::pair<uint64_t, uint32_t>> written;  // request number and the item it got
    // The items alone, in the order they came.
    std::vector<uint32_t> items() const
    {
        std::vector<uint32_t> v;
        for (const auto& w : written) {
            v.push_back(w.second);
        }
        return v;
    }

private:
    static uint32_t number(uint64_t n) { return static_cast<uint32_t>(n & 0xFFFF); }

    sim::Time start_, period_;
    Data data_;
};

}  // namespace board_test
