// Finding units: locating one HID interface of a VORL unit by device ID
// (vendor and product ID) and HID usage (shared::hid::telemetry_usage or
// command_usage, any usage page), and, on a bench of several units under the
// same ID, telling the units apart. Words: a "device ID" is a UsbVidPid, an
// "interface" a listed HidInterface, a "unit" one physical VORL unit with its
// two interfaces, a "selector" the device ID and the choice of unit the
// command line made. Only finds; opening is the caller's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <hid/device_error.hpp>
#include <hid/hid_access.hpp>
#include <hid/usb_vid_pid.hpp>
#include <units/failure.hpp>
#include <units/unit_choice.hpp>

namespace vorl::units {

std::string_view usage_name(std::uint16_t usage_id);

// One VORL unit: its telemetry and command interfaces, which share vendor
// ID, product ID, serial number and location. Either may be missing from a
// listing.
struct Unit {
    UsbVidPid id{};
    std::string serial;    // empty when the device reports none
    std::string location;  // empty when the system gives none
    std::optional<hid::HidInterface> telemetry;
    std::optional<hid::HidInterface> command;

    // The interface with that usage, if the unit has it.
    const hid::HidInterface* interface(std::uint16_t usage_id) const;
    // The first interface present, whose product and manufacturer strings
    // stand for the unit's.
    const hid::HidInterface& any_interface() const;
    bool matches(const UnitChoice& selector) const;
};

// The unit a failure concerns, taken from one of its interfaces.
Failure about(Failure failure, const hid::HidInterface& interface);

// The units in a listing, in the order their first interface is listed.
// Under `device_id` every interface with usage 1 or 2 counts, whatever its usage
// page, as the device search does; under other IDs only those on a
// vendor-defined usage page, so that a mouse (generic desktop, usage 2) is
// no VORL unit, and such a unit needs both interfaces. Interfaces with the
// same IDs, serial number and location are paired in listing order: the k-th
// telemetry interface with the k-th command interface.
std::vector<Unit> units_in(std::span<const hid::HidInterface> listing, UsbVidPid device_id);

// How messages name a choice: " with serial S", " at path P", " at
// location L", nothing for any unit.
std::string choice_text(const UnitChoice& choice);

// The units listed now under `device_id` (units_in over a fresh listing).
Result<std::vector<Unit>> units_present(hid::HidAccess& hid, UsbVidPid device_id);

// The units `list` shows: those of the listing (units_in under `selector.id`,
// each marked with its own ID) that match the choice.
Result<std::vector<Unit>> listed_units(hid::HidAccess& hid, const UnitSelector& selector);

// The units a selector picks from those listed (units_in), in their order:
// without a choice every unit under the selector's ID; with a serial number,
// path or location the units that match it, under any ID unless
// `only_this_id`, and of those only the ones under the selector's ID when
// there are any. Every search, listing, recording, check and feed chooses
// its units through this one rule.
std::vector<Unit> chosen_units(std::vector<Unit> listed, const UnitSelector& selector);

// The interface a search takes from a listing, and how many units under the
// ID offered one with that usage and matched the selector.
struct Located {
    hid::HidInterface interface;
    std::size_t matching_units = 0;
};
// Among the chosen units (chosen_units) with an interface of that usage, the
// one whose interface is listed first.
std::optional<Located> locate(std::span<const hid::HidInterface> listing, const UnitSelector& selector,
                              std::uint16_t usage_id);

// Absent when nothing present matches; that is not an error.
Result<std::optional<hid::HidInterface>> try_find_device(hid::HidAccess& hid, const UnitSelector& selector,
                                                         std::uint16_t usage_id);
// A NotFound failure when nothing matches, with the serial numbers present
// and the other IDs a matching unit is listed under (or, when the source can
// never offer that interface, hid::HidAccess::never_listed, its reason as
// `detail`). Several matching units: the first listed, and a SeveralMatch
// notice (units/notices.hpp).
Result<hid::HidInterface> find_device(hid::HidAccess& hid, const UnitSelector& selector, std::uint16_t usage_id);
// The units present (those `list` shows under `device_id`) other than the
// one with an interface at `path`, whose serial number is `serial`.
Result<std::vector<Unit>> others_with_serial(hid::HidAccess& hid, UsbVidPid device_id, std::string_view path,
                                             std::string_view serial);
// Whether the selected unit's interface with that usage is listed now; logs
// nothing, for watching a unit leave.
Result<bool> is_listed(hid::HidAccess& hid, const UnitSelector& selector, std::uint16_t usage_id);

}  // namespace vorl::units
