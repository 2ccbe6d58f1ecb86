#include <cli/flows/hardware.hpp>

#include <shared/interfaces.hpp>

#include <cli/render/hardware_text.hpp>
#include <cli/units/command_session.hpp>
#include <cli/units/requests.hpp>
#include <log/log.hpp>

namespace vorl::cli {

DeviceResult<void> show_hardware(Context& ctx, const UnitSelector& selector, RecordFormat format) {
    auto found = find_device(ctx.hid, selector, shared::hid::command_usage);
    if (!found) return std::unexpected(found.error());
    auto session = CommandSession::open(ctx.hid, *found);
    if (!session) return std::unexpected(session.error());
    auto info = read_hardware(*session);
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
