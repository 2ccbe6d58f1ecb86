#include <units/selection.hpp>

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <shared/interfaces.hpp>

#include <log/log.hpp>
#include <units/notices.hpp>

namespace vorl::units {

namespace {

using shared::hid::command_usage;
using shared::hid::telemetry_usage;

// Backends differ in how they report a device without a serial number:
// the system backends as an empty text, the virtual device as none.
std::string serial_of(const hid::HidInterface& entry) { return entry.serial.value_or(""); }

std::optional<hid::HidInterface>& slot_for(Unit& unit, std::uint16_t usage_id) {
    return usage_id == telemetry_usage ? unit.telemetry : unit.command;
}

bool counts_as_vorl(const hid::HidInterface& entry, UsbVidPid device) {
    if (entry.usage != telemetry_usage && entry.usage != command_usage) return false;
    const UsbVidPid id{entry.vendor_id, entry.product_id};
    return id == device || shared::hid::is_vendor_usage_page(entry.usage_page);
}

// The unit this entry completes: one with the same IDs and serial whose slot
// for its usage is still free. Nothing when the entry is a further top-level
// collection of an interface already placed (hidapi lists one entry per
// collection, all with the same path).
struct Placement {
    Unit* unit = nullptr;
    bool seen = false;
};

Placement place(std::vector<Unit>& units, const hid::HidInterface& entry) {
    const UsbVidPid id{entry.vendor_id, entry.product_id};
    for (Unit& unit : units) {
        if (unit.id != id || unit.serial != serial_of(entry) || unit.location != entry.location) continue;
        const auto& slot = slot_for(unit, entry.usage);
        if (slot && slot->path == entry.path) return {nullptr, true};
        if (!slot) return {&unit, false};
    }
    return {};
}

// A serial number, a path or a location names one unit wherever `list` shows
// it, also under another ID than the one asked for (after a configuration
// changed it).
bool chosen_by_name(const UnitChoice& selector) { return !std::holds_alternative<AnyUnit>(selector); }

// The IDs other than the one searched under where `list` shows a unit that
// matches the choice, in listing order.
std::vector<UsbVidPid> other_ids(std::span<const hid::HidInterface> listing, const UnitSelector& selector) {
    std::vector<UsbVidPid> ids;
    for (const Unit& unit : units_in(listing, selector.id)) {
        if (unit.id == selector.id || !unit.matches(selector.unit)) continue;
        if (std::ranges::find(ids, unit.id) == ids.end()) ids.push_back(unit.id);
    }
    return ids;
}

// Without a choice the first unit listed wins; with several, the caller
// hears which one it was, to say how to pick another.
void note_several(const UnitSelector& selector, const Located& located) {
    if (located.matching_units < 2) return;
    if (!std::holds_alternative<UnitWithSerial>(selector.unit) && !std::holds_alternative<AnyUnit>(selector.unit)) {
        return;
    }
    notify(SeveralMatch{selector, located.matching_units, located.interface.path, serial_of(located.interface)});
}

struct Search {
    std::optional<Located> located;
    std::vector<UsbVidPid> other_ids;  // where matching units are, when none is under the ID
    std::vector<std::string> serials;  // of the units listed, when none matched
};

// The serial numbers of the units listed, each once, in listing order.
std::vector<std::string> serials_listed(std::span<const hid::HidInterface> listing, UsbVidPid device_id) {
    std::vector<std::string> serials;
    for (const Unit& unit : units_in(listing, device_id)) {
        if (!unit.serial.empty() && std::ranges::find(serials, unit.serial) == serials.end()) {
            serials.push_back(unit.serial);
        }
    }
    return serials;
}

bool same_ignoring_case(std::string_view a, std::string_view b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return std::ranges::equal(a, b, {}, lower, lower);
}

// Before the not-found error, which blames access: the unit chosen by
// serial number, path or location is simply not there, and these are.
void say_choice_absent(const UnitChoice& choice, const std::vector<std::string>& serials) {
    if (std::holds_alternative<AnyUnit>(choice)) return;
    std::string present = serials.empty() ? std::string("no VORL unit is listed")
                                          : fmt::format("serials present: {}", fmt::join(serials, ", "));
    if (const auto* by_serial = std::get_if<UnitWithSerial>(&choice)) {
        const auto near = std::ranges::find_if(
            serials, [&](const std::string& s) { return same_ignoring_case(s, by_serial->serial); });
        if (near != serials.end()) present = fmt::format("did you mean {}? {}", *near, present);
    }
    log::warn("no unit{} is present; {}", choice_text(choice), present);
}

Result<Search> search(hid::HidAccess& hid, const UnitSelector& selector, std::uint16_t usage_id) {
    log::debug("searching for {} {} interface", selector.id, usage_name(usage_id));
    auto listing = hid.enumerate();
    if (!listing) return layer_failure(listing.error(), Operation::List);
    auto located = locate(*listing, selector, usage_id);
    if (!located) return Search{std::nullopt, other_ids(*listing, selector), serials_listed(*listing, selector.id)};
    const hid::HidInterface& entry = located->interface;
    log::info("found {} interface: {} {}", usage_name(usage_id), UsbVidPid{entry.vendor_id, entry.product_id},
              entry.name);
    return Search{std::move(located), {}};
}

}  // namespace

Failure about(Failure failure, const hid::HidInterface& interface) {
    failure.unit = UnitRef{serial_of(interface), interface.location, interface.path};
    return failure;
}

std::string choice_text(const UnitChoice& selector) {
    if (const auto* by_serial = std::get_if<UnitWithSerial>(&selector)) {
        return fmt::format(" with serial {}", by_serial->serial);
    }
    if (const auto* by_path = std::get_if<UnitAtPath>(&selector)) return fmt::format(" at path {}", by_path->path);
    if (const auto* by_location = std::get_if<UnitAtLocation>(&selector)) {
        return fmt::format(" at location {}", by_location->location);
    }
    return "";
}

std::string_view usage_name(std::uint16_t usage_id) {
    switch (usage_id) {
    case telemetry_usage: return "telemetry";
    case command_usage: return "command";
    default: return "unknown";
    }
}

const hid::HidInterface* Unit::interface(std::uint16_t usage_id) const {
    if (usage_id == telemetry_usage && telemetry) return &*telemetry;
    if (usage_id == command_usage && command) return &*command;
    return nullptr;
}

const hid::HidInterface& Unit::any_interface() const { return telemetry ? *telemetry : *command; }

bool Unit::matches(const UnitChoice& selector) const {
    if (const auto* by_serial = std::get_if<UnitWithSerial>(&selector)) return serial == by_serial->serial;
    if (const auto* by_path = std::get_if<UnitAtPath>(&selector)) {
        return (telemetry && telemetry->path == by_path->path) || (command && command->path == by_path->path);
    }
    if (const auto* by_location = std::get_if<UnitAtLocation>(&selector)) return location == by_location->location;
    return true;
}

std::vector<Unit> units_in(std::span<const hid::HidInterface> listing, UsbVidPid device_id) {
    std::vector<Unit> units;
    for (const hid::HidInterface& entry : listing) {
        if (!counts_as_vorl(entry, device_id)) continue;
        auto [unit, seen] = place(units, entry);
        if (seen) continue;
        if (unit == nullptr) {
            unit = &units.emplace_back();
            unit->id = {entry.vendor_id, entry.product_id};
            unit->serial = serial_of(entry);
            unit->location = entry.location;
        }
        slot_for(*unit, entry.usage) = entry;
    }
    std::erase_if(units,
                  [device_id](const Unit& unit) { return unit.id != device_id && !(unit.telemetry && unit.command); });
    return units;
}

std::vector<Unit> chosen_units(std::vector<Unit> listed, const UnitSelector& selector) {
    std::erase_if(listed, [&](const Unit& unit) {
        return !unit.matches(selector.unit) ||
               (unit.id != selector.id && (selector.only_this_id || !chosen_by_name(selector.unit)));
    });
    // A unit under the ID asked for goes before one that moved to another.
    if (std::ranges::any_of(listed, [&](const Unit& unit) { return unit.id == selector.id; })) {
        std::erase_if(listed, [&](const Unit& unit) { return unit.id != selector.id; });
    }
    return listed;
}

std::optional<Located> locate(std::span<const hid::HidInterface> listing, const UnitSelector& selector,
                              std::uint16_t usage_id) {
    std::vector<Unit> with_usage = units_in(listing, selector.id);
    std::erase_if(with_usage, [&](const Unit& unit) { return unit.interface(usage_id) == nullptr; });
    const std::vector<Unit> matching = chosen_units(std::move(with_usage), selector);
    // Each unit holds the first entry listed with its interface's path, so
    // the first such entry in the listing is the one the search takes.
    for (const hid::HidInterface& entry : listing) {
        for (const Unit& unit : matching) {
            const hid::HidInterface& candidate = *unit.interface(usage_id);
            if (entry.path == candidate.path && entry.usage == usage_id && entry.vendor_id == unit.id.vid &&
                entry.product_id == unit.id.pid) {
                return Located{candidate, matching.size()};
            }
        }
    }
    return std::nullopt;
}

Result<std::optional<hid::HidInterface>> try_find_device(hid::HidAccess& hid, const UnitSelector& selector,
                                                         std::uint16_t usage_id) {
    auto found = search(hid, selector, usage_id);
    if (!found) return std::unexpected(found.error());
    if (!found->located) return std::nullopt;
    return std::move(found->located->interface);
}

namespace {

Failure not_found(const UnitSelector& selector, std::uint16_t usage_id, Search found) {
    Failure made = failure(FailureKind::NotFound, Operation::Search);
    made.id = selector.id;
    made.usage = usage_id;
    made.choice = selector.unit;
    made.other_ids = std::move(found.other_ids);
    made.serials = std::move(found.serials);
    if (!made.other_ids.empty()) made.hint = Hint::UnitUnderOtherId;
    if (const auto* by_serial = std::get_if<UnitWithSerial>(&selector.unit)) made.unit.serial = by_serial->serial;
    if (const auto* by_location = std::get_if<UnitAtLocation>(&selector.unit)) {
        made.unit.location = by_location->location;
    }
    if (const auto* by_path = std::get_if<UnitAtPath>(&selector.unit)) made.unit.path = by_path->path;
    return made;
}

}  // namespace

Result<hid::HidInterface> find_device(hid::HidAccess& hid, const UnitSelector& selector, std::uint16_t usage_id) {
    auto found = search(hid, selector, usage_id);
    if (!found) return std::unexpected(found.error());
    if (!found->located) {
        // A source that can never offer the interface says why, whatever the choice.
        if (auto never = hid.never_listed(usage_id)) {
            Failure made = failure(FailureKind::NotFound, Operation::Search);
            made.never_listed = true;
            made.usage = usage_id;
            made.detail = std::move(*never);
            return std::unexpected(std::move(made));
        }
        if (found->other_ids.empty()) say_choice_absent(selector.unit, found->serials);
        log::error("{} {} interface{} not found", selector.id, usage_name(usage_id), choice_text(selector.unit));
        return std::unexpected(not_found(selector, usage_id, std::move(*found)));
    }
    note_several(selector, *found->located);
    return std::move(found->located->interface);
}

Result<bool> is_listed(hid::HidAccess& hid, const UnitSelector& selector, std::uint16_t usage_id) {
    auto listing = hid.enumerate();
    if (!listing) return layer_failure(listing.error(), Operation::List);
    return locate(*listing, selector, usage_id).has_value();
}

Result<std::vector<Unit>> units_present(hid::HidAccess& hid, UsbVidPid device_id) {
    auto listing = hid.enumerate();
    if (!listing) return layer_failure(listing.error(), Operation::List);
    return units_in(*listing, device_id);
}

Result<std::vector<Unit>> listed_units(hid::HidAccess& hid, const UnitSelector& selector) {
    auto units = units_present(hid, selector.id);
    if (!units) return units;
    std::erase_if(*units, [&](const Unit& unit) { return !unit.matches(selector.unit); });
    return units;
}

Result<std::vector<Unit>> others_with_serial(hid::HidAccess& hid, UsbVidPid device_id, std::string_view path,
                                             std::string_view serial) {
    auto units = units_present(hid, device_id);
    if (!units) return units;
    std::erase_if(
        *units, [&](const Unit& unit) { return unit.serial != serial || unit.matches(UnitAtPath{std::string(path)}); });
    return units;
}

}  // namespace vorl::units
