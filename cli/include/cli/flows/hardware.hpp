// `hardware` and the hardware request that the configuration reset shares.
#pragma once

#include <shared/hardware.hpp>

#include <cli/args.hpp>
#include <cli/command_session.hpp>
#include <cli/flows/context.hpp>
#include <hid/device_error.hpp>
#include <hid/usb_vid_pid.hpp>

namespace vorl {

// Its errors say which step failed: "hardware command write failed: ...",
// "hardware data failed: ..." or "invalid hardware info: ...".
DeviceResult<shared::hardware::HardwareInfo> read_hardware(CommandSession& session);
DeviceResult<void> show_hardware(Context& ctx, const DeviceSelector& device, cli::RecordFormat format);
// "UUID: 0011...EEFF", "DAC: ...", "Firmware: ..." lines.
void print_hardware(Output& out, const shared::hardware::HardwareInfo& info);
// One JSON object and a line feed: {"uuid":"0011...EEFF","dac":"VDAC-2",
// "firmware":"0.3.2-virtual"}; the identifier in the upper-case hex of the
// text form, which is also the serial number derived from it.
void print_hardware_json(Output& out, const shared::hardware::HardwareInfo& info);

}  // namespace vorl
