#include <cli/failure_words.hpp>
#include <cli/flows/list.hpp>

#include <cli/render/unit_table.hpp>
#include <log/log.hpp>

namespace vorl::cli {

DeviceResult<void> list_units(Context& ctx, const units::UnitSelector& selector, const ListArgs& args) {
    auto present = units::listed_units(ctx.hid, selector);
    if (!present) return failed(present.error());
    log::debug("{} unit(s) listed", present->size());
    if (present->empty() && ctx.bench == nullptr) log::warn("{}", not_found_text);
    print_units(ctx.out, *present, selector.id, args.format, ctx.bench);
    return {};
}

}  // namespace vorl::cli
