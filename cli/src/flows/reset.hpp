// `reset`: one Reset or Bootloader command, no answer awaited; the device
// restarts at once.
#pragma once

#include "args.hpp"
#include "device_error.hpp"
#include "flows/context.hpp"
#include "usb_vid_pid.hpp"

namespace vorl {

DeviceResult<void> reset(Context& ctx, UsbVidPid device, const cli::ResetArgs& args);

}  // namespace vorl
