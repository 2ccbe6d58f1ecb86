// What a unit must report after a configuration change or reset, worked out
// before the first command that changes it is sent: the stored list it comes
// back with and the unit it comes back as.
#pragma once

#include <string>
#include <vector>

#include <shared/config/tlv.hpp>
#include <shared/hardware.hpp>

#include <hid/device_error.hpp>
#include <units/failure.hpp>
#include <units/requests.hpp>
#include <units/selection.hpp>

namespace vorl::units {

struct ConfigTarget {
    shared::config::TlvList tlvs;
    UnitSelector unit;
};

// The current list with every replacement upserted: existing tags keep their
// place, new ones go to the end, unknown tags stay as they were. Validating
// the result also yields the unit the device will come back as: a stored list
// without VendorId or ProductId is valid and the device enumerates under the
// defaults.
Result<ConfigTarget> planned_update(shared::config::TlvList current, const std::vector<Replacement>& replacements);

// What is wrong with each field of the list that breaks the rules, one
// problem per field; nothing when every field is fine. Absent fields take
// their defaults and are fine.
std::vector<FieldProblem> config_problems(const shared::config::TlvList& tlvs);

// The defaults the unit restores, with the serial string made of its
// hardware identifier.
Result<ConfigTarget> planned_reset(const shared::hardware::HardwareInfo& info);

// The unit the device comes back as with this configuration: its identity
// (keys the list lacks take their defaults, as they do in the device) and
// the list's serial number, or none (the device then reports none).
Result<UnitSelector> unit_after_restart(const shared::config::TlvList& tlvs);

}  // namespace vorl::units
