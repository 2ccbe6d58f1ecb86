// `monitor` and `status`: find the telemetry interface, open it, and run the
// telemetry stream into the emitter of the chosen format.
#pragma once

#include <cli/args.hpp>
#include <cli/discovery.hpp>
#include <cli/flows/context.hpp>
#include <hid/device_error.hpp>
#include <hid/usb_vid_pid.hpp>

namespace vorl {

DeviceResult<void> monitor(Context& ctx, const DeviceSelector& device, const cli::MonitorArgs& args);
DeviceResult<void> status(Context& ctx, const DeviceSelector& device, const cli::StatusArgs& args);

}  // namespace vorl
