// A virtual board in the test process, for tests that drive the platform and
// board code directly instead of running an image program.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/board.h"

namespace board_test {

class BoardFixture : public ::testing::Test {
protected:
    BoardFixture() : BoardFixture(std::vector<std::string>{}) {}
    // Options as on the command line, without the leading dashes: {"no-hse"};
    // `carried`: what earlier boots left (a later boot's board).
    explicit BoardFixture(const std::vector<std::string>& options, const sim::Persistent& carried = {})
        : persistent_(carried)
    {
        for (const auto& o : options) {
            const auto eq = o.find('=');
            opts_.set(o.substr(0, eq), eq == std::string::npos ? "" : o.substr(eq + 1));
        }
        board_ = std::make_unique<sim::Board>(opts_, persistent_);
        board_->outputs().set_console_sink([this](sim::Time t, uint8_t b) {
            console_.push_back(static_cast<char>(b));
            console_times_.push_back(t);
        });
        board_->on_boot_end = [this](sim::BootEnd how) { ends_.push_back(how); };
    }

    sim::Board& board() { return *board_; }
    sim::Time now() const { return board_->now(); }
    void idle(sim::Time t) { board_->cpu().idle_for(t); }

    sim::Options opts_;
    sim::Persistent persistent_;
    std::unique_ptr<sim::Board> board_;
    std::string console_;                  // bytes sent on the console line
    std::vector<sim::Time> console_times_; // when each byte's frame ended
    std::vector<sim::BootEnd> ends_;       // resets the board requested
};

}  // namespace board_test
