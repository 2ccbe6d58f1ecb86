// `hardware` and the hardware request that the configuration reset shares.
#pragma once

#include <shared/hardware.hpp>

#include <hid/device_error.hpp>
#include <cli/flows/context.hpp>
#include <hid/hid_access.hpp>
#include <hid/usb_vid_pid.hpp>

namespace vorl {

// Always sequence number 0.
DeviceResult<shared::hardware::HardwareInfo> read_hardware(hid::InputReader& reader, hid::FeatureWriter& handle);
DeviceResult<void> show_hardware(Context& ctx, UsbVidPid device);

}  // namespace vorl
