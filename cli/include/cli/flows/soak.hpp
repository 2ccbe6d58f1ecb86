// `soak`: a verdict for a soak test. Every selected unit (units that appear
// while it runs join) is judged against the criteria for the duration, or
// until Ctrl-C or a stop signal; a replayed recording is judged in its own
// time and ends the run where it ends. The results go to standard output,
// one line per unit, and to the JUnit, HTML and JSON files asked for.
#pragma once

#include <cli/args.hpp>
#include <cli/flows/context.hpp>
#include <hid/device_error.hpp>
#include <units/selection.hpp>

namespace vorl::cli {

// Fails (status 1) when any unit failed, no unit was there, the run was
// interrupted or a report file could not be written; the error names the
// first failure.
DeviceResult<void> soak_units(Context& ctx, const units::UnitSelector& selector, const SoakArgs& args);

}  // namespace vorl::cli
