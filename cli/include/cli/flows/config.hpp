// `config`: change the unit's stored USB identity, or restore its built-in
// defaults; then, with the command session closed, wait for the restarted
// unit and verify that it reports exactly the configuration planned before
// anything was written.
#pragma once

#include <cli/args.hpp>
#include <cli/flows/context.hpp>
#include <hid/device_error.hpp>
#include <units/selection.hpp>

namespace vorl::cli {

DeviceResult<void> apply_config(Context& ctx, const units::UnitSelector& selector, const ConfigArgs& args);
DeviceResult<void> reset_config(Context& ctx, const units::UnitSelector& selector);

}  // namespace vorl::cli
