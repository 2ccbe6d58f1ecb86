#include <cli/failure_words.hpp>
#include <cli/flows/config.hpp>

#include <string_view>

#include <fmt/format.h>

#include <cli/render/progress.hpp>
#include <units/config_round.hpp>

namespace vorl::cli {

namespace {

units::ConfigChange change_of(const ConfigArgs& args) {
    return units::ConfigChange{args.vendor_id, args.product_id, args.manufacturer,
                               args.product,   args.serial,     args.allow_duplicate_serial};
}

DeviceResult<void> verify(Context& ctx, const units::Result<units::ConfigTarget>& target, std::string_view done) {
    if (!target) return failed(target.error());
    WaitProgress progress("waiting for the device to restart");
    auto slot = units::await_config_target(ctx.hid, *target, &progress);
    if (!slot) return failed(slot.error());
    (void)ctx.out.write(fmt::format("{} (active slot {}).\n", done, *slot));
    (void)ctx.out.flush();
    return {};
}

}  // namespace

DeviceResult<void> apply_config(Context& ctx, const units::UnitSelector& selector, const ConfigArgs& args) {
    if (args.reset) return reset_config(ctx, selector);
    // config's --serial was given, which a user may have meant as the selector.
    set_config_serial_given(args.serial.has_value());
    auto written = units::write_config_update(ctx.hid, selector, change_of(args));
    set_config_serial_given(false);
    return verify(ctx, written, "Configuration updated successfully");
}

DeviceResult<void> reset_config(Context& ctx, const units::UnitSelector& selector) {
    return verify(ctx, units::write_config_reset(ctx.hid, selector), "Configuration reset to defaults");
}

}  // namespace vorl::cli
