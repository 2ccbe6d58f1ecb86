// `reset`: one Reset or Bootloader command, no answer awaited; the unit
// restarts at once. With --wait the flow then watches that unit leave and,
// unless it went to its bootloader, come back.
#pragma once

#include <cli/args.hpp>
#include <cli/flows/context.hpp>
#include <hid/device_error.hpp>
#include <units/selection.hpp>

namespace vorl::cli {

DeviceResult<void> reset(Context& ctx, const units::UnitSelector& selector, const ResetArgs& args);

}  // namespace vorl::cli
