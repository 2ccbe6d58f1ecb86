// `reset`: one Reset or Bootloader command, no answer awaited; the device
// restarts at once. With --wait the flow then watches that unit (its serial
// number) leave and, unless it went to its bootloader, come back.
#pragma once

#include <cli/args.hpp>
#include <cli/discovery.hpp>
#include <cli/flows/context.hpp>
#include <hid/device_error.hpp>

namespace vorl {

DeviceResult<void> reset(Context& ctx, const DeviceSelector& device, const cli::ResetArgs& args);

}  // namespace vorl
