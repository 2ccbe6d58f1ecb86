#include <cli/export/process_metrics.hpp>

// K32GetProcessMemoryInfo from kernel32 itself, without psapi.dll.
#define PSAPI_VERSION 2
#define WIN32_LEAN_AND_MEAN
// <windows.h> before every other Windows header: they build on its macros.
#include <windows.h>

#include <psapi.h>

#include <cstdint>

namespace vorl::cli {

namespace {

std::uint64_t ticks_of(const FILETIME& time) {
    return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// FILETIME counts 100-ns ticks since 1601-01-01; Unix time starts 11644473600 s later.
constexpr double ticks_per_second = 1e7;
constexpr double unix_epoch_in_ticks = 11644473600.0 * ticks_per_second;

}  // namespace

std::optional<ProcessMetrics> process_metrics() {
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return std::nullopt;
    PROCESS_MEMORY_COUNTERS memory{};
    memory.cb = sizeof memory;
    if (!K32GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof memory)) return std::nullopt;
    return ProcessMetrics{
        .cpu_seconds = static_cast<double>(ticks_of(kernel) + ticks_of(user)) / ticks_per_second,
        .resident_bytes = static_cast<double>(memory.WorkingSetSize),
        .start_time_unix_seconds = (static_cast<double>(ticks_of(created)) - unix_epoch_in_ticks) / ticks_per_second};
}

}  // namespace vorl::cli
