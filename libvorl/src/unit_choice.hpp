// The units a vorl_selector chooses, as vorl-cli's options choose them, and
// the texts of a unit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <vorl/vorl.h>

#include <hid/device_error.hpp>
#include <hid/hid_access.hpp>
#include <units/selection.hpp>

namespace vorl::c_api {

// The caller's selector (null: every unit) into `out`; VORL_OK, or the code
// for a struct of an unknown size or for more than one way of naming a unit.
std::int32_t selector_of(const vorl_selector* given, units::UnitSelector& out);

// The units present that `selector` chooses.
units::Result<std::vector<units::Unit>> chosen(hid::HidAccess& hid, const units::UnitSelector& selector);

// No unit chosen among those `present` (as units_present lists them).
units::Failure none_chosen(const units::UnitSelector& selector, const std::vector<units::Unit>& present);
// Several units chosen where one must be: how many, and their serial numbers.
units::Failure several_chosen(const std::vector<units::Unit>& chosen);

// A failure of an operation on the unit of a handle: one that finds it no
// longer present says so of that unit.
units::Failure of_unit(units::Failure failure, const vorl_unit& unit);

// The selector that names this unit alone: where it is plugged in, or, where
// the system gives no location, an interface path of it.
units::UnitSelector pinned_to(const units::Unit& unit);

// The unit's text `which` (VORL_TEXT_*) into the caller's buffer.
std::int32_t copy_unit_text(const units::Unit& unit, std::int32_t which, char* buffer, std::size_t capacity,
                            std::size_t* needed);

}  // namespace vorl::c_api
