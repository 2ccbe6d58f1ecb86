#include <units/telemetry_feed.hpp>

#include <algorithm>
#include <thread>
#include <utility>

#include <shared/interfaces.hpp>
#include <shared/telemetry_report.hpp>

#include <log/log.hpp>
#include <units/command_session.hpp>
#include <units/requests.hpp>
#include <units/telemetry.hpp>

namespace vorl::units {

namespace {

// Reports a poll takes from one unit before it turns to the next, so that a
// unit sending faster than the feed reads cannot starve the others.
constexpr std::size_t reports_per_turn = 256;

std::optional<shared::hardware::HardwareInfo> hardware_of(hid::HidAccess& hid, const Unit& unit) {
    if (!unit.command) return std::nullopt;
    auto session = CommandSession::open(hid, *unit.command);
    if (!session) return std::nullopt;
    auto info = read_hardware(*session);
    if (!info) {
        log::warn("no hardware information from {}: {}", unit.serial, kind_key(info.error().kind));
        return std::nullopt;
    }
    return std::move(*info);
}

}  // namespace

struct TelemetryFeed::OpenUnit {
    std::unique_ptr<hid::InputReader> reader;
    bool listed = true;
};

std::vector<std::string> unit_keys(const std::vector<Unit>& units) {
    std::vector<std::string> keys;
    keys.reserve(units.size());
    for (const Unit& unit : units) {
        const auto same_serial = std::ranges::count(units, unit.serial, &Unit::serial);
        if (!unit.serial.empty() && same_serial == 1) {
            keys.push_back(unit.serial);
        } else {
            keys.push_back(unit.serial + "@" + (unit.telemetry ? unit.telemetry->path : unit.command->path));
        }
    }
    return keys;
}

TelemetryFeed::TelemetryFeed(hid::HidAccess& hid, UnitSelector selector, FeedOptions options)
    : hid_(hid), selector_(std::move(selector)), options_(options) {}

TelemetryFeed::~TelemetryFeed() = default;

Result<void> TelemetryFeed::poll(std::vector<FeedEvent>& events) {
    Result<void> listed;
    if (Clock::now() >= next_listing_) {
        next_listing_ = Clock::now() + options_.relist_interval;
        listed = relist(events);
    }
    bool read_any = false;
    for (auto it = open_.begin(); it != open_.end();) {
        read_any = drain(it->first, *it->second, events) || read_any;
        it = it->second->reader ? std::next(it) : open_.erase(it);
    }
    if (!read_any) std::this_thread::sleep_for(options_.idle_wait);
    return listed;
}

Result<void> TelemetryFeed::relist(std::vector<FeedEvent>& events) {
    auto present = units_present(hid_, selector_.id);
    if (!present) return std::unexpected(present.error());
    std::erase_if(*present, [](const Unit& unit) { return !unit.telemetry; });
    const auto units = chosen_units(std::move(*present), selector_);
    const auto keys = unit_keys(units);
    for (auto& [key, unit] : open_) unit->listed = std::ranges::find(keys, key) != keys.end();
    for (auto it = open_.begin(); it != open_.end();) {
        if (it->second->listed) {
            ++it;
            continue;
        }
        events.emplace_back(UnitGone{it->first, DeviceError::disconnected()});
        it = open_.erase(it);
    }
    for (std::size_t i = 0; i < units.size(); ++i) {
        if (!open_.contains(keys[i])) open_unit(keys[i], units[i], events);
    }
    return {};
}

// A unit that does not open now (udev may grant access a moment after it
// appears) is tried again at the next listing.
void TelemetryFeed::open_unit(const std::string& key, const Unit& unit, std::vector<FeedEvent>& events) {
    auto reader = hid_.open_input(*unit.telemetry);
    if (!reader) {
        log::debug("telemetry of {} does not open yet: {}", key, reader.error().display());
        return;
    }
    auto hardware = options_.read_hardware ? hardware_of(hid_, unit) : std::nullopt;
    log::info("reading telemetry of {}", key);
    events.emplace_back(UnitAppeared{key, unit, std::move(hardware)});
    open_.emplace(key, std::make_unique<OpenUnit>(OpenUnit{std::move(*reader)}));
}

bool TelemetryFeed::drain(const std::string& key, OpenUnit& unit, std::vector<FeedEvent>& events) {
    std::size_t taken = 0;
    for (; taken < reports_per_turn; ++taken) {
        auto reading = read_telemetry(*unit.reader, std::chrono::milliseconds::zero());
        if (!reading) {
            events.emplace_back(UnitGone{key, reading.error()});
            unit.reader.reset();
            break;
        }
        if (std::holds_alternative<Silence>(*reading)) break;
        const auto steady = Clock::now();
        if (const auto* snapshot = std::get_if<shared::AudioTelemetrySnapshot>(&*reading)) {
            events.emplace_back(FeedReport{key, *snapshot, steady, std::chrono::system_clock::now()});
        } else {
            events.emplace_back(FeedUnusable{key, steady, std::get<UnusableReport>(*reading).cause});
        }
    }
    return taken > 0;
}

}  // namespace vorl::units
