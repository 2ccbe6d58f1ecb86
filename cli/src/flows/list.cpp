#include <cli/failure_words.hpp>
#include <cli/flows/list.hpp>

#include <cli/render/unit_table.hpp>
#include <log/log.hpp>
#include <units/unit_lock.hpp>

namespace vorl::cli {

DeviceResult<void> list_units(Context& ctx, const units::UnitSelector& selector, const ListArgs& args) {
    auto present = units::listed_units(ctx.hid, selector);
    if (!present) return failed(present.error());
    log::debug("{} unit(s) listed", present->size());
    if (present->empty() && ctx.bench == nullptr) log::warn("{}", not_found_text);
    // Who holds each unit's lock (taking none).
    std::vector<std::optional<units::LockHolder>> holders;
    for (const units::Unit& unit : *present) {
        const std::string key = units::lock_key(unit);
        holders.push_back(key.empty() ? std::nullopt : units::lock_holder(key));
    }
    print_units(ctx.out, *present, selector.id, args.format, ctx.bench, holders);
    return {};
}

}  // namespace vorl::cli
