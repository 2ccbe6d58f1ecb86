// `watch`: the live view of every selected unit's telemetry in the terminal.
#pragma once

#include <string_view>

#include <cli/args.hpp>
#include <cli/flows/context.hpp>
#include <hid/device_error.hpp>
#include <units/selection.hpp>

namespace vorl::cli {

// `watch` draws on a terminal only; scripts use `monitor`.
inline constexpr std::string_view watch_needs_terminal =
    "watch needs a terminal on standard output; for a stream to a file or pipe use `monitor`";

DeviceResult<void> watch_units(Context& ctx, const units::UnitSelector& selector, const WatchArgs& args);

}  // namespace vorl::cli
