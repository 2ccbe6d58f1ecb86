// `hardware` and the hardware request that the configuration reset shares.
#pragma once

#include <hardware.hpp>

#include "device_error.hpp"
#include "flows/context.hpp"
#include "hid/hid_access.hpp"
#include "usb_vid_pid.hpp"

namespace vorl {

// Always sequence number 0.
DeviceResult<shared::hardware::HardwareInfo> read_hardware(hid::InputReader& reader, hid::FeatureWriter& handle);
DeviceResult<void> show_hardware(Context& ctx, UsbVidPid device);

}  // namespace vorl
