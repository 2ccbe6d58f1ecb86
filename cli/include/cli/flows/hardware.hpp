// `hardware`: read the unit's identifier, DAC name and firmware version and
// print them.
#pragma once

#include <cli/flows/context.hpp>
#include <cli/render/formats.hpp>
#include <hid/device_error.hpp>
#include <units/selection.hpp>

namespace vorl::cli {

DeviceResult<void> show_hardware(Context& ctx, const units::UnitSelector& selector, RecordFormat format);

}  // namespace vorl::cli
