// The soak's progress line: redrawn in place on standard error when that is
// a terminal (cut to the terminal's width, controls made visible), a log
// line a minute anywhere else.
#pragma once

#include <chrono>
#include <string>

#include <soak/judge.hpp>

namespace vorl::cli {

class ProgressLine {
public:
    using Clock = std::chrono::steady_clock;

    explicit ProgressLine(soak::RunTime duration);
    ~ProgressLine() { clear(); }
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    void update(const soak::Progress& p, Clock::time_point now);
    // Before anything else is written to standard error.
    void clear();

private:
    std::string text(const soak::Progress& p) const;

    soak::RunTime duration_;
    bool terminal_;
    bool shown_ = false;
    Clock::time_point last_{};
};

}  // namespace vorl::cli
