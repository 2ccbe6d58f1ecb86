// `show`: read the unit's stored configuration and print it.
#pragma once

#include <cli/flows/context.hpp>
#include <cli/render/formats.hpp>
#include <cli/units/selection.hpp>
#include <hid/device_error.hpp>

namespace vorl::cli {

DeviceResult<void> show_config(Context& ctx, const UnitSelector& selector, RecordFormat format);

}  // namespace vorl::cli
