#include <cli/flows/list.hpp>

#include <cli/render/unit_table.hpp>
#include <log/log.hpp>

namespace vorl::cli {

DeviceResult<void> list_units(Context& ctx, const units::UnitSelector& selector, const ListArgs& args) {
    auto listing = ctx.hid.enumerate();
    if (!listing) return std::unexpected(listing.error());
    auto units = units::units_in(*listing, selector.id);
    std::erase_if(units, [&](const units::Unit& unit) { return !unit.matches(selector.unit); });
    log::debug("{} unit(s) listed", units.size());
    if (units.empty()) log::warn("{}", units::not_found_text);
    print_units(ctx.out, units, selector.id, args.format);
    return {};
}

}  // namespace vorl::cli
