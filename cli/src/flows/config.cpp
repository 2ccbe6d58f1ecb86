#include <cli/flows/config.hpp>

#include <chrono>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include <shared/config/schema.hpp>
#include <shared/interfaces.hpp>
#include <shared/little_endian.hpp>

#include <cli/byte_lists.hpp>
#include <cli/discovery.hpp>
#include <cli/flows/hardware.hpp>
#include <cli/flows/show.hpp>
#include <cli/progress.hpp>
#include <log/log.hpp>

namespace vorl {

using namespace shared::config;
using shared::hid::command::CommandKind;

namespace {

using Replacement = std::pair<ConfigTag, std::vector<std::uint8_t>>;

// What the device must report once it has restarted, and the unit it comes
// back as.
struct Target {
    TlvList tlvs;
    DeviceSelector unit;
};

std::vector<std::uint8_t> text_bytes(const std::string& text) { return {text.begin(), text.end()}; }
std::vector<std::uint8_t> number_bytes(std::uint16_t value) {
    const auto bytes = shared::le16_bytes(value);
    return {bytes.begin(), bytes.end()};
}

std::vector<Replacement> replacements_from(const cli::ConfigArgs& args) {
    std::vector<Replacement> out;
    if (args.vendor_id) out.emplace_back(tag::tags::VendorId, number_bytes(*args.vendor_id));
    if (args.product_id) out.emplace_back(tag::tags::ProductId, number_bytes(*args.product_id));
    if (args.manufacturer) out.emplace_back(tag::tags::ManufString, text_bytes(*args.manufacturer));
    if (args.product) out.emplace_back(tag::tags::ProductString, text_bytes(*args.product));
    if (args.serial) out.emplace_back(tag::tags::SerialString, text_bytes(*args.serial));
    return out;
}

// The current list with every replacement upserted: existing tags keep their
// place, new ones go to the end, unknown tags stay as they were.
DeviceResult<TlvList> target_list(TlvList expected, const std::vector<Replacement>& replacements) {
    for (const auto& [tag, bytes] : replacements) {
        auto value = ConfigBytes::from_slice(bytes);
        if (!value) {
            return std::unexpected(
                DeviceError::message(fmt::format("invalid value for {}: {}", tag.debug(), value.error().message())));
        }
        if (auto upserted = expected.upsert(Tlv{tag, *value}); !upserted) {
            return std::unexpected(DeviceError::message("config too large: " + upserted.error().message()));
        }
    }
    return expected;
}

DeviceResult<void> write_update(CommandSession& session, const std::vector<Replacement>& replacements) {
    log::info("applying {} change(s)", replacements.size());
    for (const auto& [tag, bytes] : replacements) {
        if (auto replaced = replace_tlv(session, tag, bytes); !replaced) return replaced;
    }
    log::info("committing configuration to flash");
    return session.update_command(CommandKind::CommitConfig);
}

// Everything up to the acknowledged commit. The session closes as this
// returns, before the wait for the restart.
DeviceResult<Target> update_device(hid::HidAccess& hid, const DeviceSelector& device, const cli::ConfigArgs& args) {
    auto session = CommandSession::find_and_open(hid, device);
    if (!session) return std::unexpected(session.error());
    auto current = read_config(*session);
    if (!current) return std::unexpected(current.error());

    const auto replacements = replacements_from(args);
    auto expected = target_list(current->config.tlvs, replacements);
    if (!expected) return std::unexpected(expected.error());
    // Validating the target also yields the unit the device will come back
    // as, before anything is written: a stored list without VendorId or
    // ProductId is valid and the device enumerates under the defaults.
    auto unit = unit_after_restart(*expected);
    if (!unit) return std::unexpected(unit.error());

    if (auto committed = write_update(*session, replacements); !committed) return std::unexpected(committed.error());
    return Target{std::move(*expected), std::move(*unit)};
}

// The device enumerates with the identity and the serial number of its
// configuration; without a serial in it, it reports none.
DeviceSelector unit_of(const DeviceConfig& config) {
    const std::string serial = config.usb_serial ? std::string(config.usb_serial->as_str()) : std::string();
    return DeviceSelector{UsbVidPid{config.usb_vendor_id, config.usb_product_id}, UnitWithSerial{serial}};
}

// The defaults the device restores, with the serial string made of its
// hardware identifier.
DeviceResult<Target> default_target(const shared::hardware::HardwareInfo& info) {
    auto defaults = DeviceConfig::with_defaults(DeviceConfig::serial_from_uuid(info.uuid));
    if (!defaults) {
        return std::unexpected(DeviceError::message("invalid default configuration: " + defaults.error().message()));
    }
    auto tlvs = defaults->to_tlvs();
    if (!tlvs) {
        return std::unexpected(DeviceError::message("invalid default configuration: " + tlvs.error().message()));
    }
    return Target{std::move(*tlvs), unit_of(*defaults)};
}

// The target is computed before the ResetConfig command, so a failure there
// leaves the device untouched. The session closes as this returns.
DeviceResult<Target> restore_defaults(hid::HidAccess& hid, const DeviceSelector& device) {
    auto session = CommandSession::find_and_open(hid, device);
    if (!session) return std::unexpected(session.error());
    auto info = read_hardware(*session);
    if (!info) return std::unexpected(info.error());
    auto target = default_target(*info);
    if (!target) return target;

    log::info("restoring default configuration");
    if (auto acked = session->command(CommandKind::ResetConfig); !acked) return std::unexpected(acked.error());
    return target;
}

// One look for the restarted device; nothing of a failed attempt is kept, and
// its session closes before the next attempt.
std::optional<std::uint8_t> attempt(hid::HidAccess& hid, const hid::HidInterface& device, const TlvList& expected) {
    auto session = CommandSession::open(hid, device);
    if (!session) return std::nullopt;
    auto snapshot = read_config(*session);
    if (!snapshot || !(snapshot->config.tlvs == expected)) return std::nullopt;
    return snapshot->active_slot;
}

void print_result(Output& out, const std::string& line) {
    (void)out.write(line);
    (void)out.flush();
}

}  // namespace

DeviceResult<void> apply_config(Context& ctx, const DeviceSelector& device, const cli::ConfigArgs& args) {
    if (args.reset) return reset_config(ctx, device);
    auto target = update_device(ctx.hid, device, args);
    if (!target) return std::unexpected(target.error());
    auto slot = await_config(ctx.hid, target->tlvs, target->unit);
    if (!slot) return std::unexpected(slot.error());
    print_result(ctx.out, fmt::format("Configuration updated successfully (active slot {}).\n", *slot));
    return {};
}

DeviceResult<void> replace_tlv(CommandSession& session, ConfigTag tag, std::span<const std::uint8_t> value) {
    log::info("setting {} ({} bytes)", tag.debug(), value.size());
    log::debug("value for {}: {}", tag.debug(), HexList{value});
    return session.update_command(CommandKind::ReplaceTlv, replace_tlv_payload(tag, value));
}

DeviceResult<void> reset_config(Context& ctx, const DeviceSelector& device) {
    auto target = restore_defaults(ctx.hid, device);
    if (!target) return std::unexpected(target.error());
    auto slot = await_config(ctx.hid, target->tlvs, target->unit);
    if (!slot) return std::unexpected(slot.error());
    print_result(ctx.out, fmt::format("Configuration reset to defaults (active slot {}).\n", *slot));
    return {};
}

DeviceResult<DeviceSelector> unit_after_restart(const TlvList& tlvs) {
    auto config = DeviceConfig::from_tlvs(tlvs);
    if (!config) return std::unexpected(DeviceError::message("invalid configuration: " + config.error().message()));
    return unit_of(*config);
}

DeviceResult<std::uint8_t> await_config(hid::HidAccess& hid, const TlvList& expected,
                                        const DeviceSelector& expected_unit) {
    const auto deadline = std::chrono::steady_clock::now() + restart_deadline;
    log::info("waiting for device to restart as {:04x}:{:04x}", expected_unit.id.vid, expected_unit.id.pid);
    if (const auto* by_serial = std::get_if<UnitWithSerial>(&expected_unit.unit)) {
        log::debug("waiting for the unit with serial \"{}\"", by_serial->serial);
    }
    WaitProgress progress("waiting for the device to restart");
    for (;;) {
        auto found = try_find_device(hid, expected_unit, shared::hid::command_usage);
        if (!found) return std::unexpected(found.error());
        if (*found) {
            if (auto slot = attempt(hid, **found, expected)) {
                log::info("configuration verified in slot {}", *slot);
                return *slot;
            }
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            log::error("configuration verification timed out");
            return std::unexpected(DeviceError::message("configuration verification failed"));
        }
        log::debug("device not ready yet, retrying");
        progress.pause(restart_poll_interval);
    }
}

}  // namespace vorl
