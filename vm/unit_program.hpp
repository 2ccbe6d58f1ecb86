// What the programs that put one emulated unit on the kernel's bus share
// (vorl-uhid-device, vorl-usb-device): the unit opened from its folder with
// the VORL_VIRTUAL_* settings, and a timer on the monotonic clock. Test
// tooling, not installed.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include <emulated_device/model.hpp>

#include "uhid_support.hpp"

namespace vorl::vm {

using Clock = std::chrono::steady_clock;

// The unit in `dir` (or $VORL_VIRTUAL_DEVICE when `dir` is empty), paced: one
// program is one unit, so that each unit of a bench restarts, vanishes and is
// killed on its own.
Result<emulated::Device> open_unit(std::string_view dir);

// A count of milliseconds as given on a command line (0 to 60000).
std::optional<std::chrono::milliseconds> parse_milliseconds(std::string_view text);

// The telemetry period of the unit's rate.
std::chrono::nanoseconds telemetry_period(const emulated::Device& device);

// A timerfd on the monotonic clock, which std::chrono::steady_clock reads too.
class Timer {
public:
    static Result<Timer> make();

    int fd() const { return fd_.get(); }

    Result<void> at(Clock::time_point when, std::chrono::nanoseconds interval = {});
    Result<void> stop();
    // How often the timer expired since the last call; 0 when it has not.
    std::uint64_t expirations();

private:
    explicit Timer(Fd fd) : fd_(std::move(fd)) {}
    Result<void> arm(int flags, std::chrono::nanoseconds first, std::chrono::nanoseconds interval);

    Fd fd_;
};

}  // namespace vorl::vm
