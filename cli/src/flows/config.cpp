#include <cli/flows/config.hpp>

#include <string>
#include <vector>

#include <fmt/format.h>

#include <shared/config/tag.hpp>
#include <shared/interfaces.hpp>
#include <shared/little_endian.hpp>

#include <cli/render/progress.hpp>
#include <log/log.hpp>
#include <units/command_session.hpp>
#include <units/config_plan.hpp>
#include <units/requests.hpp>
#include <units/restart_watcher.hpp>
#include <units/selection.hpp>

namespace vorl::cli {

namespace tags = shared::config::tag::tags;

namespace {

std::vector<std::uint8_t> text_bytes(const std::string& text) { return {text.begin(), text.end()}; }
std::vector<std::uint8_t> number_bytes(std::uint16_t value) {
    const auto bytes = shared::le16_bytes(value);
    return {bytes.begin(), bytes.end()};
}

std::vector<units::Replacement> replacements_from(const ConfigArgs& args) {
    std::vector<units::Replacement> out;
    if (args.vendor_id) out.emplace_back(tags::VendorId, number_bytes(*args.vendor_id));
    if (args.product_id) out.emplace_back(tags::ProductId, number_bytes(*args.product_id));
    if (args.manufacturer) out.emplace_back(tags::ManufString, text_bytes(*args.manufacturer));
    if (args.product) out.emplace_back(tags::ProductString, text_bytes(*args.product));
    if (args.serial) out.emplace_back(tags::SerialString, text_bytes(*args.serial));
    return out;
}

// Two units with one serial number cannot be told apart by it: --serial
// then picks either, and wherever the system gives no location the restart
// wait follows the serial.
DeviceResult<void> refuse_duplicate_serial(Context& ctx, const units::UnitSelector& selector,
                                           const hid::HidInterface& unit, const ConfigArgs& args) {
    if (!args.serial) return {};
    auto others = units::others_with_serial(ctx.hid, selector.id, unit.path, *args.serial);
    if (!others) return std::unexpected(others.error());
    if (others->empty()) return {};
    if (args.allow_duplicate_serial) {
        for (const units::Unit& other : *others) {
            log::warn("serial {} is also the unit's at {}; choose them apart with --path or --location", *args.serial,
                      other.any_interface().path);
        }
        return {};
    }
    for (const units::Unit& other : *others) {
        log::error("serial {} is already used by the unit at {}", *args.serial, other.any_interface().path);
    }
    return std::unexpected(DeviceError::message(fmt::format(
        "serial {} is already used by another unit; use --allow-duplicate-serial to set it anyway", *args.serial)));
}

// Everything up to the acknowledged commit; nothing is written unless the
// plan is valid and the serial stays unique. The session closes as this
// returns, before the wait.
DeviceResult<units::ConfigTarget> update(Context& ctx, const units::UnitSelector& selector, const ConfigArgs& args) {
    // config's --serial was given, which a user may have meant as the selector.
    auto unit = units::open_command(ctx.hid, selector, args.serial.has_value());
    if (!unit) return std::unexpected(unit.error());
    if (auto unique = refuse_duplicate_serial(ctx, selector, unit->found, args); !unique) {
        return std::unexpected(unique.error());
    }
    auto current = units::read_config(unit->session);
    if (!current) return std::unexpected(current.error());
    const auto replacements = replacements_from(args);
    auto target = units::planned_update(current->config.tlvs, replacements);
    if (!target) return target;
    if (auto committed = units::write_update(unit->session, replacements); !committed) {
        return std::unexpected(committed.error());
    }
    target->unit = units::restarting_unit(target->unit, unit->found);
    return target;
}

DeviceResult<units::ConfigTarget> restore(Context& ctx, const units::UnitSelector& selector) {
    auto unit = units::open_command(ctx.hid, selector);
    if (!unit) return std::unexpected(unit.error());
    auto info = units::read_hardware(unit->session);
    if (!info) return std::unexpected(info.error());
    auto target = units::planned_reset(*info);
    if (!target) return target;
    if (auto acked = units::restore_defaults(unit->session); !acked) return std::unexpected(acked.error());
    target->unit = units::restarting_unit(target->unit, unit->found);
    return target;
}

DeviceResult<void> verify(Context& ctx, const DeviceResult<units::ConfigTarget>& target, std::string_view done) {
    if (!target) return std::unexpected(target.error());
    WaitProgress progress("waiting for the device to restart");
    units::RestartWatcher watcher(ctx.hid, &progress);
    auto slot = watcher.await_config(target->unit, target->tlvs);
    if (!slot) return std::unexpected(slot.error());
    (void)ctx.out.write(fmt::format("{} (active slot {}).\n", done, *slot));
    (void)ctx.out.flush();
    return {};
}

}  // namespace

DeviceResult<void> apply_config(Context& ctx, const units::UnitSelector& selector, const ConfigArgs& args) {
    if (args.reset) return reset_config(ctx, selector);
    return verify(ctx, update(ctx, selector, args), "Configuration updated successfully");
}

DeviceResult<void> reset_config(Context& ctx, const units::UnitSelector& selector) {
    return verify(ctx, restore(ctx, selector), "Configuration reset to defaults");
}

}  // namespace vorl::cli
