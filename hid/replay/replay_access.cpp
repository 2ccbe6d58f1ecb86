#include <hid/replay_access.hpp>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <hid/report_descriptor.hpp>
#include <log/log.hpp>
#include <shared/command.hpp>
#include <shared/interfaces.hpp>

#include "replayable.hpp"

namespace vorl::hid {
namespace {

using Clock = std::chrono::steady_clock;
using recording::Bytes;
using recording::Event;
using replayed::EventSource;
using replayed::OpenEvents;
using replayed::Replayable;
using replayed::Traffic;
using shared::hid::command::CommandKind;

constexpr std::string_view log_target = "vorl_cli::replay";

// Where the sequence number sits: after the report-ID byte in a feature
// report, second in an input report.
constexpr std::size_t request_seq_at = 2;
constexpr std::size_t answer_seq_at = 1;
constexpr std::size_t request_kind_at = 1;

std::chrono::milliseconds bounded(std::chrono::milliseconds timeout) {
    return std::clamp(timeout, std::chrono::milliseconds::zero(), std::chrono::milliseconds(std::chrono::hours(24)));
}

std::size_t deliver(const Bytes& report, std::span<std::uint8_t> buffer) {
    const std::size_t count = std::min(report.size(), buffer.size());
    std::copy_n(report.begin(), count, buffer.begin());
    return count;
}

// Whether a replayed device is still there. Once the replay gets to one of
// its interfaces going, the device has gone with all its interfaces, for
// good, as a device that leaves the bus does: unlisted, its handles dead.
struct Presence {
    bool gone = false;
};

// What an answering interface sends: an input report, or its going away.
struct Gone {};
using Arrival = std::variant<Bytes, Gone>;

// An interface that streams: the k-th input report is due as long after the
// handle was opened as it came after the interface's first event in the
// recording. The reports are read from the recording as they are due.
class StreamReader final : public InputReader {
public:
    StreamReader(OpenEvents open, std::size_t interface, std::shared_ptr<const Traffic> traffic,
                 std::shared_ptr<Presence> presence, ReplaySettings settings, TimeSource time)
        : open_(std::move(open)),
          interface_(interface),
          traffic_(std::move(traffic)),
          presence_(std::move(presence)),
          settings_(std::move(settings)),
          time_(std::move(time)),
          opened_(time_.now()) {}

    DeviceResult<std::optional<std::size_t>> read(std::span<std::uint8_t> buffer,
                                                  std::chrono::milliseconds timeout) override {
        if (presence_->gone) return std::unexpected(DeviceError::disconnected());
        if (ended()) return std::nullopt;  // at once: nothing will come
        const auto deadline = time_.now() + bounded(timeout);
        if (!ahead_) {
            auto next = next_event();
            if (!next) return std::unexpected(DeviceError::message(next.error()));
            if (!ahead_) return std::nullopt;  // the recording ended before the count said
        }
        if (settings_.paced) {
            const auto offset = ahead_->time - traffic_->first.value_or(ahead_->time);
            const auto due = opened_ + std::chrono::duration_cast<Clock::duration>(offset);
            if (due > deadline) {
                time_.sleep_until(deadline);
                return std::nullopt;
            }
            time_.sleep_until(due);
        }
        if (ahead_->kind == Event::Kind::Gone) {
            presence_->gone = true;
            return std::unexpected(DeviceError::disconnected());
        }
        ++delivered_;
        last_ = ahead_->time;
        const std::size_t count = deliver(ahead_->bytes, buffer);
        ahead_.reset();
        return count;
    }

    bool ended() const override {
        if (presence_->gone) return false;
        return exhausted_ || (delivered_ >= traffic_->streamed && !traffic_->goes);
    }
    std::optional<std::chrono::microseconds> recorded_at() const override { return last_; }

private:
    // The interface's next input report or going, into ahead_ (none at the end).
    std::expected<void, std::string> next_event() {
        if (!source_) {
            auto opened = open_();
            if (!opened) return std::unexpected(opened.error());
            source_ = std::move(*opened);
        }
        for (;;) {
            auto event = source_->next();
            if (!event) return std::unexpected(event.error());
            if (*event == nullptr) {
                exhausted_ = true;
                return {};
            }
            if ((*event)->interface == interface_ && (*event)->kind != Event::Kind::Feature) {
                ahead_ = **event;
                return {};
            }
        }
    }

    OpenEvents open_;
    std::size_t interface_;
    std::shared_ptr<const Traffic> traffic_;
    std::shared_ptr<Presence> presence_;
    ReplaySettings settings_;
    TimeSource time_;
    Clock::time_point opened_;
    std::unique_ptr<EventSource> source_;
    std::optional<Event> ahead_;
    std::size_t delivered_ = 0;
    bool exhausted_ = false;
    std::optional<std::chrono::microseconds> last_;
};

bool changes_the_device(std::uint8_t kind) {
    switch (static_cast<CommandKind>(kind)) {
    case CommandKind::Reset:
    case CommandKind::Bootloader:
    case CommandKind::ReplaceTlv:
    case CommandKind::CommitConfig:
    case CommandKind::ResetConfig: return true;
    default: return false;
    }
}

std::string kind_name(std::uint8_t kind) {
    const auto known = shared::hid::command::command_kind_from_byte(kind);
    return known ? std::string(shared::hid::command::name(*known)) : fmt::format("kind {}", kind);
}

// An interface that answers: the recorded exchanges and the answer the host
// has not read yet, shared by the interface's reader and writer.
class Exchanges {
public:
    Exchanges(std::shared_ptr<const Traffic> traffic, std::shared_ptr<Presence> presence)
        : traffic_(std::move(traffic)), presence_(std::move(presence)) {}

    DeviceResult<void> request(std::span<const std::uint8_t> report) {
        if (presence_->gone) return std::unexpected(DeviceError::disconnected());
        const std::uint8_t kind = report.size() > request_kind_at ? report[request_kind_at] : 0;
        if (report.size() > request_kind_at && changes_the_device(kind)) {
            return std::unexpected(
                DeviceError::refused(fmt::format("a replayed unit cannot be changed ({} refused)", kind_name(kind))));
        }
        const auto match = find(report);
        if (!match) {
            return std::unexpected(
                DeviceError::message(fmt::format("the recording holds no answer to this {} request: [{:02x}]",
                                                 kind_name(kind), fmt::join(report, ", "))));
        }
        const auto& events = traffic_->exchanges;
        shift_ =
            static_cast<std::uint8_t>(seq_of(report, request_seq_at) - seq_of(events[*match].bytes, request_seq_at));
        log::write(
            log::Level::Debug,
            fmt::format("replaying the answer to {} recorded at {} us", kind_name(kind), events[*match].time.count()),
            log_target);
        pending_.clear();
        std::size_t i = *match + 1;
        for (; i < events.size() && events[i].kind == Event::Kind::Input; ++i) pending_.push_back(&events[i]);
        if (i < events.size() && events[i].kind == Event::Kind::Gone) pending_.push_back(&events[i]);
        cursor_ = i;
        return {};
    }

    // The next answer report, if one is waiting: its bytes (the sequence
    // number moved as far as the request's), or the interface going.
    std::optional<Arrival> take(std::optional<std::chrono::microseconds>& recorded_at) {
        if (presence_->gone) return Arrival{Gone{}};
        if (pending_.empty()) return std::nullopt;
        const Event& next = *pending_.front();
        pending_.pop_front();
        if (next.kind == Event::Kind::Gone) {
            presence_->gone = true;
            return Arrival{Gone{}};
        }
        recorded_at = next.time;
        Bytes answer = next.bytes;
        if (answer.size() > answer_seq_at)
            answer[answer_seq_at] = static_cast<std::uint8_t>(answer[answer_seq_at] + shift_);
        return Arrival{std::move(answer)};
    }

    bool waiting() const { return !pending_.empty(); }
    bool gone() const { return presence_->gone; }
    const Traffic& traffic() const { return *traffic_; }
    void discard() { pending_.clear(); }

private:
    static std::uint8_t seq_of(std::span<const std::uint8_t> bytes, std::size_t at) {
        return bytes.size() > at ? bytes[at] : 0;
    }

    static bool same_request(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (i != request_seq_at && a[i] != b[i]) return false;
        }
        return true;
    }

    std::optional<std::size_t> find(std::span<const std::uint8_t> report) const {
        const auto& events = traffic_->exchanges;
        const auto matches = [&](std::size_t i) {
            return events[i].kind == Event::Kind::Feature && same_request(events[i].bytes, report);
        };
        for (std::size_t i = cursor_; i < events.size(); ++i) {
            if (matches(i)) return i;
        }
        for (std::size_t i = 0; i < std::min(cursor_, events.size()); ++i) {
            if (matches(i)) return i;
        }
        return std::nullopt;
    }

    std::shared_ptr<const Traffic> traffic_;
    std::shared_ptr<Presence> presence_;
    std::deque<const Event*> pending_;
    std::uint8_t shift_ = 0;
    std::size_t cursor_ = 0;
};

// Reads the answers to the requests written on the same interface. Its
// recording has played to its end, whatever else the interface holds (its
// telemetry too), once the handle has been open as long as the interface's
// traffic lasted (at once unpaced) and no answer is waiting.
class AnswerReader final : public InputReader {
public:
    AnswerReader(std::shared_ptr<Exchanges> exchanges, bool paced, TimeSource time)
        : exchanges_(std::move(exchanges)), time_(std::move(time)), ends_(time_.now()) {
        const Traffic& traffic = exchanges_->traffic();
        if (paced)
            ends_ += std::chrono::duration_cast<Clock::duration>(traffic.last - traffic.first.value_or(traffic.last));
    }

    DeviceResult<std::optional<std::size_t>> read(std::span<std::uint8_t> buffer,
                                                  std::chrono::milliseconds timeout) override {
        if (auto arrival = exchanges_->take(last_)) {
            if (std::holds_alternative<Gone>(*arrival)) return std::unexpected(DeviceError::disconnected());
            return deliver(std::get<Bytes>(*arrival), buffer);
        }
        if (ended()) return std::nullopt;  // at once: nothing will come unasked
        // Answers are only made by writes on this same thread.
        time_.sleep_until(std::min(ends_, time_.now() + bounded(timeout)));
        return std::nullopt;
    }

    bool ended() const override { return !exchanges_->gone() && !exchanges_->waiting() && time_.now() >= ends_; }
    std::optional<std::chrono::microseconds> recorded_at() const override { return last_; }

private:
    std::shared_ptr<Exchanges> exchanges_;
    TimeSource time_;
    Clock::time_point ends_;
    std::optional<std::chrono::microseconds> last_;
};

class RequestWriter final : public FeatureWriter {
public:
    explicit RequestWriter(std::shared_ptr<Exchanges> exchanges) : exchanges_(std::move(exchanges)) {}
    DeviceResult<void> write(std::span<const std::uint8_t> report) override { return exchanges_->request(report); }

private:
    std::shared_ptr<Exchanges> exchanges_;
};

struct ReplayedInterface {
    recording::Interface recorded;
    std::vector<TopLevelUsage> usages;
    std::vector<HidInterface> listing;  // one entry per usage
    std::shared_ptr<const Traffic> traffic;
    std::shared_ptr<Presence> presence;    // shared with the device's other interfaces
    std::shared_ptr<Exchanges> exchanges;  // for an interface that answers
};

// The interfaces of one device share vendor and product ID, serial number
// and location.
bool same_device(const recording::Interface& a, const recording::Interface& b) {
    return a.vendor_id == b.vendor_id && a.product_id == b.product_id && a.serial == b.serial &&
           a.location == b.location;
}

HidInterface listed(const recording::Interface& r, const TopLevelUsage& usage) {
    return HidInterface{
        .vendor_id = r.vendor_id,
        .product_id = r.product_id,
        .usage_page = usage.usage_page,
        .usage = usage.usage,
        .name = r.name,
        .manufacturer = r.manufacturer,
        .serial = r.serial,
        .path = r.path,
        .location = r.location,
    };
}

class ReplayAccess final : public HidAccess {
public:
    ReplayAccess(Replayable recording, ReplaySettings settings, TimeSource time)
        : events_(std::move(recording.events)), settings_(std::move(settings)), time_(std::move(time)) {
        for (std::size_t i = 0; i < recording.interfaces.size(); ++i) {
            ReplayedInterface entry;
            entry.usages = top_level_usages(recording.interfaces[i].descriptor);
            if (entry.usages.empty()) entry.usages.emplace_back();
            entry.recorded = std::move(recording.interfaces[i]);
            for (const TopLevelUsage& usage : entry.usages) entry.listing.push_back(listed(entry.recorded, usage));
            entry.traffic = std::make_shared<const Traffic>(std::move(recording.traffic[i]));
            const auto sibling = std::ranges::find_if(interfaces_, [&](const ReplayedInterface& other) {
                return same_device(other.recorded, entry.recorded);
            });
            entry.presence = sibling != interfaces_.end() ? sibling->presence : std::make_shared<Presence>();
            if (entry.traffic->answers_requests())
                entry.exchanges = std::make_shared<Exchanges>(entry.traffic, entry.presence);
            interfaces_.push_back(std::move(entry));
        }
    }

    DeviceResult<std::vector<HidInterface>> enumerate() override {
        std::vector<HidInterface> listing;
        for (const ReplayedInterface& entry : interfaces_) {
            if (!entry.presence->gone) listing.insert(listing.end(), entry.listing.begin(), entry.listing.end());
        }
        return listing;
    }

    DeviceResult<std::unique_ptr<InputReader>> open_input(const HidInterface& device) override {
        const ReplayedInterface* entry = find(device);
        if (entry == nullptr) return std::unexpected(DeviceError::not_connected());
        if (entry->exchanges && !streams_telemetry(*entry)) {
            entry->exchanges->discard();
            return std::make_unique<AnswerReader>(entry->exchanges, settings_.paced, time_);
        }
        const auto index = static_cast<std::size_t>(entry - interfaces_.data());
        return std::make_unique<StreamReader>(events_, index, entry->traffic, entry->presence, settings_, time_);
    }

    DeviceResult<std::unique_ptr<FeatureWriter>> open_feature(const HidInterface& device) override {
        const ReplayedInterface* entry = find(device);
        if (entry == nullptr) return std::unexpected(DeviceError::not_connected());
        if (!entry->exchanges) {
            return std::unexpected(DeviceError::message(
                fmt::format("{} holds no command exchange: it was made of telemetry only (the command interface "
                            "was not used while it was recorded)",
                            recording_name())));
        }
        return std::make_unique<RequestWriter>(entry->exchanges);
    }

    std::optional<std::string> never_listed(std::uint16_t usage) override {
        using shared::hid::command_usage;
        using shared::hid::telemetry_usage;
        if ((usage != telemetry_usage && usage != command_usage) || recorded(usage)) return std::nullopt;
        if (!recorded(usage == command_usage ? telemetry_usage : command_usage)) {
            return fmt::format("{} holds no VORL interface", recording_name());
        }
        if (usage == command_usage) {
            return fmt::format("{} has no command interface: it was made of telemetry only", recording_name());
        }
        return fmt::format("{} has no telemetry interface: it was made of the command interface only",
                           recording_name());
    }

    std::optional<std::vector<std::uint8_t>> report_descriptor(const HidInterface& device) override {
        const ReplayedInterface* entry = find(device);
        if (entry == nullptr) return std::nullopt;
        return entry->recorded.descriptor;
    }

private:
    // The telemetry interface streams every report the host read on it, also
    // when the host wrote to it as well: those reports came as telemetry.
    static bool streams_telemetry(const ReplayedInterface& entry) {
        return std::ranges::any_of(entry.usages, [](const TopLevelUsage& u) {
            return shared::hid::is_vendor_usage_page(u.usage_page) && u.usage == shared::hid::telemetry_usage;
        });
    }

    std::string recording_name() const {
        return settings_.name.empty() ? "the recording" : "the recording " + settings_.name;
    }

    // Whether the recording holds an interface of this usage on a vendor
    // page, also one whose device has gone since.
    bool recorded(std::uint16_t usage) const {
        return std::ranges::any_of(interfaces_, [usage](const ReplayedInterface& entry) {
            return std::ranges::any_of(entry.usages, [usage](const TopLevelUsage& u) {
                return shared::hid::is_vendor_usage_page(u.usage_page) && u.usage == usage;
            });
        });
    }

    const ReplayedInterface* find(const HidInterface& device) const {
        for (const ReplayedInterface& entry : interfaces_) {
            if (entry.presence->gone || entry.recorded.path != device.path) continue;
            for (const TopLevelUsage& usage : entry.usages) {
                if (usage.usage_page == device.usage_page && usage.usage == device.usage) return &entry;
            }
        }
        return nullptr;
    }

    OpenEvents events_;
    std::vector<ReplayedInterface> interfaces_;
    ReplaySettings settings_;
    TimeSource time_;
};

}  // namespace

std::unique_ptr<HidAccess> make_replay_access(recording::Recording recording, ReplaySettings settings,
                                              TimeSource time) {
    return std::make_unique<ReplayAccess>(replayed::held_replayable(std::move(recording)), std::move(settings),
                                          std::move(time));
}

DeviceResult<std::unique_ptr<HidAccess>> make_replay_access(const std::filesystem::path& file) {
    const char* rate = std::getenv("VORL_VIRTUAL_RATE");
    ReplaySettings settings{.paced = rate == nullptr || std::string_view(rate) != "0", .name = file.string()};
    auto replayable = replayed::read_replayable(file, settings.name);
    if (!replayable) return std::unexpected(DeviceError::message(replayable.error()));
    return std::make_unique<ReplayAccess>(std::move(*replayable), std::move(settings), steady_time_source());
}

}  // namespace vorl::hid
