// A run's times as text for people.
#include <soak/judge.hpp>

#include <fmt/format.h>

namespace vorl::soak {

std::string moment_text(RunTime time) {
    const auto tenths = std::chrono::duration_cast<std::chrono::milliseconds>(time).count() / 100 % 10;
    return fmt::format("{}.{}", clock_text(time), tenths);
}

std::string clock_text(RunTime time) {
    const auto total = std::chrono::duration_cast<std::chrono::seconds>(time).count();
    return fmt::format("{:02}:{:02}:{:02}", total / 3600, total / 60 % 60, total % 60);
}

}  // namespace vorl::soak
