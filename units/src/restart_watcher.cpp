#include <units/restart_watcher.hpp>

#include <algorithm>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>

#include <shared/command.hpp>
#include <shared/config/tag.hpp>
#include <shared/interfaces.hpp>

#include <log/log.hpp>
#include <units/command_session.hpp>
#include <units/config_difference.hpp>
#include <units/requests.hpp>

#include "restart_sighting.hpp"

namespace vorl::units {

using shared::hid::command_usage;

namespace {

// Read errors of these kinds prove the departure by themselves; after others, await_departure asks
// the listing.
bool is_gone(const DeviceError& error) {
    return error.kind() == DeviceError::Kind::Disconnected || error.kind() == DeviceError::Kind::NotConnected;
}

// One look at the restarted unit; of a failed attempt only the list it
// reported is kept, and its session closes before the next attempt.
struct Look {
    std::optional<std::uint8_t> slot;
    std::optional<shared::config::TlvList> reported;
};
Look look_at(hid::HidAccess& hid, const hid::HidInterface& interface, const shared::config::TlvList& expected) {
    auto session = CommandSession::open(hid, interface);
    if (!session) return {};
    auto snapshot = read_config(*session);
    if (!snapshot) return {};
    if (!(snapshot->config.tlvs == expected)) return {std::nullopt, std::move(snapshot->config.tlvs)};
    return {snapshot->active_slot, std::nullopt};
}

std::optional<std::string> planned_serial(const shared::config::TlvList& expected) {
    const auto* serial = expected.find(shared::config::tag::tags::SerialString);
    if (serial == nullptr) return std::nullopt;
    const auto bytes = serial->value.as_slice();
    return std::string(bytes.begin(), bytes.end());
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

RestartWatcher::RestartWatcher(hid::HidAccess& hid, RestartObserver* observer, RestartTimes times)
    : hid_(hid), observer_(observer), times_(times), started_(Clock::now()), deadline_(started_ + times.deadline) {}

// The time reported runs from construction of the watcher, not from the start of the current wait.
void RestartWatcher::waiting(RestartPhase phase) const {
    if (observer_ == nullptr) return;
    observer_->waiting(phase, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started_));
}

void RestartWatcher::working() const {
    if (observer_ != nullptr) observer_->working();
}

bool RestartWatcher::pause(RestartPhase phase) const {
    waiting(phase);
    std::this_thread::sleep_for(times_.poll_interval);
    working();
    return !cancelled();
}

namespace {

Failure cancelled_wait(Operation operation) { return failure(FailureKind::Cancelled, operation); }

}  // namespace

Result<std::optional<hid::HidInterface>> RestartWatcher::find_restarted(const UnitSelector& unit) {
    if (followed_) return try_find_device(hid_, *followed_, command_usage);
    auto found = try_find_device(hid_, unit, command_usage);
    if (!found || !std::holds_alternative<UnitAtLocation>(unit.unit) || !serial_ || serial_->empty()) return found;
    if (*found && serial_elsewhere_) return found;
    auto followed = follow_by_serial(unit);
    if (!followed || *found) return found;
    return followed;
}

namespace {

// The units under `id` listed with `serial`, other than the one at `awaited`.
Result<std::vector<Unit>> with_serial_elsewhere(hid::HidAccess& hid, UsbVidPid id, const std::string& serial,
                                                const std::string& awaited) {
    auto present = units_present(hid, id);
    if (!present) return std::unexpected(present.error());
    std::erase_if(*present, [&](const Unit& unit) { return unit.serial != serial || unit.location == awaited; });
    return present;
}

}  // namespace

void RestartWatcher::note_serial_elsewhere(UsbVidPid id, const std::string& awaited) {
    if (serial_elsewhere_ || !serial_ || serial_->empty()) return;
    auto others = with_serial_elsewhere(hid_, id, *serial_, awaited);
    if (!others) return;
    serial_elsewhere_.emplace();
    for (const Unit& other : *others) serial_elsewhere_->push_back(other.location);
}

Result<std::optional<hid::HidInterface>> RestartWatcher::follow_by_serial(const UnitSelector& unit) {
    const auto& awaited = std::get<UnitAtLocation>(unit.unit).location;
    if (!serial_elsewhere_) {
        note_serial_elsewhere(unit.id, awaited);
        return std::nullopt;
    }
    auto elsewhere = with_serial_elsewhere(hid_, unit.id, *serial_, awaited);
    if (!elsewhere) return std::unexpected(elsewhere.error());
    if (elsewhere->size() != 1 || !elsewhere->front().command) return std::nullopt;
    const Unit& moved = elsewhere->front();
    if (std::ranges::find(*serial_elsewhere_, moved.location) != serial_elsewhere_->end()) return std::nullopt;
    log::info("the unit did not come back at location \"{}\"; following its serial \"{}\" to location \"{}\"", awaited,
              *serial_, moved.location);
    followed_ = UnitSelector{unit.id, moved.location.empty() ? UnitChoice{UnitWithSerial{*serial_}}
                                                             : UnitChoice{UnitAtLocation{moved.location}}};
    followed_->only_this_id = true;
    return moved.command;
}

// At the deadline: a unit that came back with another list failed the
// verification, one that never answered in time timed out.
void RestartWatcher::back_otherwise(const shared::config::TlvList& expected,
                                    const shared::config::TlvList& reported) const {
    log::warn("back; {}", config_difference(expected.items(), reported.items()));
    if (observer_ != nullptr) observer_->back_otherwise(expected, reported);
}

void RestartWatcher::back_under(UsbVidPid found, UsbVidPid expected) const {
    log::warn("back at its location under {}, expected {}", found, expected);
    if (observer_ != nullptr) observer_->back_under(found, expected);
}

void RestartWatcher::tell_unverified(const UnitSelector& unit, const shared::config::TlvList& expected,
                                     const std::optional<shared::config::TlvList>& reported,
                                     std::optional<UsbVidPid> elsewhere) const {
    if (reported) {
        log::error("the unit came back with another configuration: {}",
                   config_difference(expected.items(), reported->items()));
    } else if (elsewhere) {
        log::error("the unit is back at its location under its old ID {}, not {}", *elsewhere, unit.id);
    } else {
        log::error("the unit did not come back within {} s", times_.deadline.count() / 1000.0);
    }
}

Failure RestartWatcher::unverified(const UnitSelector& unit, const shared::config::TlvList& expected,
                                   std::optional<shared::config::TlvList> reported) const {
    Failure made = failure(reported ? FailureKind::Verification : FailureKind::Timeout, Operation::AwaitConfig);
    if (const auto* by_serial = std::get_if<UnitWithSerial>(&unit.unit)) made.unit.serial = by_serial->serial;
    if (const auto* by_location = std::get_if<UnitAtLocation>(&unit.unit)) made.unit.location = by_location->location;
    // The unit is watched for where it is plugged in; it is the one that
    // is to come back with the serial planned.
    if (auto serial = planned_serial(expected)) made.unit.serial = std::move(*serial);
    made.id = unit.id;
    made.expected.assign(expected.items().begin(), expected.items().end());
    if (reported) made.reported.emplace(reported->items().begin(), reported->items().end());
    made.waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started_);
    return made;
}

Result<std::uint8_t> RestartWatcher::await_config(const UnitSelector& unit, const shared::config::TlvList& expected) {
    log::info("waiting for device to restart as {}", unit.id);
    if (const auto* by_serial = std::get_if<UnitWithSerial>(&unit.unit)) {
        log::debug("waiting for the unit with serial \"{}\"", by_serial->serial);
    }
    if (const auto* by_location = std::get_if<UnitAtLocation>(&unit.unit)) {
        log::debug("waiting for the unit at location \"{}\"", by_location->location);
    }
    if (!serial_) serial_ = planned_serial(expected);
    // The last list the unit reported, if it came back at all.
    std::optional<shared::config::TlvList> reported;
    std::optional<UsbVidPid> elsewhere;  // the ID it is back under at its location
    for (;;) {
        auto found = find_restarted(unit);
        if (!found) return std::unexpected(found.error());
        if (*found) {
            Look look = look_at(hid_, **found, expected);
            if (look.slot) {
                log::info("configuration verified in slot {}", *look.slot);
                return *look.slot;
            }
            if (look.reported && !(reported && *reported == *look.reported)) back_otherwise(expected, *look.reported);
            if (look.reported) reported = std::move(look.reported);
        } else if (auto other = other_id_at_location(hid_, unit); other && !(elsewhere && *elsewhere == *other)) {
            back_under(*other, unit.id);
            elsewhere = other;
        }
        if (expired()) {
            tell_unverified(unit, expected, reported, elsewhere);
            log::error("configuration verification timed out");
            return std::unexpected(unverified(unit, expected, std::move(reported)));
        }
        log::debug("device not ready yet, retrying");
        if (!pause(RestartPhase::Verifying)) return std::unexpected(cancelled_wait(Operation::AwaitConfig));
    }
}

Result<void> RestartWatcher::watch(const hid::HidInterface& interface) {
    auto reader = hid_.open_input(interface);
    if (!reader) return std::unexpected(about(from_layer(reader.error(), Operation::Open), interface));
    watched_ = std::move(*reader);
    serial_ = interface.serial;
    if (!interface.location.empty()) {
        note_serial_elsewhere(UsbVidPid{interface.vendor_id, interface.product_id}, interface.location);
    }
    return {};
}

Result<bool> RestartWatcher::await_departure(const UnitSelector& unit) {
    if (!watched_) {
        Failure unwatched = failure(FailureKind::Io, Operation::AwaitReturn);
        unwatched.detail = "no handle watches the unit";
        return std::unexpected(std::move(unwatched));
    }
    for (;;) {
        shared::hid::command::Report buffer{};
        waiting(RestartPhase::Leaving);
        const auto read = watched_->read(buffer, times_.poll_interval);
        working();
        if (cancelled()) return std::unexpected(cancelled_wait(Operation::AwaitReturn));
        if (!read && is_gone(read.error())) return true;
        auto listed = is_listed(hid_, unit, command_usage);
        if (!listed) return std::unexpected(listed.error());
        if (!*listed) return true;
        if (expired()) return false;
        // A handle that fails otherwise fails at once; the listing still paces the wait.
        if (!read && !pause(RestartPhase::Leaving)) return std::unexpected(cancelled_wait(Operation::AwaitReturn));
    }
}

Result<bool> RestartWatcher::await_return(const UnitSelector& unit) {
    for (;;) {
        auto found = find_restarted(unit);
        if (!found) return std::unexpected(found.error());
        if (*found && CommandSession::open(hid_, **found)) return true;
        if (expired()) return false;
        log::debug("device not back yet, retrying");
        if (!pause(RestartPhase::Returning)) return std::unexpected(cancelled_wait(Operation::AwaitReturn));
    }
}

}  // namespace vorl::units
