// Where a software backend reads the time and how it waits: the steady clock
// and real sleeps, or in tests a clock that moves only when something sleeps.
// `wall` is the clock all processes share, in which the virtual device
// records a unit's restart for the others; without it, `now` stands for it.
#pragma once

#include <chrono>
#include <functional>

namespace vorl::hid {

struct TimeSource {
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<void(std::chrono::steady_clock::time_point)> sleep_until;
    std::function<std::chrono::system_clock::time_point()> wall = {};
};

TimeSource steady_time_source();

}  // namespace vorl::hid
