// Telemetry from every unit a selector finds, for callers that hold several
// units open for hours (a live view, an exporter): units are picked up when
// they appear, reported gone when they vanish, and picked up again when they
// come back. Unlike `monitor`, silence ends nothing: it is the caller's to
// notice from the receive times.
//
// The feed's callers see one thread: `poll` is called from one thread, every
// event comes out of it, and nothing else may use the HidAccess meanwhile.
// Opening a unit on a real bus takes long enough for the reports of the
// units already open to overflow the system's queue, so where the access's
// handles are independent (the machine's own devices) the feed lists, opens
// and reads the hardware information on a thread of its own and the polls
// go on reading; the software backends list and open within `poll`. Each
// poll drains every open unit without waiting, so one slow unit never holds
// up another; a caller that must not block (a screen) runs the feed on a
// thread of its own and hands the events over. Its log lines (found ...,
// unable to parse ...) go through the logger as usual.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <shared/audio.hpp>
#include <shared/hardware.hpp>

#include <hid/device_error.hpp>
#include <hid/hid_access.hpp>
#include <units/selection.hpp>

namespace vorl::units {

// A unit was found (first seen, or back after it had gone). `key` stays the
// same for the same unit across restarts: its serial number, or, for a unit
// without one or with a serial another unit listed also has, the serial and
// its telemetry interface's path.
struct UnitAppeared {
    std::string key;
    Unit unit;
    // Read through the command interface when the feed was asked to;
    // missing when that failed.
    std::optional<shared::hardware::HardwareInfo> hardware;
};

// One report that decoded into a snapshot.
struct FeedReport {
    std::string key;
    shared::AudioTelemetrySnapshot snapshot;
    std::chrono::steady_clock::time_point received;
    std::chrono::system_clock::time_point received_at;  // the same moment, on the calendar
    // A replayed report's time since the recording started.
    std::optional<std::chrono::microseconds> recorded;
};

// A report whose bytes or state byte do not decode; reading goes on.
struct FeedUnusable {
    std::string key;
    std::chrono::steady_clock::time_point received;
    std::string cause;                                  // the decoder's words
    std::optional<std::chrono::microseconds> recorded;  // as FeedReport's
};

// The unit's telemetry interface failed or the unit is no longer listed.
struct UnitGone {
    std::string key;
    DeviceError reason;
};

// A replayed unit's recording has played to its end: no report will come.
// The unit stays open (and listed) as the replay leaves it.
struct RecordingEnded {
    std::string key;
};

using FeedEvent = std::variant<UnitAppeared, FeedReport, FeedUnusable, UnitGone, RecordingEnded>;

// What a caller of the feed does with each kind of event; deliver() hands
// the events of a poll to it, in order.
class FeedHandler {
public:
    virtual ~FeedHandler() = default;
    virtual void appeared(const UnitAppeared& event) = 0;
    virtual void report(const FeedReport& event) = 0;
    virtual void unusable(const FeedUnusable& event) = 0;
    virtual void gone(const UnitGone& event) = 0;
    virtual void ended(const RecordingEnded& /*event*/) {}
};

void deliver(const std::vector<FeedEvent>& events, FeedHandler& handler);

struct FeedOptions {
    // How often the units present are listed anew.
    std::chrono::milliseconds relist_interval{2000};
    // How long a poll that found nothing to read sleeps before it returns.
    std::chrono::milliseconds idle_wait{2};
    // Whether a unit that appears is also asked for its hardware information.
    bool read_hardware = false;
};

class TelemetryFeed {
public:
    using Clock = std::chrono::steady_clock;

    // Every unit the selector matches: with AnyUnit every unit under its
    // device ID, not only the first.
    TelemetryFeed(hid::HidAccess& hid, UnitSelector selector, FeedOptions options = {});
    ~TelemetryFeed();
    TelemetryFeed(const TelemetryFeed&) = delete;
    TelemetryFeed& operator=(const TelemetryFeed&) = delete;

    // Re-lists when due (the first poll always does), then reads every
    // report waiting on every open unit and appends what happened to
    // `events`, in the order it happened per unit. A failed listing is
    // returned and retried at the next interval; the units open stay open.
    // Where the feed opens on its own thread, a listing's outcome (units
    // gone, units opened, a failure) comes out of the poll after it is known.
    Result<void> poll(std::vector<FeedEvent>& events);
    // Lists on the next poll, whatever the interval.
    void relist_soon() { next_listing_ = Clock::time_point{}; }
    // How many units are open for reading now.
    std::size_t open_units() const { return open_.size(); }

    // The feed's own: what a round of listing and opening finds, as it
    // finds it.
    struct Listed;
    struct Opened;

private:
    struct OpenUnit;
    class Opener;

    std::vector<std::string> open_keys() const;
    Result<void> take_found(std::vector<FeedEvent>& events);
    void take(std::variant<Listed, Opened> found, Result<void>& listed, std::vector<FeedEvent>& events);
    Result<void> apply(Listed listed, std::vector<FeedEvent>& events);
    void apply(Opened opened, std::vector<FeedEvent>& events);
    // Whether anything was read.
    bool drain(const std::string& key, OpenUnit& unit, std::vector<FeedEvent>& events);

    hid::HidAccess& hid_;
    UnitSelector selector_;
    FeedOptions options_;
    std::map<std::string, std::unique_ptr<OpenUnit>> open_;
    Clock::time_point next_listing_{};
    std::unique_ptr<Opener> opener_;  // last: its thread ends first
};

// The keys of a listing's units, as the feed gives them (see UnitAppeared).
std::vector<std::string> unit_keys(const std::vector<Unit>& units);

}  // namespace vorl::units
