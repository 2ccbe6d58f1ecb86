// `monitor` and `status`: find the telemetry interface, open it, and run the
// telemetry stream into the emitter of the chosen format.
#pragma once

#include <cli/args.hpp>
#include <cli/flows/context.hpp>
#include <hid/device_error.hpp>
#include <hid/usb_vid_pid.hpp>
#include <units/selection.hpp>

namespace vorl::cli {

DeviceResult<void> monitor(Context& ctx, const units::UnitSelector& selector, const MonitorArgs& args);
DeviceResult<void> status(Context& ctx, const units::UnitSelector& selector, const StatusArgs& args);

}  // namespace vorl::cli
