#include <hid/replay_access.hpp>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <fstream>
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

namespace vorl::hid {
namespace {

using Clock = std::chrono::steady_clock;
using recording::Bytes;
using recording::Event;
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

// What the interface sends: an input report, or its going away.
struct Gone {};
using Arrival = std::variant<Bytes, Gone>;

// The recorded traffic of one interface, in order.
struct Traffic {
    std::vector<Event> events;
    bool answers_requests() const {
        return std::ranges::any_of(events, [](const Event& e) { return e.kind == Event::Kind::Feature; });
    }
};

// An interface that streams: the k-th input report is due as long after the
// handle was opened as it came after the first one in the recording.
class StreamReader final : public InputReader {
public:
    StreamReader(std::shared_ptr<const Traffic> traffic, std::shared_ptr<Presence> presence, ReplaySettings settings,
                 TimeSource time)
        : traffic_(std::move(traffic)),
          presence_(std::move(presence)),
          settings_(settings),
          time_(std::move(time)),
          opened_(time_.now()) {}

    DeviceResult<std::optional<std::size_t>> read(std::span<std::uint8_t> buffer,
                                                  std::chrono::milliseconds timeout) override {
        if (presence_->gone) return std::unexpected(DeviceError::disconnected());
        const auto now = time_.now();
        const auto deadline = now + bounded(timeout);
        const auto& events = traffic_->events;
        while (next_ < events.size() && events[next_].kind == Event::Kind::Feature) ++next_;
        if (next_ == events.size()) {
            time_.sleep_until(deadline);
            return std::nullopt;
        }
        const Event& event = events[next_];
        if (settings_.paced) {
            const auto due = opened_ + std::chrono::duration_cast<Clock::duration>(event.time - events.front().time);
            if (due > deadline) {
                time_.sleep_until(deadline);
                return std::nullopt;
            }
            time_.sleep_until(due);
        }
        if (event.kind == Event::Kind::Gone) {
            presence_->gone = true;
            return std::unexpected(DeviceError::disconnected());
        }
        ++next_;
        last_ = event.time;
        return deliver(event.bytes, buffer);
    }

    bool ended() const override {
        const auto& events = traffic_->events;
        std::size_t next = next_;
        while (next < events.size() && events[next].kind == Event::Kind::Feature) ++next;
        return next == events.size() && !presence_->gone;
    }
    std::optional<std::chrono::microseconds> recorded_at() const override { return last_; }

private:
    std::shared_ptr<const Traffic> traffic_;
    std::shared_ptr<Presence> presence_;
    ReplaySettings settings_;
    TimeSource time_;
    Clock::time_point opened_;
    std::size_t next_ = 0;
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
        const auto& events = traffic_->events;
        const std::uint8_t shift = seq_of(report, request_seq_at) - seq_of(events[*match].bytes, request_seq_at);
        log::write(
            log::Level::Debug,
            fmt::format("replaying the answer to {} recorded at {} us", kind_name(kind), events[*match].time.count()),
            log_target);
        pending_.clear();
        std::size_t i = *match + 1;
        for (; i < events.size() && events[i].kind == Event::Kind::Input; ++i) {
            Bytes answer = events[i].bytes;
            if (answer.size() > answer_seq_at)
                answer[answer_seq_at] = static_cast<std::uint8_t>(answer[answer_seq_at] + shift);
            pending_.emplace_back(std::move(answer));
        }
        if (i < events.size() && events[i].kind == Event::Kind::Gone) pending_.emplace_back(Gone{});
        cursor_ = i;
        return {};
    }

    // The next answer report, if one is waiting.
    std::optional<Arrival> take() {
        if (presence_->gone) return Arrival{Gone{}};
        if (pending_.empty()) return std::nullopt;
        Arrival next = std::move(pending_.front());
        pending_.pop_front();
        if (std::holds_alternative<Gone>(next)) presence_->gone = true;
        return next;
    }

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
        const auto& events = traffic_->events;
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
    std::deque<Arrival> pending_;
    std::size_t cursor_ = 0;
};

class AnswerReader final : public InputReader {
public:
    AnswerReader(std::shared_ptr<Exchanges> exchanges, TimeSource time)
        : exchanges_(std::move(exchanges)), time_(std::move(time)) {}

    DeviceResult<std::optional<std::size_t>> read(std::span<std::uint8_t> buffer,
                                                  std::chrono::milliseconds timeout) override {
        if (auto arrival = exchanges_->take()) {
            if (std::holds_alternative<Gone>(*arrival)) return std::unexpected(DeviceError::disconnected());
            return deliver(std::get<Bytes>(*arrival), buffer);
        }
        // Answers are only made by writes on this same thread.
        time_.sleep_until(time_.now() + bounded(timeout));
        return std::nullopt;
    }

private:
    std::shared_ptr<Exchanges> exchanges_;
    TimeSource time_;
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

class ReplayAccess final : public HidAccess {
public:
    ReplayAccess(recording::Recording recording, ReplaySettings settings, TimeSource time)
        : settings_(std::move(settings)), time_(std::move(time)) {
        std::vector<Traffic> traffic(recording.interfaces.size());
        for (Event& event : recording.events) traffic[event.interface].events.push_back(std::move(event));
        for (std::size_t i = 0; i < recording.interfaces.size(); ++i) {
            ReplayedInterface entry;
            entry.usages = top_level_usages(recording.interfaces[i].descriptor);
            if (entry.usages.empty()) entry.usages.emplace_back();
            entry.recorded = std::move(recording.interfaces[i]);
            entry.traffic = std::make_shared<const Traffic>(std::move(traffic[i]));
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
            if (entry.presence->gone) continue;
            for (const TopLevelUsage& usage : entry.usages) listing.push_back(listed(entry, usage));
        }
        return listing;
    }

    DeviceResult<std::unique_ptr<InputReader>> open_input(const HidInterface& device) override {
        const ReplayedInterface* entry = find(device);
        if (entry == nullptr) return std::unexpected(DeviceError::not_connected());
        if (entry->exchanges) {
            entry->exchanges->discard();
            return std::make_unique<AnswerReader>(entry->exchanges, time_);
        }
        return std::make_unique<StreamReader>(entry->traffic, entry->presence, settings_, time_);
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
    static HidInterface listed(const ReplayedInterface& entry, const TopLevelUsage& usage) {
        const recording::Interface& r = entry.recorded;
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

    std::vector<ReplayedInterface> interfaces_;
    ReplaySettings settings_;
    TimeSource time_;
};

}  // namespace

std::unique_ptr<HidAccess> make_replay_access(recording::Recording recording, ReplaySettings settings,
                                              TimeSource time) {
    return std::make_unique<ReplayAccess>(std::move(recording), std::move(settings), std::move(time));
}

DeviceResult<std::unique_ptr<HidAccess>> make_replay_access(const std::filesystem::path& file) {
    const char* rate = std::getenv("VORL_VIRTUAL_RATE");
    ReplaySettings settings{.paced = rate == nullptr || std::string_view(rate) != "0", .name = file.string()};
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::unexpected(DeviceError::message(fmt::format("recording {}: cannot be read", file.string())));
    auto recording = recording::parse(in);
    if (!recording) {
        return std::unexpected(
            DeviceError::message(fmt::format("recording {}: {}", file.string(), recording.error().message())));
    }
    if (in.bad()) return std::unexpected(DeviceError::message(fmt::format("recording {}: read failed", file.string())));
    return std::make_unique<ReplayAccess>(std::move(*recording), std::move(settings), steady_time_source());
}

}  // namespace vorl::hid
