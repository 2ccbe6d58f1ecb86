/*
 * Reads the event times of a recording and hands them out as run times, counted from the earliest
 * input of any stream. load sorts the times by device path; the lookups answer only for keys that
 * followed_ ties to a stream. next moves a stream's read position and gone_at marks its departure
 * as seen, and ended relies on both.
 */
#include <soak/recorded_times.hpp>

#include <algorithm>
#include <fstream>

#include <hid/recording_format.hpp>

namespace vorl::soak {

std::optional<RecordedTimes> RecordedTimes::load(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    auto recording = recording::parse(in);
    if (!recording) return std::nullopt;  // the replay itself has said why
    RecordedTimes times;
    for (const auto& event : recording->events) {
        if (event.interface >= recording->interfaces.size()) continue;
        Stream& stream = times.streams_[recording->interfaces[event.interface].path];
        if (event.kind == recording::Event::Kind::Input) stream.inputs.push_back(event.time);
        if (event.kind == recording::Event::Kind::Gone && !stream.gone_at) stream.gone_at = event.time;
    }
    for (const auto& [path, stream] : times.streams_) {
        // With first inputs at 5.0 s and 3.2 s the origin is 3.2 s, so the other stream starts at
        // 1.8 s.
        if (!stream.inputs.empty() && (!times.origin_ || stream.inputs.front() < *times.origin_))
            times.origin_ = stream.inputs.front();
    }
    return times;
}

std::optional<RunTime> RecordedTimes::next(const std::string& key) {
    Stream* s = stream(key);
    if (s == nullptr || s->read >= s->inputs.size()) return std::nullopt;
    return relative(s->inputs[s->read++]);
}

std::optional<RunTime> RecordedTimes::peek(const std::string& key) {
    Stream* s = stream(key);
    if (s == nullptr || s->read >= s->inputs.size()) return std::nullopt;
    return relative(s->inputs[s->read]);
}

std::optional<RunTime> RecordedTimes::gone_at(const std::string& key) {
    Stream* s = stream(key);
    if (s == nullptr || !s->gone_at) return std::nullopt;
    // Asking is not free of effect: ended waits until a recorded departure has been asked for.
    s->gone_seen = true;
    return relative(*s->gone_at);
}

bool RecordedTimes::ended() const {
    // all_of is true for an empty set, which would end the replay before any unit is followed.
    if (followed_.empty()) return false;
    return std::ranges::all_of(followed_, [](const auto& entry) {
        const Stream& s = *entry.second;
        return s.read >= s.inputs.size() && (!s.gone_at || s.gone_seen);
    });
}

RecordedTimes::Stream* RecordedTimes::stream(const std::string& key) {
    const auto found = followed_.find(key);
    return found == followed_.end() ? nullptr : found->second;
}

RunTime RecordedTimes::relative(std::chrono::microseconds t) const {
    // A departure before the first input gives zero, as does any time when the recording has no
    // input.
    return std::max(RunTime::zero(), t - origin_.value_or(t));
}

}  // namespace vorl::soak
