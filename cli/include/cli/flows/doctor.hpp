// `doctor`: check why the selected units can or cannot be reached and say
// what to do; fails when a check failed.
#pragma once

#include <cli/flows/context.hpp>
#include <cli/render/formats.hpp>
#include <cli/units/diagnosis.hpp>
#include <cli/units/selection.hpp>
#include <hid/device_error.hpp>

namespace vorl::cli {

DeviceResult<void> doctor(Context& ctx, const UnitSelector& selector, RecordFormat format, DiagnosisTimes times = {});

}  // namespace vorl::cli
