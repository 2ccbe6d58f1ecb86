// `record`: one unit's identity, configuration and hardware exchanges and its
// telemetry, written to a recording file (hid/recording_format.hpp) for
// support.
#pragma once

#include <cli/args.hpp>
#include <cli/flows/context.hpp>
#include <hid/device_error.hpp>
#include <units/selection.hpp>

namespace vorl::cli {

// Runs read_config, read_hardware and the telemetry loop through a recording
// decorator of the context's HID access, for `seconds` or until Ctrl-C (or
// until telemetry ends). What the unit answers, failures included, is the
// recording's content and only logged; a file that cannot be written fails
// the command, and what it holds is a valid recording up to its last line.
// The recording the context's HID access plays back (`ctx.replayed`) is
// refused as the output, under any name, before anything is written.
DeviceResult<void> record(Context& ctx, const units::UnitSelector& selector, const RecordArgs& args);

}  // namespace vorl::cli
