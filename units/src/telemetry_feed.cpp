/*
 * Keeps the telemetry of the chosen units open and turns their reports, arrivals and departures
 * into one list of events. A poll first applies what listing found, starts or runs another listing
 * when one is due, then reads the open units in turn. Listing and opening run on the Opener's
 * thread when the HID layer has independent handles, and inside poll otherwise; both ways hand
 * Listed and Opened findings to take. Only the polling thread touches open_ and the events, so the
 * Opener's mutex guards just the request, its flags and the queue of findings.
 */
#include <units/telemetry_feed.hpp>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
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

// Asks over the command interface in a session that ends on return. A unit without that interface,
// or one that does not open or answer, gives nullopt, so missing hardware information does not
// keep its telemetry from being opened.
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
    // Both arguments are kept by reference, so the sink must not outlive the drain call that makes
    // it.
    EventSink(const std::string& key, std::vector<FeedEvent>& events) : key_(key), events_(events) {}
    void take(const shared::AudioTelemetrySnapshot& snapshot, const Receipt& receipt) override {
        events_.emplace_back(FeedReport{key_, snapshot, TelemetryFeed::Clock::now(), std::chrono::system_clock::now(),
                                        receipt.recorded});
        ++taken;
    }
    void unusable(const UnusableReport& report, const Receipt& receipt) override {
        events_.emplace_back(FeedUnusable{key_, TelemetryFeed::Clock::now(), report.cause, receipt.recorded});
        // An unusable report counts as well: the unit did send something, so poll does not take
        // the idle wait.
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

// One unit being read. The stream refers to *reader, so reader is declared first and must stay in
// place while the stream runs. A null reader marks the unit for removal by poll.
struct TelemetryFeed::OpenUnit {
    explicit OpenUnit(std::unique_ptr<hid::InputReader> opened)
        : reader(std::move(opened)), stream(*reader, feed_rules) {}
    std::unique_ptr<hid::InputReader> reader;
    TelemetryStream stream;
    bool ended = false;  // its recording has played to the end
};

// Gives each unit a key by which the feed tells it from the others: its serial when no other
// listed unit shares it, else serial, '@' and path. Two units with serial A1 at /dev/hidraw3 and
// /dev/hidraw5 become A1@/dev/hidraw3 and A1@/dev/hidraw5, and one without a serial becomes '@'
// and its path. The result runs parallel to `units`. A unit's key thus depends on the whole list
// and changes when a second unit with its serial appears.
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

struct TelemetryFeed::Listed {
    Result<std::vector<std::string>> keys;  // of the units listed
};

struct TelemetryFeed::Opened {
    std::string key;
    Unit unit;
    std::unique_ptr<hid::InputReader> reader;
    std::optional<shared::hardware::HardwareInfo> hardware;
};

namespace {

using Found = std::function<void(std::variant<TelemetryFeed::Listed, TelemetryFeed::Opened>)>;

// Lists the units and opens the telemetry of each not among `open_keys`,
// handing on the listing, then each unit as it opens. A unit that does not
// open now (udev may grant access a moment after it appears) is tried again
// at the next listing.
void list_and_open(hid::HidAccess& hid, const UnitSelector& selector, const FeedOptions& options,
                   const std::vector<std::string>& open_keys, const Found& found) {
    auto present = units_present(hid, selector.id);
    if (!present) {
        found(TelemetryFeed::Listed{std::unexpected(present.error())});
        return;
    }
    std::erase_if(*present, [](const Unit& unit) { return !unit.telemetry; });
    const auto units = chosen_units(std::move(*present), selector);
    const auto keys = unit_keys(units);
    // The listing goes out before any unit opens, so units that left are dropped first and the new
    // ones are added after.
    found(TelemetryFeed::Listed{keys});
    for (std::size_t i = 0; i < units.size(); ++i) {
        if (std::ranges::find(open_keys, keys[i]) != open_keys.end()) continue;
        // The hardware first: the system queues few reports of a telemetry
        // interface open meanwhile, and a command exchange takes as long.
        auto hardware = options.read_hardware ? hardware_of(hid, units[i]) : std::nullopt;
        auto reader = hid.open_input(*units[i].telemetry);
        if (!reader) {
            log::debug("telemetry of {} does not open yet: {}", keys[i], reader.error().display());
            continue;
        }
        found(TelemetryFeed::Opened{keys[i], units[i], std::move(*reader), std::move(hardware)});
    }
}

}  // namespace

// The thread that lists and opens while the polls read: one round at a
// time, its findings queued for the polling thread in the order found.
class TelemetryFeed::Opener {
public:
    using Round = std::function<void(const std::vector<std::string>& open_keys, const Found& found)>;

    explicit Opener(Round round) : round_(std::move(round)), thread_([this] { run(); }) {}
    ~Opener() {
        {
            // The flag is set under the mutex so that the thread cannot miss it between testing
            // the condition and going to sleep. A round under way is finished before join returns.
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }
    Opener(const Opener&) = delete;
    Opener& operator=(const Opener&) = delete;

    // Starts a round unless one is under way or its findings are not all
    // taken (the units it opened must be among `open_keys`).
    bool start(std::vector<std::string> open_keys) {
        {
            const std::lock_guard lock(mutex_);
            if (busy_ || !found_.empty()) return false;
            busy_ = true;
            request_ = std::move(open_keys);
        }
        wake_.notify_one();
        return true;
    }

    std::vector<std::variant<Listed, Opened>> take() {
        const std::lock_guard lock(mutex_);
        return std::exchange(found_, {});
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stopping_ || request_; });
            if (stopping_) return;
            const auto open_keys = *std::exchange(request_, std::nullopt);
            // The round runs without the lock, as it may open devices for a while and its callback
            // locks the same mutex for each finding; holding the lock here would deadlock.
            lock.unlock();
            round_(open_keys, [this](std::variant<Listed, Opened> found) {
                const std::lock_guard queued(mutex_);
                found_.push_back(std::move(found));
            });
            lock.lock();
            // Cleared only after the last finding is queued, so start cannot see an idle opener
            // while findings are still to come.
            busy_ = false;
        }
    }

    Round round_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    bool busy_ = false;
    std::optional<std::vector<std::string>> request_;
    std::vector<std::variant<Listed, Opened>> found_;
    std::thread thread_;  // last: it starts once the rest is made
};

TelemetryFeed::TelemetryFeed(hid::HidAccess& hid, UnitSelector selector, FeedOptions options)
    : hid_(hid), selector_(std::move(selector)), options_(options) {
    if (!hid_.independent_handles()) return;
    opener_ = std::make_unique<Opener>([this](const std::vector<std::string>& open_keys, const Found& found) {
        list_and_open(hid_, selector_, options_, open_keys, found);
    });
}

TelemetryFeed::~TelemetryFeed() = default;

// A failed listing is returned but does not stop the reading: units already open are still drained
// in the same call. With an Opener the failure arrives in a later poll than the one that started
// the round.
Result<void> TelemetryFeed::poll(std::vector<FeedEvent>& events) {
    Result<void> listed = take_found(events);
    if (Clock::now() >= next_listing_) {
        if (!opener_) {
            next_listing_ = Clock::now() + options_.relist_interval;
            list_and_open(hid_, selector_, options_, open_keys(),
                          [&](std::variant<Listed, Opened> found) { take(std::move(found), listed, events); });
        } else if (opener_->start(open_keys())) {
            // Moved on only if a round started; otherwise the next poll asks again.
            next_listing_ = Clock::now() + options_.relist_interval;
        }
    }
    bool read_any = false;
    for (auto it = open_.begin(); it != open_.end();) {
        // drain stands left of || so that it runs for every unit, even after one has already read
        // something.
        read_any = drain(it->first, *it->second, events) || read_any;
        // A reader reset by drain means the unit is gone; erasing it lets a later listing open it
        // anew.
        it = it->second->reader ? std::next(it) : open_.erase(it);
    }
    // The reads wait nothing, so this sleep is what keeps an idle feed from spinning.
    if (!read_any) std::this_thread::sleep_for(options_.idle_wait);
    return listed;
}

std::vector<std::string> TelemetryFeed::open_keys() const {
    std::vector<std::string> keys;
    for (const auto& [key, unit] : open_) keys.push_back(key);
    return keys;
}

Result<void> TelemetryFeed::take_found(std::vector<FeedEvent>& events) {
    Result<void> listed;
    if (!opener_) return listed;
    for (auto& found : opener_->take()) take(std::move(found), listed, events);
    return listed;
}

void TelemetryFeed::take(std::variant<Listed, Opened> found, Result<void>& listed, std::vector<FeedEvent>& events) {
    if (auto* l = std::get_if<Listed>(&found)) listed = apply(std::move(*l), events);
    if (auto* o = std::get_if<Opened>(&found)) apply(std::move(*o), events);
}

Result<void> TelemetryFeed::apply(Listed listed, std::vector<FeedEvent>& events) {
    // An error says nothing about which units are present, so all open ones stay.
    if (!listed.keys) return std::unexpected(listed.keys.error());
    const auto& keys = *listed.keys;
    for (auto it = open_.begin(); it != open_.end();) {
        if (std::ranges::find(keys, it->first) != keys.end()) {
            ++it;
            continue;
        }
        events.emplace_back(UnitGone{it->first, DeviceError::disconnected()});
        it = open_.erase(it);
    }
    return {};
}

void TelemetryFeed::apply(Opened opened, std::vector<FeedEvent>& events) {
    if (open_.contains(opened.key)) return;
    log::info("reading telemetry of {}", opened.key);
    events.emplace_back(UnitAppeared{opened.key, std::move(opened.unit), std::move(opened.hardware)});
    open_.emplace(opened.key, std::make_unique<OpenUnit>(std::move(opened.reader)));
}

bool TelemetryFeed::drain(const std::string& key, OpenUnit& unit, std::vector<FeedEvent>& events) {
    // An ended recording stays in open_ while it is listed, so its key keeps later listings from
    // opening and replaying it.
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

// Calls the handler once per event, in list order. The if constexpr tests leave one call for each
// type, so a new event type would need its own line here or be passed over silently.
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
