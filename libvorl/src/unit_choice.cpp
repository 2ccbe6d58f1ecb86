#include "unit_choice.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "handles.hpp"
#include "status.hpp"
#include "text.hpp"

namespace vorl::c_api {

namespace {

std::string_view unit_text(const units::Unit& unit, std::int32_t which, bool& known) {
    known = true;
    const auto path = [&](const std::optional<hid::HidInterface>& interface) -> std::string_view {
        return interface ? std::string_view(interface->path) : std::string_view();
    };
    const hid::HidInterface& any = unit.any_interface();
    switch (which) {
    case VORL_TEXT_SERIAL: return unit.serial;
    case VORL_TEXT_PRODUCT: return any.name;
    case VORL_TEXT_MANUFACTURER: return any.manufacturer ? std::string_view(*any.manufacturer) : std::string_view();
    case VORL_TEXT_LOCATION: return unit.location;
    case VORL_TEXT_TELEMETRY_PATH: return path(unit.telemetry);
    case VORL_TEXT_COMMAND_PATH: return path(unit.command);
    default: known = false; return {};
    }
}

// The serial numbers of the units, each once, in their order.
std::vector<std::string> serials_of(const std::vector<units::Unit>& listed) {
    std::vector<std::string> serials;
    for (const units::Unit& unit : listed) {
        if (!unit.serial.empty() && std::ranges::find(serials, unit.serial) == serials.end()) {
            serials.push_back(unit.serial);
        }
    }
    return serials;
}

}  // namespace

std::int32_t selector_of(const vorl_selector* given, units::UnitSelector& out) {
    out = units::UnitSelector{};
    if (given == nullptr) return VORL_OK;
    if (given->struct_size != sizeof(vorl_selector)) return unknown_size("vorl_selector");
    if (given->vendor_id != 0 || given->product_id != 0) {
        out.id = UsbVidPid{given->vendor_id, given->product_id};
        out.only_this_id = true;
    }
    const int chosen = (given->serial != nullptr) + (given->path != nullptr) + (given->location != nullptr);
    if (chosen > 1) return invalid("at most one of serial, path and location may be set");
    if (given->serial != nullptr) out.unit = units::UnitWithSerial{given->serial};
    if (given->path != nullptr) out.unit = units::UnitAtPath{given->path};
    if (given->location != nullptr) out.unit = units::UnitAtLocation{given->location};
    return VORL_OK;
}

units::Result<std::vector<units::Unit>> chosen(hid::HidAccess& hid, const units::UnitSelector& selector) {
    auto present = units::units_present(hid, selector.id);
    if (!present) return present;
    return units::chosen_units(std::move(*present), selector);
}

units::Failure none_chosen(const units::UnitSelector& selector, const std::vector<units::Unit>& present) {
    units::Failure made = units::failure(units::FailureKind::NotFound, units::Operation::Search);
    made.id = selector.id;
    made.choice = selector.unit;
    made.serials = serials_of(present);
    return made;
}

units::Failure several_chosen(const std::vector<units::Unit>& chosen) {
    units::Failure made = units::failure(units::FailureKind::Ambiguous, units::Operation::Search);
    made.matching = chosen.size();
    made.serials = serials_of(chosen);
    made.hint = units::Hint::ChooseAmongSerials;
    return made;
}

units::Failure of_unit(units::Failure failure, const vorl_unit& unit) {
    if (failure.kind != units::FailureKind::NotFound || failure.operation != units::Operation::Search) return failure;
    failure.operation = units::Operation::Open;
    failure.unit = units::UnitRef{unit.found.serial, unit.found.location, unit.found.any_interface().path};
    return failure;
}

units::UnitSelector pinned_to(const units::Unit& unit) {
    units::UnitSelector pinned{unit.id, units::UnitAtLocation{unit.location}, true};
    if (unit.location.empty()) pinned.unit = units::UnitAtPath{unit.any_interface().path};
    return pinned;
}

std::int32_t copy_unit_text(const units::Unit& unit, std::int32_t which, char* buffer, std::size_t capacity,
                            std::size_t* needed) {
    bool known = false;
    const std::string_view text = unit_text(unit, which, known);
    if (!known) return invalid("no such text of a unit");
    return copy_text(text, buffer, capacity, needed);
}

}  // namespace vorl::c_api
