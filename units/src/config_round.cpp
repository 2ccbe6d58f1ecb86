#include <units/config_round.hpp>

#include <chrono>
#include <utility>

#include <fmt/format.h>

#include <shared/config/tag.hpp>
#include <shared/interfaces.hpp>
#include <shared/little_endian.hpp>

#include <log/log.hpp>
#include <units/command_session.hpp>
#include <units/notices.hpp>

namespace vorl::units {

namespace tags = shared::config::tag::tags;

namespace {

std::vector<std::uint8_t> text_bytes(const std::string& text) { return {text.begin(), text.end()}; }
std::vector<std::uint8_t> number_bytes(std::uint16_t value) {
    const auto bytes = shared::le16_bytes(value);
    return {bytes.begin(), bytes.end()};
}

std::string unit_text(const hid::HidInterface& interface) {
    const std::string serial = interface.serial.value_or("");
    const UsbVidPid id{interface.vendor_id, interface.product_id};
    if (serial.empty()) return fmt::format("{}", id);
    return fmt::format("{} (serial {})", id, serial);
}

}  // namespace

std::vector<Replacement> replacements_of(const ConfigChange& change) {
    std::vector<Replacement> out;
    if (change.vendor_id) out.emplace_back(tags::VendorId, number_bytes(*change.vendor_id));
    if (change.product_id) out.emplace_back(tags::ProductId, number_bytes(*change.product_id));
    if (change.manufacturer) out.emplace_back(tags::ManufString, text_bytes(*change.manufacturer));
    if (change.product) out.emplace_back(tags::ProductString, text_bytes(*change.product));
    if (change.serial) out.emplace_back(tags::SerialString, text_bytes(*change.serial));
    return out;
}

Result<void> refuse_duplicate_serial(hid::HidAccess& hid, const UnitSelector& selector, const hid::HidInterface& unit,
                                     const ConfigChange& change) {
    if (!change.serial) return {};
    auto others = others_with_serial(hid, selector.id, unit.path, *change.serial);
    if (!others) return std::unexpected(others.error());
    if (others->empty()) return {};
    if (change.allow_duplicate_serial) {
        for (const Unit& other : *others) notify(SerialShared{*change.serial, other.any_interface().path});
        return {};
    }
    Failure taken = about(failure(FailureKind::InvalidConfig, Operation::WriteConfig), unit);
    taken.config = ConfigFault::SerialTaken;
    taken.field = tags::SerialString;
    taken.hint = Hint::AllowDuplicateSerial;
    for (const Unit& other : *others) {
        log::error("serial {} is already used by the unit at {}", *change.serial, other.any_interface().path);
        taken.sharing_paths.push_back(other.any_interface().path);
    }
    taken.taken_serial = *change.serial;
    return std::unexpected(std::move(taken));
}

Result<ConfigTarget> write_config_update(hid::HidAccess& hid, const UnitSelector& selector,
                                         const ConfigChange& change) {
    auto unit = open_command(hid, selector);
    if (!unit) return std::unexpected(unit.error());
    if (auto unique = refuse_duplicate_serial(hid, selector, unit->found, change); !unique) {
        return std::unexpected(unique.error());
    }
    auto current = read_config(unit->session);
    if (!current) return std::unexpected(about(current.error(), unit->found));
    const auto replacements = replacements_of(change);
    auto target = planned_update(current->config.tlvs, replacements);
    if (!target) return std::unexpected(about(target.error(), unit->found));
    if (auto committed = write_update(unit->session, replacements); !committed) {
        Failure failed = about(committed.error(), unit->found);
        failed.operation = Operation::WriteConfig;
        return std::unexpected(std::move(failed));
    }
    target->unit = restarting_unit(target->unit, unit->found);
    return target;
}

Result<ConfigTarget> write_config_reset(hid::HidAccess& hid, const UnitSelector& selector) {
    auto unit = open_command(hid, selector);
    if (!unit) return std::unexpected(unit.error());
    auto info = read_hardware(unit->session);
    if (!info) return std::unexpected(about(info.error(), unit->found));
    auto target = planned_reset(*info);
    if (!target) return std::unexpected(about(target.error(), unit->found));
    if (auto acked = restore_defaults(unit->session); !acked) {
        Failure failed = about(acked.error(), unit->found);
        failed.operation = Operation::ResetConfig;
        return std::unexpected(std::move(failed));
    }
    target->unit = restarting_unit(target->unit, unit->found);
    return target;
}

Result<std::uint8_t> await_config_target(hid::HidAccess& hid, const ConfigTarget& target, RestartObserver* observer,
                                         RestartTimes times) {
    RestartWatcher watcher(hid, observer, times);
    return watcher.await_config(target.unit, target.tlvs);
}

UnitSelector same_unit(const hid::HidInterface& interface) {
    const UnitSelector identity{UsbVidPid{interface.vendor_id, interface.product_id},
                                UnitWithSerial{interface.serial.value_or("")}};
    return restarting_unit(identity, interface);
}

Result<void> reboot_round(hid::HidAccess& hid, const UnitSelector& selector, const RebootRound& round,
                          RestartObserver* observer, const std::function<void(const hid::HidInterface&)>& sent,
                          RestartTimes times) {
    auto found = find_device(hid, selector, shared::hid::command_usage);
    if (!found) {
        Failure failed = found.error();
        if (failed.operation != Operation::Search) failed.operation = Operation::Reboot;
        return std::unexpected(std::move(failed));
    }
    RestartWatcher watcher(hid, observer, times);
    // Watched before the command, so that the wait sees the unit go even when
    // it is listed again before anyone looks.
    if (round.wait) {
        if (auto watching = watcher.watch(*found); !watching) return watching;
    }
    if (auto done = reboot(hid, *found, round.bootloader); !done) return done;
    if (sent) sent(*found);
    if (!round.wait) return {};

    log::info("waiting for {} to {}", unit_text(*found), round.bootloader ? "leave the HID bus" : "come back");
    const UnitSelector unit = same_unit(*found);
    const auto started = std::chrono::steady_clock::now();
    const auto operation = round.bootloader ? Operation::AwaitLeaving : Operation::AwaitReturn;
    const auto waited = [&](Failure failed) {
        failed = about(std::move(failed), *found);
        failed.operation = operation;
        failed.waited =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        return std::unexpected(std::move(failed));
    };
    const auto timed_out = [&] { return waited(failure(FailureKind::Timeout, operation)); };
    auto left = watcher.await_departure(unit);
    if (!left) return waited(left.error());
    if (!*left) return timed_out();
    if (!round.bootloader) {
        auto back = watcher.await_return(unit);
        if (!back) return waited(back.error());
        if (!*back) {
            log::error("the unit did not come back within {} s", times.deadline.count() / 1000.0);
            return timed_out();
        }
    }
    return {};
}

}  // namespace vorl::units
