// `export`: telemetry of every selected unit as Prometheus metrics, served
// on /metrics, written to a textfile collector's directory, or both, until
// Ctrl-C or a stop signal. Units are picked up and let go while it runs.
#pragma once

#include <cli/args.hpp>
#include <cli/flows/context.hpp>
#include <hid/device_error.hpp>
#include <units/selection.hpp>

namespace vorl::cli {

// Fails at the start only: a bad listen address, a port in use, a textfile
// directory that takes no file.
DeviceResult<void> export_metrics(Context& ctx, const units::UnitSelector& selector, const ExportArgs& args);

}  // namespace vorl::cli
