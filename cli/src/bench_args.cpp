/*
 * Settles which bench file applies, reads it, and turns a unit's name on that bench into the
 * choice used to find the device.
 */
#include "bench_args.hpp"

#include <cstdlib>
#include <string>

#include <fmt/format.h>

namespace vorl::cli {

std::expected<std::optional<bench::Bench>, DeviceError> bench_of(const Args& args) {
    std::string file;
    // A given --bench wins even when empty: the environment is not consulted then.
    if (args.bench) {
        file = *args.bench;
    } else if (const char* named = std::getenv("VORL_BENCH"); named != nullptr) {
        file = named;
    }
    if (file.empty()) {
        // A name means nothing without a bench, so --unit is refused here rather than silently
        // ignored.
        if (args.unit)
            return std::unexpected(DeviceError::message("--unit needs a bench file (--bench or VORL_BENCH)"));
        return std::nullopt;
    }
    auto bench = bench::read_bench(file);
    if (!bench) {
        const bench::BenchFileError& e = bench.error();
        const std::string where = e.line == 0 ? e.file : fmt::format("{}:{}", e.file, e.line);
        return std::unexpected(DeviceError::message(fmt::format("bench file {}: {}", where, e.reason)));
    }
    return *std::move(bench);
}

std::expected<units::UnitChoice, DeviceError> unit_choice_of(const std::optional<bench::Bench>& bench,
                                                             const std::string& name) {
    // No bench and an unknown name both end in the error below, the former with an empty bench
    // name.
    const bench::BenchUnit* unit = bench ? bench->unit_named(name) : nullptr;
    if (unit == nullptr)
        return std::unexpected(DeviceError::message(
            fmt::format("no unit named '{}' on bench '{}'", name, bench ? bench->name : std::string())));
    // The location wins even when the unit also has a serial number.
    if (unit->location) return units::UnitAtLocation{*unit->location};
    return units::UnitWithSerial{unit->serial.value_or("")};
}

}  // namespace vorl::cli
