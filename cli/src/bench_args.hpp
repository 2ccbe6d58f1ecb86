// The bench file the command line names (--bench, else $VORL_BENCH) and the
// unit of it that --unit chooses.
#pragma once

#include <expected>
#include <optional>

#include <bench/bench_file.hpp>
#include <cli/args.hpp>
#include <hid/device_error.hpp>
#include <units/unit_choice.hpp>

namespace vorl::cli {

// No bench without --bench or $VORL_BENCH (an empty one is none).
std::expected<std::optional<bench::Bench>, DeviceError> bench_of(const Args& args);

// The choice --unit makes on the bench: the unit at its location when the
// file gives one, else the unit with its serial number.
std::expected<units::UnitChoice, DeviceError> unit_choice_of(const std::optional<bench::Bench>& bench,
                                                             const std::string& name);

}  // namespace vorl::cli
