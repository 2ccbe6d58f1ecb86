#include <cli/units/restart_watcher.hpp>

#include <optional>
#include <utility>
#include <variant>

#include <shared/command.hpp>
#include <shared/interfaces.hpp>

#include <cli/units/command_session.hpp>
#include <cli/units/requests.hpp>
#include <log/log.hpp>

namespace vorl::cli {

using shared::hid::command_usage;

namespace {

bool is_gone(const DeviceError& error) {
    return error.kind() == DeviceError::Kind::Disconnected || error.kind() == DeviceError::Kind::NotConnected;
}

// One look at the restarted unit; nothing of a failed attempt is kept, and
// its session closes before the next attempt.
std::optional<std::uint8_t> verified_slot(hid::HidAccess& hid, const hid::HidInterface& interface,
                                          const shared::config::TlvList& expected) {
    auto session = CommandSession::open(hid, interface);
    if (!session) return std::nullopt;
    auto snapshot = read_config(*session);
    if (!snapshot || !(snapshot->config.tlvs == expected)) return std::nullopt;
    return snapshot->active_slot;
}

}  // namespace

UnitSelector restarting_unit(const UnitSelector& after, const hid::HidInterface& before) {
    UnitSelector unit = after;
    if (!before.location.empty()) unit.unit = UnitAtLocation{before.location};
    unit.only_this_id = true;
    return unit;
}

RestartWatcher::RestartWatcher(hid::HidAccess& hid, std::string label)
    : hid_(hid), deadline_(Clock::now() + restart_deadline), progress_(std::move(label)) {}

DeviceResult<std::uint8_t> RestartWatcher::await_config(const UnitSelector& unit,
                                                        const shared::config::TlvList& expected) {
    log::info("waiting for device to restart as {:04x}:{:04x}", unit.id.vid, unit.id.pid);
    if (const auto* by_serial = std::get_if<UnitWithSerial>(&unit.unit)) {
        log::debug("waiting for the unit with serial \"{}\"", by_serial->serial);
    }
    if (const auto* by_location = std::get_if<UnitAtLocation>(&unit.unit)) {
        log::debug("waiting for the unit at location \"{}\"", by_location->location);
    }
    for (;;) {
        auto found = try_find_device(hid_, unit, command_usage);
        if (!found) return std::unexpected(found.error());
        if (*found) {
            if (auto slot = verified_slot(hid_, **found, expected)) {
                log::info("configuration verified in slot {}", *slot);
                return *slot;
            }
        }
        if (expired()) {
            log::error("configuration verification timed out");
            return std::unexpected(DeviceError::message("configuration verification failed"));
        }
        log::debug("device not ready yet, retrying");
        progress_.pause(restart_poll_interval);
    }
}

DeviceResult<bool> RestartWatcher::await_departure(const UnitSelector& unit, hid::InputReader& watch) {
    for (;;) {
        shared::hid::command::Report buffer{};
        progress_.show();
        const auto read = watch.read(buffer, restart_poll_interval);
        progress_.clear();
        if (!read && is_gone(read.error())) return true;
        auto listed = is_listed(hid_, unit, command_usage);
        if (!listed) return std::unexpected(listed.error());
        if (!*listed) return true;
        if (expired()) return false;
        // A handle that fails otherwise fails at once; the listing still paces the wait.
        if (!read) progress_.pause(restart_poll_interval);
    }
}

DeviceResult<bool> RestartWatcher::await_return(const UnitSelector& unit) {
    for (;;) {
        auto found = try_find_device(hid_, unit, command_usage);
        if (!found) return std::unexpected(found.error());
        if (*found && CommandSession::open(hid_, **found)) return true;
        if (expired()) return false;
        log::debug("device not back yet, retrying");
        progress_.pause(restart_poll_interval);
    }
}

}  // namespace vorl::cli
