#include <cli/flows/list.hpp>

#include <cli/render/unit_table.hpp>
#include <log/log.hpp>

namespace vorl::cli {

DeviceResult<void> list_units(Context& ctx, const units::UnitSelector& selector, const ListArgs& args) {
    // Only the units under the ID asked for: the listing shows where each is.
    auto present = units::units_present(ctx.hid, selector.id);
    if (!present) return std::unexpected(present.error());
    std::erase_if(*present, [&](const units::Unit& unit) { return !unit.matches(selector.unit); });
    log::debug("{} unit(s) listed", present->size());
    if (present->empty()) log::warn("{}", units::not_found_text);
    print_units(ctx.out, *present, selector.id, args.format);
    return {};
}

}  // namespace vorl::cli
