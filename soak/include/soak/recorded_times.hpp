// A replay's own times: each telemetry report's receive time in the
// recording, in the order the feed reads them, from the first report on.
// The end of a recording ends the run.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <soak/criteria.hpp>

namespace vorl::soak {

class RecordedTimes {
public:
    // Nothing when the file does not parse (the replay itself says why).
    static std::optional<RecordedTimes> load(const std::filesystem::path& file);

    // The unit `key` reads its telemetry from the recorded interface `path`.
    // An interface the recording holds no report of is followed all the
    // same: it has ended at once.
    void follow(const std::string& key, const std::string& path) { followed_[key] = &streams_[path]; }
    // The time of the unit's next report, which it has just read.
    std::optional<RunTime> next(const std::string& key);
    std::optional<RunTime> peek(const std::string& key);
    std::optional<RunTime> gone_at(const std::string& key);
    // Every unit followed has read all it recorded (and gone where it went).
    bool ended() const;

private:
    struct Stream {
        std::vector<std::chrono::microseconds> inputs;
        std::optional<std::chrono::microseconds> gone_at;
        std::size_t read = 0;
        bool gone_seen = false;
    };
    Stream* stream(const std::string& key);
    RunTime relative(std::chrono::microseconds t) const;

    std::map<std::string, Stream> streams_;
    std::map<std::string, Stream*> followed_;
    std::optional<std::chrono::microseconds> origin_;
};

}  // namespace vorl::soak
