// `hardware` and the hardware request that the configuration reset shares.
#pragma once

#include <shared/hardware.hpp>

#include <cli/command_session.hpp>
#include <cli/flows/context.hpp>
#include <hid/device_error.hpp>
#include <hid/usb_vid_pid.hpp>

namespace vorl {

// Its errors say which step failed: "hardware command write failed: ...",
// "hardware data failed: ..." or "invalid hardware info: ...".
DeviceResult<shared::hardware::HardwareInfo> read_hardware(CommandSession& session);
DeviceResult<void> show_hardware(Context& ctx, const DeviceSelector& device);

}  // namespace vorl
