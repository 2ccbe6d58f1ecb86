#include <cli/export/exposition.hpp>

#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "exposition_fixture.hpp"

namespace vorl::cli {
namespace {

using test::gone_unit;
using test::healthy_unit;
using test::hostile_unit;
using test::silent_unit;
using test::undecodable_unit;

std::vector<std::string> sample_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.starts_with('#')) lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> telemetry_lines(const std::string& s, std::string_view current_state) {
    std::vector<std::string> lines;
    for (const char* state : {"Stopped", "Armed", "Prefill", "Running", "LowData", "NoData", "Stopping"}) {
        lines.push_back("vorl_state{serial=\"" + s + "\",state=\"" + state + "\"} " +
                        (state == current_state ? "1" : "0"));
    }
    for (const std::string& line : {
             "vorl_average_buffer_fill{serial=\"" + s + "\"} 512",
             "vorl_frames_total{serial=\"" + s + "\"} 123456",
             "vorl_dac_underflows_total{serial=\"" + s + "\"} 1",
             "vorl_usb_underflows_total{serial=\"" + s + "\"} 2",
             "vorl_dac_overflows_total{serial=\"" + s + "\"} 3",
             "vorl_rate_hertz{serial=\"" + s + "\"} 48000",
             "vorl_feedback_rate_estimate_hertz{serial=\"" + s + "\"} 47999",
         }) {
        lines.push_back(line);
    }
    return lines;
}

std::string plain_info(const std::string& s) {
    return "vorl_unit_info{serial=\"" + s +
           "\",product=\"VORL DAC\",manufacturer=\"VORL\",vid_pid=\"1209:7c4f\",firmware_version=\"0.3.2\","
           "dac=\"VDAC-2\"} 1";
}

template <class... Parts>
std::vector<std::string> joined(std::vector<std::string> first, const Parts&... rest) {
    (first.insert(first.end(), rest.begin(), rest.end()), ...);
    return first;
}

TEST(Exposition, EachKindOfUnit) {
    const std::string hostile_serial = R"(X\"} 1\nvorl_up{serial=\"Y)";
    const std::vector<std::pair<UnitMetrics, std::vector<std::string>>> cases{
        // Up: every family, the current state 1 and the others 0.
        {healthy_unit(), joined({"vorl_up{serial=\"A1\"} 1", plain_info("A1"), "vorl_reports_total{serial=\"A1\"} 1500",
                                 "vorl_invalid_reports_total{serial=\"A1\"} 0", "vorl_restarts_total{serial=\"A1\"} 0",
                                 "vorl_last_report_timestamp_seconds{serial=\"A1\"} 1765688400.250"},
                                telemetry_lines("A1", "Running"))},
        // Silent: its last values are not passed off as current.
        {silent_unit(),
         {"vorl_up{serial=\"B2\"} 0", plain_info("B2"), "vorl_reports_total{serial=\"B2\"} 10",
          "vorl_invalid_reports_total{serial=\"B2\"} 0", "vorl_restarts_total{serial=\"B2\"} 0",
          "vorl_last_report_timestamp_seconds{serial=\"B2\"} 1765688300.500"}},
        // Gone before its first report: no time of a last report.
        {gone_unit(),
         {"vorl_up{serial=\"C3\"} 0", plain_info("C3"), "vorl_reports_total{serial=\"C3\"} 0",
          "vorl_invalid_reports_total{serial=\"C3\"} 0", "vorl_restarts_total{serial=\"C3\"} 0"}},
        // Only reports that do not decode: down, and they are counted.
        {undecodable_unit(),
         {"vorl_up{serial=\"D4\"} 0", plain_info("D4"), "vorl_reports_total{serial=\"D4\"} 0",
          "vorl_invalid_reports_total{serial=\"D4\"} 250", "vorl_restarts_total{serial=\"D4\"} 0"}},
        // Hostile strings stay inside their label values.
        {hostile_unit(),
         joined({"vorl_up{serial=\"" + hostile_serial + "\"} 1",
                 "vorl_unit_info{serial=\"" + hostile_serial +
                     "\",product=\"back\\\\slash\xEF\xBF\xBD\xEF\xBF\xBD\",manufacturer=\"\xEF\xBF\xBD( \xE2\x82\xAC\","
                     "vid_pid=\"1209:7c4f\",firmware_version=\"0.3.2\",dac=\"line\\nfeed\"} 1",
                 "vorl_reports_total{serial=\"" + hostile_serial + "\"} 1500",
                 "vorl_invalid_reports_total{serial=\"" + hostile_serial + "\"} 0",
                 "vorl_restarts_total{serial=\"" + hostile_serial + "\"} 0",
                 "vorl_last_report_timestamp_seconds{serial=\"" + hostile_serial + "\"} 1765688400.250"},
                telemetry_lines(hostile_serial, "LowData"))},
    };
    for (const auto& [unit, expected] : cases) {
        const std::vector<UnitMetrics> units{unit};
        EXPECT_EQ(sample_lines(exposition(units)), expected) << unit.serial;
    }
}

TEST(Exposition, EveryFamilyIsDeclaredOnceEvenWithoutUnits) {
    const std::string text = exposition({});
    EXPECT_THAT(sample_lines(text), testing::IsEmpty());
    const std::vector<std::pair<std::string, std::string>> families{
        {"vorl_up", "gauge"},
        {"vorl_unit_info", "gauge"},
        {"vorl_reports_total", "counter"},
        {"vorl_invalid_reports_total", "counter"},
        {"vorl_restarts_total", "counter"},
        {"vorl_last_report_timestamp_seconds", "gauge"},
        {"vorl_state", "gauge"},
        {"vorl_average_buffer_fill", "gauge"},
        {"vorl_frames_total", "counter"},
        {"vorl_dac_underflows_total", "counter"},
        {"vorl_usb_underflows_total", "counter"},
        {"vorl_dac_overflows_total", "counter"},
        {"vorl_rate_hertz", "gauge"},
        {"vorl_feedback_rate_estimate_hertz", "gauge"},
    };
    std::vector<std::string> types;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("# TYPE ")) types.push_back(line.substr(7));
    }
    std::vector<std::string> expected;
    for (const auto& [name, type] : families) expected.push_back(name + " " + type);
    EXPECT_EQ(types, expected);
}

// The exporter's own families: its version and when the text was made in
// every exposition (the textfile's heartbeat), the process's figures under
// Prometheus' usual names only where they are given (a scrape).
TEST(Exposition, TheExporterItself) {
    const ExporterMetrics textfile{.version = "0.3.2", .made_unix_seconds = 1765688400.25};
    const auto lines = sample_lines(exposition({}, textfile));
    EXPECT_EQ(lines, (std::vector<std::string>{"vorl_exporter_build_info{version=\"0.3.2\"} 1",
                                               "vorl_exposition_timestamp_seconds 1765688400.250"}));
    ExporterMetrics scrape = textfile;
    scrape.process = ProcessMetrics{.cpu_seconds = 1.5, .resident_bytes = 6.5e6, .start_time_unix_seconds = 1765680000};
    EXPECT_THAT(sample_lines(exposition({}, scrape)),
                testing::IsSupersetOf({std::string("process_cpu_seconds_total 1.500"),
                                       std::string("process_resident_memory_bytes 6500000"),
                                       std::string("process_start_time_seconds 1765680000.000")}));
    const auto own = process_metrics();
    ASSERT_TRUE(own.has_value());
    EXPECT_GT(own->resident_bytes, 0);
    EXPECT_GT(own->start_time_unix_seconds, 1.6e9);
}

TEST(Exposition, UnitsGroupedByFamilyAndASerialShownOnce) {
    UnitMetrics twin = silent_unit();
    twin.serial = "A1";
    const std::vector<UnitMetrics> units{healthy_unit(), gone_unit(), twin};
    const auto lines = sample_lines(exposition(units));
    EXPECT_EQ(lines[0], "vorl_up{serial=\"A1\"} 1");
    EXPECT_EQ(lines[1], "vorl_up{serial=\"C3\"} 0");
    EXPECT_EQ(lines[2], plain_info("A1"));
    EXPECT_EQ(std::ranges::count_if(lines, [](const std::string& l) { return l.starts_with("vorl_up{"); }), 2);
}

}  // namespace
}  // namespace vorl::cli
