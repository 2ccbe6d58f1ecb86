// `list`: every VORL unit present, one per line. Besides the units under the
// device ID it lists those a `config` moved to other IDs, marked as such, as
// long as both of their interfaces sit on a vendor-defined usage page.
#pragma once

#include <cli/args.hpp>
#include <cli/flows/context.hpp>
#include <hid/device_error.hpp>
#include <units/selection.hpp>

namespace vorl::cli {

// The units that match the selector's --serial or --path; an empty list is
// no failure, but standard error gets the hint of a failed search.
DeviceResult<void> list_units(Context& ctx, const units::UnitSelector& selector, const ListArgs& args);

}  // namespace vorl::cli
