#include "unit_program.hpp"

#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include <emulated_device/settings.hpp>

namespace vorl::vm {

Result<emulated::Device> open_unit(std::string_view dir_argument) {
    std::string dir(dir_argument);
    if (dir.empty()) {
        if (const char* from_env = std::getenv(std::string(emulated::state_dir_variable).c_str())) dir = from_env;
    }
    if (dir.empty()) return std::unexpected("no state directory: pass one or set VORL_VIRTUAL_DEVICE");

    auto settings = emulated::settings_from_environment();
    if (!settings) return std::unexpected(settings.error());
    if (settings->rate == 0) {
        return std::unexpected("VORL_VIRTUAL_RATE: 0 (unpaced) needs the in-process device; give reports per second");
    }
    if (settings->units != 1) {
        return std::unexpected(fmt::format("{}: one unit per program; start one per unit folder ({}/unit<k>)",
                                           emulated::units_variable, dir));
    }
    return emulated::Device::open(dir, std::move(*settings));
}

std::optional<std::chrono::milliseconds> parse_milliseconds(std::string_view text) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || value > 60'000) return std::nullopt;
    return std::chrono::milliseconds(value);
}

std::chrono::nanoseconds telemetry_period(const emulated::Device& device) {
    return std::chrono::nanoseconds(std::max<std::uint32_t>(1'000'000'000 / device.settings().rate, 1));
}

Result<Timer> Timer::make() {
    const int fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd < 0) return std::unexpected(errno_text("timerfd_create"));
    return Timer(Fd(fd));
}

Result<void> Timer::at(Clock::time_point when, std::chrono::nanoseconds interval) {
    const auto since = std::max(when.time_since_epoch(), std::chrono::nanoseconds(1));
    return arm(TFD_TIMER_ABSTIME, since, interval);
}

Result<void> Timer::stop() { return arm(0, {}, {}); }

std::uint64_t Timer::expirations() {
    std::uint64_t count = 0;
    if (::read(fd_.get(), &count, sizeof count) != sizeof count) return 0;
    return count;
}

namespace {

timespec to_timespec(std::chrono::nanoseconds ns) {
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(ns);
    return timespec{static_cast<time_t>(s.count()), static_cast<long>((ns - s).count())};
}

}  // namespace

Result<void> Timer::arm(int flags, std::chrono::nanoseconds first, std::chrono::nanoseconds interval) {
    const itimerspec spec{to_timespec(interval), to_timespec(first)};
    if (::timerfd_settime(fd_.get(), flags, &spec, nullptr) != 0) return std::unexpected(errno_text("timerfd_settime"));
    return {};
}

}  // namespace vorl::vm
