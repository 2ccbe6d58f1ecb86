// `hardware`: read the unit's identifier, DAC name and firmware version and
// print them.
#pragma once

#include <cli/flows/context.hpp>
#include <cli/render/formats.hpp>
#include <cli/units/selection.hpp>
#include <hid/device_error.hpp>

namespace vorl::cli {

DeviceResult<void> show_hardware(Context& ctx, const UnitSelector& selector, RecordFormat format);

}  // namespace vorl::cli
