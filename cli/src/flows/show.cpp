#include <cli/failure_words.hpp>
#include <cli/flows/show.hpp>

#include <cli/render/config_text.hpp>
#include <log/log.hpp>
#include <units/command_session.hpp>
#include <units/requests.hpp>

namespace vorl::cli {

DeviceResult<void> show_config(Context& ctx, const units::UnitSelector& selector, RecordFormat format) {
    auto unit = units::open_command(ctx.hid, selector);
    if (!unit) return failed(unit.error());
    auto snapshot = units::read_config(unit->session);
    if (!snapshot) return failed(snapshot.error());
    log::info("printing configuration");
    if (format == RecordFormat::Json) {
        print_config_json(ctx.out, *snapshot);
    } else {
        print_config(ctx.out, *snapshot);
    }
    return {};
}

}  // namespace vorl::cli
