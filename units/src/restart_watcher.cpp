/*
 * Follows a unit through a restart by polling until it has left, has come back or holds the
 * expected configuration. The waits of one watcher share a single deadline set at construction, so
 * time spent in await_departure is no longer available to await_return. watch has to succeed
 * before await_departure, which reads from the handle it stores. Running out of time is an error
 * in await_config, but a plain false in the other two waits.
 */
#include <units/restart_watcher.hpp>

#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>

#include <shared/command.hpp>
#include <shared/interfaces.hpp>

#include <log/log.hpp>
#include <units/command_session.hpp>
#include <units/requests.hpp>

namespace vorl::units {

using shared::hid::command_usage;

namespace {

// Read errors of these kinds prove the departure by themselves; after others, await_departure asks
// the listing.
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
    // Only the TLV list is compared; the active slot is handed back unchecked. A unit that still
    // answers with its old configuration counts as not ready, so the caller tries again.
    if (!snapshot || !(snapshot->config.tlvs == expected)) return std::nullopt;
    return snapshot->active_slot;
}

}  // namespace

// A known location replaces the choice in `after`, so the unit is still found if its serial number
// changes with the restart. Without one, the choice stays as given. only_this_id stops
// chosen_units from accepting a unit under another ID, such as one still listed under its old ID.
UnitSelector restarting_unit(const UnitSelector& after, const hid::HidInterface& before) {
    UnitSelector unit = after;
    if (!before.location.empty()) unit.unit = UnitAtLocation{before.location};
    unit.only_this_id = true;
    return unit;
}

// Members initialise in the order of their declaration, so started_ must stay declared before
// deadline_, which is computed from it.
RestartWatcher::RestartWatcher(hid::HidAccess& hid, RestartObserver* observer)
    : hid_(hid), observer_(observer), started_(Clock::now()), deadline_(started_ + restart_deadline) {}

// The time reported runs from construction of the watcher, not from the start of the current wait.
void RestartWatcher::waiting(RestartPhase phase) const {
    if (observer_ == nullptr) return;
    observer_->waiting(phase, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started_));
}

void RestartWatcher::working() const {
    if (observer_ != nullptr) observer_->working();
}

// Returns false once the wait is cancelled. The sleep is not cut short, so a cancellation during
// it is noticed only when the interval ends.
bool RestartWatcher::pause(RestartPhase phase) const {
    waiting(phase);
    std::this_thread::sleep_for(restart_poll_interval);
    working();
    return !cancelled();
}

namespace {

DeviceError cancelled_wait() { return DeviceError::message(std::string(wait_cancelled_text)); }

}  // namespace

DeviceResult<std::uint8_t> RestartWatcher::await_config(const UnitSelector& unit,
                                                        const shared::config::TlvList& expected) {
    log::info("waiting for device to restart as {}", unit.id);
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
            // The test is for a present value, not a nonzero one: a match in slot 0 ends the wait
            // as well.
            if (auto slot = verified_slot(hid_, **found, expected)) {
                log::info("configuration verified in slot {}", *slot);
                return *slot;
            }
        }
        // Checked after the look at the unit, so even a wait that begins past the deadline looks
        // once.
        if (expired()) {
            log::error("configuration verification timed out");
            return std::unexpected(DeviceError::message("configuration verification failed"));
        }
        log::debug("device not ready yet, retrying");
        if (!pause(RestartPhase::Verifying)) return std::unexpected(cancelled_wait());
    }
}

DeviceResult<void> RestartWatcher::watch(const hid::HidInterface& interface) {
    auto reader = hid_.open_input(interface);
    if (!reader) return std::unexpected(reader.error());
    watched_ = std::move(*reader);
    return {};
}

DeviceResult<bool> RestartWatcher::await_departure(const UnitSelector& unit) {
    if (!watched_) return std::unexpected(DeviceError::message("no handle watches the unit"));
    for (;;) {
        // What arrives in the buffer is ignored. The read serves as the timed wait, and its error
        // can reveal the departure before the listing does.
        shared::hid::command::Report buffer{};
        waiting(RestartPhase::Leaving);
        const auto read = watched_->read(buffer, restart_poll_interval);
        working();
        if (cancelled()) return std::unexpected(cancelled_wait());
        if (!read && is_gone(read.error())) return true;
        auto listed = is_listed(hid_, unit, command_usage);
        if (!listed) return std::unexpected(listed.error());
        if (!*listed) return true;
        if (expired()) return false;
        // A handle that fails otherwise fails at once; the listing still paces the wait.
        if (!read && !pause(RestartPhase::Leaving)) return std::unexpected(cancelled_wait());
    }
}

DeviceResult<bool> RestartWatcher::await_return(const UnitSelector& unit) {
    for (;;) {
        auto found = try_find_device(hid_, unit, command_usage);
        if (!found) return std::unexpected(found.error());
        // Being listed is not enough: the unit counts as back once a command session opens. That
        // session is a temporary and closes before the function returns.
        if (*found && CommandSession::open(hid_, **found)) return true;
        if (expired()) return false;
        log::debug("device not back yet, retrying");
        if (!pause(RestartPhase::Returning)) return std::unexpected(cancelled_wait());
    }
}

}  // namespace vorl::units
