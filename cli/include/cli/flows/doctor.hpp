// `doctor`: check why the selected units can or cannot be reached and say
// what to do; fails when a check failed.
#pragma once

#include <cli/flows/context.hpp>
#include <cli/render/formats.hpp>
#include <hid/device_error.hpp>
#include <units/diagnosis.hpp>
#include <units/selection.hpp>

namespace vorl::cli {

DeviceResult<void> doctor(Context& ctx, const units::UnitSelector& selector, RecordFormat format,
                          units::DiagnosisTimes times = {});

}  // namespace vorl::cli
