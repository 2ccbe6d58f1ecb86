#include "replayable.hpp"

#include <algorithm>
#include <fstream>
#include <utility>

#include <fmt/format.h>

#include <hid/replay_access.hpp>
#include <hid/report_descriptor.hpp>
#include <log/log.hpp>

namespace vorl::hid::replayed {
namespace {

class HeldEvents final : public EventSource {
public:
    explicit HeldEvents(std::shared_ptr<const std::vector<Event>> events) : events_(std::move(events)) {}
    std::expected<const Event*, std::string> next() override {
        return next_ < events_->size() ? &(*events_)[next_++] : nullptr;
    }

private:
    std::shared_ptr<const std::vector<Event>> events_;
    std::size_t next_ = 0;
};

class FileEvents final : public EventSource {
public:
    FileEvents(const std::filesystem::path& file, std::size_t last_line)
        : in_(file, std::ios::binary), reader_(*in_.rdbuf(), last_line) {}
    bool opened() const { return in_.is_open(); }
    std::expected<const Event*, std::string> next() override {
        auto event = reader_.next();
        if (!event) return std::unexpected(event.error().message());
        return *event;
    }

private:
    std::ifstream in_;
    recording::Reader reader_;
};

// The longest answer the protocol can give is 1,150 chunks (a configuration
// of 65,535 bytes); reports past that are no answer. What requests and
// answers a recording holds in all is bounded too, each report counted with
// what holding it costs beside its bytes.
constexpr std::size_t answer_reports_max = 2048;
constexpr std::size_t exchange_bytes_max = std::size_t{16} << 20;
constexpr std::size_t held_event_cost = sizeof(Event) + 16;

// Reads the events once, keeping of each interface its Traffic.
class TrafficScan {
public:
    explicit TrafficScan(bool bounded) : bounded_(bounded) {}

    std::expected<void, std::string> take(const Event& event) {
        if (event.interface >= traffic_.size()) {
            traffic_.resize(event.interface + 1);
            answering_.resize(event.interface + 1);
        }
        Traffic& t = traffic_[event.interface];
        if (!t.first) t.first = event.time;
        t.last = event.time;
        std::optional<std::size_t>& answering = answering_[event.interface];
        bool hold = false;
        switch (event.kind) {
        case Event::Kind::Input:
            if (!t.goes) ++t.streamed;
            hold = answering && *answering < answer_reports_max;
            if (answering) ++*answering;
            break;
        case Event::Kind::Feature:
            hold = true;
            answering = 0;
            break;
        case Event::Kind::Gone:
            hold = true;
            t.goes = true;
            answering.reset();
            break;
        }
        if (!hold) return {};
        held_ += event.bytes.size() + held_event_cost;
        if (bounded_ && held_ > exchange_bytes_max) {
            return std::unexpected(
                fmt::format("the requests and answers held are over the limit of {} MiB", exchange_bytes_max >> 20));
        }
        t.exchanges.push_back(event);
        return {};
    }

    std::vector<Traffic> traffic(std::size_t interfaces) {
        traffic_.resize(interfaces);
        return std::move(traffic_);
    }

private:
    bool bounded_;
    std::vector<Traffic> traffic_;
    // Per interface: how many input reports have followed its last request.
    std::vector<std::optional<std::size_t>> answering_;
    std::size_t held_ = 0;
};

// The usages a descriptor may list: a composite device has a few top-level
// collections, never dozens.
std::expected<void, recording::ParseError> check_usages(const recording::Reader& reader) {
    const auto& interfaces = reader.interfaces();
    for (std::size_t i = 0; i < interfaces.size(); ++i) {
        const std::size_t usages = top_level_usages(interfaces[i].descriptor).size();
        if (usages > usages_max) {
            return std::unexpected(recording::ParseError{
                reader.descriptor_line(i),
                fmt::format("descriptor of interface {} has {} top-level collections, over the limit of {}", i, usages,
                            usages_max)});
        }
    }
    return {};
}

}  // namespace

std::expected<Replayable, std::string> read_replayable(const std::filesystem::path& file, const std::string& name) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::unexpected(fmt::format("recording {}: cannot be read", name));
    recording::Reader reader(*in.rdbuf());
    TrafficScan traffic(true);
    const auto fault = [&](const recording::ParseError& error) {
        return std::unexpected(fmt::format("recording {}: {}", name, error.message()));
    };
    for (;;) {
        auto event = reader.next();
        if (!event) return fault(event.error());
        if (*event == nullptr) break;
        if (auto held = traffic.take(**event); !held) return fault(recording::ParseError{reader.line(), held.error()});
    }
    if (auto whole = reader.finish(); !whole) return fault(whole.error());
    if (auto usages = check_usages(reader); !usages) return fault(usages.error());
    std::size_t last_line = reader.line();
    if (const auto& cut = reader.cut()) {
        last_line = cut->line - 1;
        log::warn("recording {}: line {} is cut short ({}); replaying it up to line {}", name, cut->line, cut->reason,
                  last_line);
    }
    OpenEvents events = [file, last_line]() -> std::expected<std::unique_ptr<EventSource>, std::string> {
        auto source = std::make_unique<FileEvents>(file, last_line);
        if (!source->opened()) return std::unexpected("the recording cannot be read again");
        return source;
    };
    const std::size_t interfaces = reader.interfaces().size();
    return Replayable{reader.interfaces(), traffic.traffic(interfaces), std::move(events)};
}

Replayable held_replayable(recording::Recording recording) {
    TrafficScan scan(false);
    for (const Event& event : recording.events) (void)scan.take(event);
    auto events = std::make_shared<const std::vector<Event>>(std::move(recording.events));
    const std::size_t interfaces = recording.interfaces.size();
    return Replayable{std::move(recording.interfaces), scan.traffic(interfaces),
                      [events]() -> std::expected<std::unique_ptr<EventSource>, std::string> {
                          return std::make_unique<HeldEvents>(events);
                      }};
}

}  // namespace vorl::hid::replayed
