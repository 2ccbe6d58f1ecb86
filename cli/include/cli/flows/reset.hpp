// `reset`: one Reset or Bootloader command, no answer awaited; the device
// restarts at once.
#pragma once

#include <cli/args.hpp>
#include <hid/device_error.hpp>
#include <cli/flows/context.hpp>
#include <hid/usb_vid_pid.hpp>

namespace vorl {

DeviceResult<void> reset(Context& ctx, UsbVidPid device, const cli::ResetArgs& args);

}  // namespace vorl
