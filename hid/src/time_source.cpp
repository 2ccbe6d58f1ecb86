#include <hid/time_source.hpp>

#include <thread>

namespace vorl::hid {

TimeSource steady_time_source() {
    return TimeSource{
        [] { return std::chrono::steady_clock::now(); },
        [](std::chrono::steady_clock::time_point when) { std::this_thread::sleep_until(when); },
        [] { return std::chrono::system_clock::now(); },
    };
}

}  // namespace vorl::hid
