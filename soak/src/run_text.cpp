// A run's times and where it stands, as text for people.
#include <soak/judge.hpp>

#include <algorithm>

#include <fmt/format.h>

namespace vorl::soak {

std::string moment_text(RunTime time) {
    // The tenth is cut, not rounded, to agree with the seconds: 65,990 ms gives 659 % 10 = 9,
    // shown as 00:01:05.9.
    const auto tenths = std::chrono::duration_cast<std::chrono::milliseconds>(time).count() / 100 % 10;
    return fmt::format("{}.{}", clock_text(time), tenths);
}

std::string clock_text(RunTime time) {
    const auto total = std::chrono::duration_cast<std::chrono::seconds>(time).count();
    // Hours are not wrapped into days: 90,061 s reads 25:01:01.
    return fmt::format("{:02}:{:02}:{:02}", total / 3600, total / 60 % 60, total % 60);
}

std::string units_text(std::size_t count) { return fmt::format("{} unit{}", count, count == 1 ? "" : "s"); }

std::string progress_text(const Progress& p, RunTime duration) {
    // A run past its planned duration shows no time left instead of a negative one.
    const RunTime left = std::max(RunTime::zero(), duration - p.now);
    std::string line = fmt::format("soak {} elapsed, {} left; {}: {} passing, {} failing", clock_text(p.now),
                                   clock_text(left), units_text(p.units), p.units - p.failing, p.failing);
    if (p.first_failure) line += "; first failure: " + *p.first_failure;
    return line;
}

}  // namespace vorl::soak
