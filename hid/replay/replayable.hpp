// A recording as the replay reads it: its interfaces, what the replay keeps
// of each one's traffic, and how to read its events again from the start.
// Read from a file it is checked through once and costs memory for its
// interfaces and its command exchanges only, never for its telemetry.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <hid/recording_format.hpp>

namespace vorl::hid::replayed {

using recording::Event;

// Every event of a recording in order, from its start: read from the file as
// it goes, or from a recording given whole.
class EventSource {
public:
    virtual ~EventSource() = default;
    // The next event (valid until the next call), nullptr at the end, or why
    // the recording cannot be read on.
    virtual std::expected<const Event*, std::string> next() = 0;
};
using OpenEvents = std::function<std::expected<std::unique_ptr<EventSource>, std::string>()>;

// What the replay keeps of one interface's traffic: its times and how many
// reports it streams, and, on an interface that answers, its requests (F:),
// the reports that answered each and where it went (X:).
struct Traffic {
    std::optional<std::chrono::microseconds> first;
    std::chrono::microseconds last{0};
    std::size_t streamed = 0;  // input reports before it went
    bool goes = false;
    std::vector<Event> exchanges;
    bool answers_requests() const {
        return std::ranges::any_of(exchanges, [](const Event& e) { return e.kind == Event::Kind::Feature; });
    }
};

// A recording as the replay reads it: its interfaces and what it keeps of
// their traffic, and how to read its events again from the start.
struct Replayable {
    std::vector<recording::Interface> interfaces;
    std::vector<Traffic> traffic;
    OpenEvents events;
};

// The recording in `file` (named `name` in messages), read through once: its
// faults and what is over the limits are text naming the file, the line and
// the reason; a last line cut short is warned of and left out.
std::expected<Replayable, std::string> read_replayable(const std::filesystem::path& file, const std::string& name);
// A recording given whole, held as it is.
Replayable held_replayable(recording::Recording recording);

}  // namespace vorl::hid::replayed
