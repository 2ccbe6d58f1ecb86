// `show`: read the unit's stored configuration and print it.
#pragma once

#include <cli/flows/context.hpp>
#include <cli/render/formats.hpp>
#include <hid/device_error.hpp>
#include <units/selection.hpp>

namespace vorl::cli {

DeviceResult<void> show_config(Context& ctx, const units::UnitSelector& selector, RecordFormat format);

}  // namespace vorl::cli
