// What a restart wait sees of a unit that is not back as expected.
#pragma once

#include <optional>

#include <hid/hid_access.hpp>
#include <units/selection.hpp>

namespace vorl::units {

// For a unit looked for at its location: the ID of a unit listed there under
// another ID (the unit back under its old identity), if any.
std::optional<UsbVidPid> other_id_at_location(hid::HidAccess& hid, const UnitSelector& unit);

}  // namespace vorl::units
