// Units as an exporter meets them, for the exposition's table test and for
// the sample that promtool checks: a healthy one, a silent one, one that left
// before its first report, and one whose strings try to break the format.
#pragma once

#include <vector>

#include <cli/export/exposition.hpp>

namespace vorl::cli::test {

inline shared::AudioTelemetrySnapshot running_snapshot() {
    return {shared::AudioState::Running, 512, 123456, 1, 2, 3, 48000, 47999.0f};
}

inline UnitLabels plain_labels() { return {"VORL DAC", "VORL", "1209:7c4f", "0.3.2", "VDAC-2"}; }

inline UnitMetrics healthy_unit() { return {"A1", plain_labels(), true, running_snapshot(), 1500, 1765688400.25}; }
inline UnitMetrics silent_unit() { return {"B2", plain_labels(), false, running_snapshot(), 10, 1765688300.5}; }
inline UnitMetrics gone_unit() { return {"C3", plain_labels(), false, std::nullopt, 0, std::nullopt}; }
inline UnitMetrics undecodable_unit() { return {"D4", plain_labels(), false, std::nullopt, 0, std::nullopt, 250}; }
// A closing quote and brace, a line feed with a forged series after it, a
// backslash, and bytes that are no UTF-8.
inline UnitMetrics hostile_unit() {
    UnitMetrics unit = healthy_unit();
    unit.serial = "X\"} 1\nvorl_up{serial=\"Y";
    unit.labels.product = "back\\slash\xff\xfe";
    unit.labels.manufacturer = "\xc3\x28 \xe2\x82\xac";
    unit.labels.dac = "line\nfeed";
    unit.latest->state = shared::AudioState::LowData;
    return unit;
}

inline std::vector<UnitMetrics> all_fixture_units() {
    return {healthy_unit(), silent_unit(), gone_unit(), hostile_unit()};
}

}  // namespace vorl::cli::test
