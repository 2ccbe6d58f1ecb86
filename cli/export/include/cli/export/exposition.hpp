// The metrics of `export` in the Prometheus text exposition format 0.0.4:
// a pure function from what is known of each unit to the text a scrape gets
// and the textfile holds. The metric names are part of the tool's interface
// (README.md lists them); change none of them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <shared/audio.hpp>

#include <cli/export/process_metrics.hpp>

namespace vorl::cli {

// What the unit's listing and its hardware record tell about it; each text
// as the device sent it (escaped and mended on the way out).
struct UnitLabels {
    std::string product;
    std::string manufacturer;
    std::string vid_pid;           // "1209:7c4f"
    std::string firmware_version;  // empty until the hardware record is read
    std::string dac;
};

// One unit as the exposition shows it. The telemetry series are written
// only while the unit is up; the others as long as the unit is shown.
struct UnitMetrics {
    std::string serial;
    UnitLabels labels;
    bool up = false;
    std::optional<shared::AudioTelemetrySnapshot> latest;  // the last report, if any
    std::uint64_t reports = 0;                             // read since the exporter started
    std::optional<double> last_report_unix_seconds;
    std::uint64_t invalid_reports = 0;  // read since the exporter started, not decodable
    // Seen since the exporter started: the unit back after it had gone, or
    // its frame counter running backwards while it stayed listed.
    std::uint64_t restarts = 0;
};

// The exporter itself, in every exposition: its version and the time the
// exposition was made (a textfile's write time, by which a textfile left
// behind by a dead exporter is told from a fresh one); in a scrape also the
// process's own figures.
struct ExporterMetrics {
    std::string version;
    double made_unix_seconds = 0;
    std::optional<ProcessMetrics> process;  // never in a textfile (node exporter has its own)
};

// The media type a scrape answers with.
inline constexpr std::string_view exposition_content_type = "text/plain; version=0.0.4; charset=utf-8";

// A label value as the format wants it: backslash, double quote and line
// feed escaped, every byte outside valid UTF-8 replaced by U+FFFD.
void append_label_value(std::string& out, std::string_view text);

// Every metric family with its HELP and TYPE lines, the units in the order
// given. Units whose serial an earlier unit already has are left out, so that
// no series appears twice.
std::string exposition(std::span<const UnitMetrics> units);
// The same followed by the exporter's own families.
std::string exposition(std::span<const UnitMetrics> units, const ExporterMetrics& exporter);

}  // namespace vorl::cli
