#include "restart_sighting.hpp"

#include <variant>

namespace vorl::units {

std::optional<UsbVidPid> other_id_at_location(hid::HidAccess& hid, const UnitSelector& unit) {
    const auto* at = std::get_if<UnitAtLocation>(&unit.unit);
    if (at == nullptr || at->location.empty()) return std::nullopt;
    auto present = units_present(hid, unit.id);
    if (!present) return std::nullopt;
    for (const Unit& listed : *present) {
        if (listed.location == at->location && !(listed.id == unit.id) && listed.command) return listed.id;
    }
    return std::nullopt;
}

}  // namespace vorl::units
