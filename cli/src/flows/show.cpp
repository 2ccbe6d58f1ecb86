#include <cli/flows/show.hpp>

#include <shared/interfaces.hpp>

#include <cli/render/config_text.hpp>
#include <log/log.hpp>
#include <units/command_session.hpp>
#include <units/requests.hpp>

namespace vorl::cli {

DeviceResult<void> show_config(Context& ctx, const units::UnitSelector& selector, RecordFormat format) {
    auto found = units::find_device(ctx.hid, selector, shared::hid::command_usage);
    if (!found) return std::unexpected(found.error());
    auto session = units::CommandSession::open(ctx.hid, *found);
    if (!session) return std::unexpected(session.error());
    auto snapshot = units::read_config(*session);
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
