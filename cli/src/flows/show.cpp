#include <cli/flows/show.hpp>

#include <shared/interfaces.hpp>

#include <cli/render/config_text.hpp>
#include <cli/units/command_session.hpp>
#include <cli/units/requests.hpp>
#include <log/log.hpp>

namespace vorl::cli {

DeviceResult<void> show_config(Context& ctx, const UnitSelector& selector, RecordFormat format) {
    auto found = find_device(ctx.hid, selector, shared::hid::command_usage);
    if (!found) return std::unexpected(found.error());
    auto session = CommandSession::open(ctx.hid, *found);
    if (!session) return std::unexpected(session.error());
    auto snapshot = read_config(*session);
    if (!snapshot) return std::unexpected(snapshot.error());
    log::info("printing configuration");
    if (format == RecordFormat::Json) {
        print_config_json(ctx.out, *snapshot);
    } else {
        print_config(ctx.out, *snapshot);
    }
    return {};
}

}  // namespace vorl::cli
