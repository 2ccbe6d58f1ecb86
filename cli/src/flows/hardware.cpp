#include <cli/flows/hardware.hpp>

#include <shared/interfaces.hpp>

#include <cli/render/hardware_text.hpp>
#include <log/log.hpp>
#include <units/command_session.hpp>
#include <units/requests.hpp>

namespace vorl::cli {

DeviceResult<void> show_hardware(Context& ctx, const units::UnitSelector& selector, RecordFormat format) {
    auto found = units::find_device(ctx.hid, selector, shared::hid::command_usage);
    if (!found) return std::unexpected(found.error());
    auto session = units::CommandSession::open(ctx.hid, *found);
    if (!session) return std::unexpected(session.error());
    auto info = units::read_hardware(*session);
    if (!info) return std::unexpected(info.error());
    log::info("printing hardware info");
    if (format == RecordFormat::Json) {
        print_hardware_json(ctx.out, *info);
    } else {
        print_hardware(ctx.out, *info);
    }
    return {};
}

}  // namespace vorl::cli
