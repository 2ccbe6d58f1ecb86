#include <cli/failure_words.hpp>
#include <cli/flows/hardware.hpp>

#include <cli/render/hardware_text.hpp>
#include <log/log.hpp>
#include <units/command_session.hpp>
#include <units/requests.hpp>

namespace vorl::cli {

DeviceResult<void> show_hardware(Context& ctx, const units::UnitSelector& selector, RecordFormat format) {
    auto unit = units::open_command(ctx.hid, selector);
    if (!unit) return failed(unit.error());
    auto info = units::read_hardware(unit->session);
    if (!info) return failed(info.error());
    log::info("printing hardware info");
    if (format == RecordFormat::Json) {
        print_hardware_json(ctx.out, *info);
    } else {
        print_hardware(ctx.out, *info);
    }
    return {};
}

}  // namespace vorl::cli
