#include <units/telemetry_feed.hpp>

#include <algorithm>
#include <thread>
#include <type_traits>
#include <utility>

#include <shared/interfaces.hpp>
#include <shared/telemetry_report.hpp>

#include <log/log.hpp>
#include <units/command_session.hpp>
#include <units/requests.hpp>
#include <units/telemetry.hpp>
#include <units/telemetry_stream.hpp>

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

// Turns what the unit's stream reads into the feed's events.
class EventSink final : public TelemetrySink {
public:
    EventSink(const std::string& key, std::vector<FeedEvent>& events) : key_(key), events_(events) {}
    void take(const shared::AudioTelemetrySnapshot& snapshot, const Receipt& receipt) override {
        events_.emplace_back(FeedReport{key_, snapshot, TelemetryFeed::Clock::now(), std::chrono::system_clock::now(),
                                        receipt.recorded});
        ++taken;
    }
    void unusable(const UnusableReport& report, const Receipt& receipt) override {
        events_.emplace_back(FeedUnusable{key_, TelemetryFeed::Clock::now(), report.cause, receipt.recorded});
        ++taken;
    }
    std::size_t taken = 0;

private:
    const std::string& key_;
    std::vector<FeedEvent>& events_;
};

// Silence ends nothing here: each read takes only what is waiting.
const StreamRules feed_rules{.count = std::nullopt,
                             .silence = std::nullopt,
                             .slice = std::chrono::milliseconds::zero(),
                             .unusable = OnUnusable::Count,
                             .clock = {}};

const std::atomic<bool> never_stopped{false};

}  // namespace

struct TelemetryFeed::OpenUnit {
    explicit OpenUnit(std::unique_ptr<hid::InputReader> opened)
        : reader(std::move(opened)), stream(*reader, feed_rules) {}
    std::unique_ptr<hid::InputReader> reader;
    TelemetryStream stream;
    bool listed = true;
    bool ended = false;  // its recording has played to the end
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
    open_.emplace(key, std::make_unique<OpenUnit>(std::move(*reader)));
}

bool TelemetryFeed::drain(const std::string& key, OpenUnit& unit, std::vector<FeedEvent>& events) {
    if (unit.ended) return false;
    EventSink sink(key, events);
    const auto ending = unit.stream.run(sink, never_stopped, reports_per_turn);
    if (!ending) return sink.taken > 0;
    if (ending->how == StreamEnding::How::RecordingEnded) {
        events.emplace_back(RecordingEnded{key});
        unit.ended = true;
    } else {
        events.emplace_back(UnitGone{key, ending->error.value_or(DeviceError::disconnected())});
        unit.reader.reset();
    }
    return sink.taken > 0;
}

void deliver(const std::vector<FeedEvent>& events, FeedHandler& handler) {
    for (const FeedEvent& event : events) {
        std::visit(
            [&handler](const auto& e) {
                using Event = std::decay_t<decltype(e)>;
                if constexpr (std::is_same_v<Event, UnitAppeared>) handler.appeared(e);
                if constexpr (std::is_same_v<Event, FeedReport>) handler.report(e);
                if constexpr (std::is_same_v<Event, FeedUnusable>) handler.unusable(e);
                if constexpr (std::is_same_v<Event, UnitGone>) handler.gone(e);
                if constexpr (std::is_same_v<Event, RecordingEnded>) handler.ended(e);
            },
            event);
    }
}

}  // namespace vorl::units
