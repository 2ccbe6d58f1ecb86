// Telemetry reports as a unit sends them, for the readers' tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorl::test {

// A well-formed report: state Running, then the fill, counters and rates.
inline const std::vector<std::uint8_t> running = {0x03, 0x00, 0x02, 0x40, 0xE2, 0x01, 0x00, 0x01, 0x00, 0x02, 0x00,
                                                  0x03, 0x00, 0x80, 0xBB, 0x00, 0x00, 0x7F, 0xBB, 0x00, 0x00};

// The first `n` bytes of `running`: a report cut short.
inline std::vector<std::uint8_t> first(std::size_t n) {
    return {running.begin(), running.begin() + static_cast<std::ptrdiff_t>(n)};
}

// `running` with another state byte.
inline std::vector<std::uint8_t> with_state(std::uint8_t state) {
    auto report = running;
    report[0] = state;
    return report;
}

}  // namespace vorl::test
