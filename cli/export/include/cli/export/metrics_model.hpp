// What `export` knows of each unit, fed by the telemetry feed's events on one
// thread and read by scrapes and the textfile writer on others. A unit is up
// while its reports keep coming; a silent unit shows 0, a gone one shows 0
// until it is forgotten. A unit that comes back under another serial number
// is a new series; the old one goes the way of a gone unit.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <shared/audio.hpp>

#include <cli/export/exposition.hpp>

namespace vorl::cli {

struct MetricsTiming {
    std::chrono::steady_clock::duration stale_after = std::chrono::seconds(3);
    std::chrono::steady_clock::duration forget_after = std::chrono::seconds(60);
};

class MetricsModel {
public:
    using SteadyTime = std::chrono::steady_clock::time_point;
    using SystemTime = std::chrono::system_clock::time_point;

    // `version`: the exporter's, for its build_info.
    explicit MetricsModel(MetricsTiming timing = {}, std::string version = {})
        : timing_(timing), version_(std::move(version)) {}

    // `key` is the feed's name for the unit; a known key comes back.
    void unit_appeared(const std::string& key, const std::string& serial, UnitLabels labels);
    // The firmware version and DAC name from the unit's hardware record.
    void hardware_read(const std::string& key, const std::string& firmware_version, const std::string& dac);
    void report(const std::string& key, const shared::AudioTelemetrySnapshot& snapshot, SteadyTime received,
                SystemTime received_wall);
    // A report that does not decode: counted, the unit's state unchanged.
    // Whether it is the unit's first since the exporter started.
    bool invalid_report(const std::string& key);
    void unit_gone(const std::string& key, SteadyTime now);

    // The units shown now, by serial number; forgets those gone too long.
    std::vector<UnitMetrics> units(SteadyTime now);
    // What the textfile holds, written at `now_wall`.
    std::string exposition(SteadyTime now, SystemTime now_wall = std::chrono::system_clock::now());
    // What a scrape gets: the same and the process's own figures.
    std::string scrape_exposition(SteadyTime now, SystemTime now_wall = std::chrono::system_clock::now());

private:
    struct Entry {
        std::string key;  // empty once the key names another serial
        UnitMetrics metrics;
        std::optional<SteadyTime> last_report;
        std::optional<SteadyTime> gone_since;
    };
    Entry* live(const std::string& key);

    ExporterMetrics exporter(SystemTime now_wall) const;

    MetricsTiming timing_;
    std::string version_;
    std::mutex mutex_;
    std::vector<Entry> entries_;
};

}  // namespace vorl::cli
