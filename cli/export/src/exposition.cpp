#include <cli/export/exposition.hpp>

#include <array>
#include <set>
#include <vector>

#include <fmt/format.h>

#include <shared/telemetry_fields.hpp>
#include <shared/utf8.hpp>

namespace vorl::cli {
namespace {

constexpr std::array all_states{
    shared::AudioState::Stopped, shared::AudioState::Armed,  shared::AudioState::Prefill,  shared::AudioState::Running,
    shared::AudioState::LowData, shared::AudioState::NoData, shared::AudioState::Stopping,
};

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

void append_header(std::string& out, std::string_view name, std::string_view type, std::string_view help) {
    fmt::format_to(std::back_inserter(out), "# HELP {} {}\n# TYPE {} {}\n", name, help, name, type);
}

// name{serial="..."<extra>} value
template <class Value>
void append_sample(std::string& out, std::string_view name, const UnitMetrics& unit, Value value,
                   std::string_view extra = {}) {
    out += name;
    out += "{serial=\"";
    append_label_value(out, unit.serial);
    out += '"';
    out += extra;
    fmt::format_to(std::back_inserter(out), "}} {}\n", value);
}

std::string label(std::string_view name, std::string_view value) {
    std::string out = fmt::format(",{}=\"", name);
    append_label_value(out, value);
    out += '"';
    return out;
}

std::string_view type_name(shared::MetricKind kind) {
    return kind == shared::MetricKind::Counter ? "counter" : "gauge";
}

bool shows_telemetry(const UnitMetrics& unit) { return unit.up && unit.latest.has_value(); }

void append_unit_families(std::string& out, std::span<const UnitMetrics* const> units) {
    append_header(out, "vorl_up", "gauge", "1 while the unit sends telemetry, 0 when it is silent or gone.");
    for (const auto* unit : units) append_sample(out, "vorl_up", *unit, unit->up ? 1 : 0);

    append_header(out, "vorl_unit_info", "gauge", "The unit's identity; always 1.");
    for (const auto* unit : units) {
        const auto& l = unit->labels;
        const std::string extra = label("product", l.product) + label("manufacturer", l.manufacturer) +
                                  label("vid_pid", l.vid_pid) + label("firmware_version", l.firmware_version) +
                                  label("dac", l.dac);
        append_sample(out, "vorl_unit_info", *unit, 1, extra);
    }

    append_header(out, "vorl_reports_total", "counter", "Telemetry reports the exporter has read from the unit.");
    for (const auto* unit : units) append_sample(out, "vorl_reports_total", *unit, unit->reports);

    append_header(out, "vorl_invalid_reports_total", "counter",
                  "Telemetry reports the exporter has read from the unit that do not decode.");
    for (const auto* unit : units) append_sample(out, "vorl_invalid_reports_total", *unit, unit->invalid_reports);

    append_header(out, "vorl_restarts_total", "counter",
                  "Restarts of the unit the exporter has seen: back after it had gone, or its frame counter reset.");
    for (const auto* unit : units) append_sample(out, "vorl_restarts_total", *unit, unit->restarts);

    append_header(out, "vorl_last_report_timestamp_seconds", "gauge",
                  "Unix time at which the exporter read the unit's last report.");
    for (const auto* unit : units) {
        if (!unit->last_report_unix_seconds) continue;
        append_sample(out, "vorl_last_report_timestamp_seconds", *unit,
                      fmt::format("{:.3f}", *unit->last_report_unix_seconds));
    }
}

// The families a report feeds, written while the unit is up: the state as
// one sample per state, every other field as its number.
void append_telemetry_families(std::string& out, std::span<const UnitMetrics* const> units) {
    for (const auto& field : shared::telemetry_fields) {
        append_header(out, field.family, type_name(field.metric), field.help);
        for (const auto* unit : units) {
            if (!shows_telemetry(*unit)) continue;
            if (field.value != shared::ValueKind::State) {
                append_sample(out, field.family, *unit, field.number(*unit->latest));
                continue;
            }
            for (const auto state : all_states) {
                append_sample(out, field.family, *unit, unit->latest->state == state ? 1 : 0,
                              label("state", shared::name(state)));
            }
        }
    }
}

void append_exporter_families(std::string& out, const ExporterMetrics& exporter) {
    append_header(out, "vorl_exporter_build_info", "gauge", "The exporter's version; always 1.");
    out += "vorl_exporter_build_info{version=\"";
    append_label_value(out, exporter.version);
    out += "\"} 1\n";
    append_header(out, "vorl_exposition_timestamp_seconds", "gauge",
                  "Unix time at which the exporter made these metrics (a scrape's, or the textfile's write).");
    fmt::format_to(std::back_inserter(out), "vorl_exposition_timestamp_seconds {:.3f}\n", exporter.made_unix_seconds);
    if (!exporter.process) return;
    const ProcessMetrics& p = *exporter.process;
    append_header(out, "process_cpu_seconds_total", "counter", "Total user and system CPU time spent in seconds.");
    fmt::format_to(std::back_inserter(out), "process_cpu_seconds_total {:.3f}\n", p.cpu_seconds);
    append_header(out, "process_resident_memory_bytes", "gauge", "Resident memory size in bytes.");
    fmt::format_to(std::back_inserter(out), "process_resident_memory_bytes {:.0f}\n", p.resident_bytes);
    append_header(out, "process_start_time_seconds", "gauge", "Start time of the process since unix epoch in seconds.");
    fmt::format_to(std::back_inserter(out), "process_start_time_seconds {:.3f}\n", p.start_time_unix_seconds);
}

}  // namespace

void append_label_value(std::string& out, std::string_view text) {
    while (!text.empty()) {
        const std::size_t length = shared::utf8_sequence_length(text);
        if (length == 0) {
            out += replacement_character;
            text.remove_prefix(1);
            continue;
        }
        const char c = text.front();
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '"') {
            out += "\\\"";
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += text.substr(0, length);
        }
        text.remove_prefix(length);
    }
}

std::string exposition(std::span<const UnitMetrics> units) {
    std::vector<const UnitMetrics*> shown;
    std::set<std::string_view> serials;
    for (const auto& unit : units) {
        if (serials.insert(unit.serial).second) shown.push_back(&unit);
    }
    std::string out;
    out.reserve(1024 + shown.size() * 1536);
    append_unit_families(out, shown);
    append_telemetry_families(out, shown);
    return out;
}

std::string exposition(std::span<const UnitMetrics> units, const ExporterMetrics& exporter) {
    std::string out = exposition(units);
    append_exporter_families(out, exporter);
    return out;
}

}  // namespace vorl::cli
