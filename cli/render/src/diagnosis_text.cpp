#include <cli/render/diagnosis_text.hpp>

#include <string>
#include <string_view>

#include <fmt/format.h>

#include <cli/render/json.hpp>
#include <cli/render/terminal_text.hpp>

namespace vorl::cli {
namespace {

std::string_view mark(units::CheckResult result) {
    switch (result) {
    case units::CheckResult::Passed: return "[ OK ]";
    case units::CheckResult::Failed: return "[FAIL]";
    case units::CheckResult::Skipped: return "[SKIP]";
    }
    return "[ ?? ]";
}

std::string_view result_name(units::CheckResult result) {
    switch (result) {
    case units::CheckResult::Passed: return "passed";
    case units::CheckResult::Failed: return "failed";
    case units::CheckResult::Skipped: return "skipped";
    }
    return "";
}

// Where the unit is: its location, else the path of an interface.
std::string place_of(const units::Unit& unit) {
    return unit.location.empty() ? unit.any_interface().path : unit.location;
}

void append_check(std::string& text, const Output& out, const units::Check& check) {
    text += fmt::format("{} {}: {}\n", mark(check.result), check.title, device_text(out, check.finding));
    if (!check.fix.empty()) text += fmt::format("       fix: {}\n", device_text(out, check.fix));
}

void append_json_check(std::string& json, const units::Check& check) {
    json += "{\"check\":";
    append_json_string(json, check.key);
    json += ",\"title\":";
    append_json_string(json, check.title);
    json += fmt::format(",\"result\":\"{}\",\"finding\":", result_name(check.result));
    append_json_string(json, check.finding);
    json += ",\"fix\":";
    if (check.fix.empty()) {
        json += "null";
    } else {
        append_json_string(json, check.fix);
    }
    json += '}';
}

void append_json_unit(std::string& json, const units::UnitDiagnosis& unit) {
    json += "{\"serial\":";
    append_json_string(json, unit.unit.serial);
    json += fmt::format(",\"id\":\"{}\",\"location\":", format_usb_vid_pid(unit.unit.id));
    append_json_string(json, unit.unit.location);
    json += ",\"checks\":[";
    for (std::size_t i = 0; i < unit.checks.size(); ++i) {
        if (i > 0) json += ',';
        append_json_check(json, unit.checks[i]);
    }
    json += "]}";
}

}  // namespace

std::string diagnosis_summary(const units::Diagnosis& diagnosis) {
    const std::size_t failed = diagnosis.failed();
    const std::size_t checks = diagnosis.checks();
    if (failed == 0) return fmt::format("all {} checks passed", checks);
    return fmt::format("{} of {} check{} failed", failed, checks, checks == 1 ? "" : "s");
}

void print_diagnosis(Output& out, const units::Diagnosis& diagnosis) {
    std::string text;
    append_check(text, out, diagnosis.presence);
    for (const units::UnitDiagnosis& unit : diagnosis.units) {
        const std::string serial = unit.unit.serial.empty() ? "without serial number" : unit.unit.serial;
        text += fmt::format("unit {} ({} at {})\n", device_text(out, serial), format_usb_vid_pid(unit.unit.id),
                            device_text(out, place_of(unit.unit)));
        for (const units::Check& check : unit.checks) append_check(text, out, check);
    }
    text += diagnosis_summary(diagnosis) + "\n";
    (void)out.write(text);
    (void)out.flush();
}

void print_diagnosis_json(Output& out, const units::Diagnosis& diagnosis) {
    std::string json = fmt::format("{{\"device\":\"{}\",\"passed\":{},\"failed\":{},\"checks\":[",
                                   format_usb_vid_pid(diagnosis.id), diagnosis.failed() == 0, diagnosis.failed());
    append_json_check(json, diagnosis.presence);
    json += "],\"units\":[";
    for (std::size_t i = 0; i < diagnosis.units.size(); ++i) {
        if (i > 0) json += ',';
        append_json_unit(json, diagnosis.units[i]);
    }
    json += "]}\n";
    (void)out.write(json);
    (void)out.flush();
}

}  // namespace vorl::cli
