// The host's time of receipt of a telemetry report, as `--timestamps` prints
// it: RFC 3339 in UTC with microseconds, "2026-12-13T20:16:00.123456Z".
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace vorl::cli {

using ReceiveTime = std::chrono::system_clock::time_point;

inline constexpr std::size_t rfc3339_micro_size = 27;

// Appends exactly rfc3339_micro_size characters; the time is cut, not
// rounded, to the microsecond, so a later time never prints earlier.
void append_rfc3339_utc(std::string& out, ReceiveTime time);

}  // namespace vorl::cli
