// `list`: every VORL unit present, one per line: a table for people, or JSON
// or CSV for scripts. Besides the units under the device ID it lists those a
// `config` moved to other IDs, marked as such, as long as both of their
// interfaces sit on a vendor-defined usage page.
#pragma once

#include <span>

#include <cli/args.hpp>
#include <cli/discovery.hpp>
#include <cli/flows/context.hpp>
#include <hid/device_error.hpp>

namespace vorl {

// The units that match the selector's --serial or --path; an empty list is
// no failure, but standard error gets the hint of a failed search.
DeviceResult<void> list_units(Context& ctx, const DeviceSelector& device, const cli::ListArgs& args);
// `device` is the ID the units outside of are marked "other ID".
void print_units(Output& out, std::span<const Unit> units, UsbVidPid device, cli::ListFormat format);

}  // namespace vorl
