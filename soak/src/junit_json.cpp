// The JUnit XML and the JSON of a run.
#include <soak/reports.hpp>

#include <fmt/format.h>

namespace vorl::soak {

namespace {

// The "?" is reached only by a value that is none of the enumerators.
std::string ending_name(Ending ending) {
    switch (ending) {
    case Ending::Completed: return "completed";
    case Ending::Interrupted: return "interrupted";
    case Ending::Recording: return "recording ended";
    case Ending::NoUnit: return "no unit";
    }
    return "?";
}

// A unit without a serial number is shown by its key, which is also what the judge knows it by.
std::string shown_serial(const UnitResult& unit) {
    return unit.identity.serial.empty() ? unit.identity.key : unit.identity.serial;
}

// What the run's own case says when it failed; nothing when it passed.
std::optional<std::string> run_failure(const RunResult& run) {
    // Only an interruption or the lack of a unit is a failure of the run itself. A completed run
    // and a recording that ended give nothing here, even when units failed: those failures belong
    // to the units' own cases.
    switch (run.ending) {
    case Ending::Interrupted:
        return fmt::format("interrupted after {} of {}", duration_text(run.elapsed),
                           duration_text(run.criteria.duration));
    case Ending::NoUnit: return fmt::format("no unit under {} was present", run.selection);
    default: return std::nullopt;
    }
}

// Keeps three decimals for whole numbers too, so 2 s is written "2.000", and never uses an
// exponent.
std::string fixed3(double value) { return fmt::format("{:.3f}", value); }

// Returns finished JSON, either a quoted time or a bare null when the run cannot give a wall time
// for `at`. Callers must not quote it again.
std::string json_time(const RunResult& run, RunTime at) {
    const auto wall = run.wall(at);
    return wall ? json_quoted(utc_text(*wall)) : "null";
}

// Without a value seen the three numbers mean nothing, so the whole object becomes null. They must
// be finite, since JSON has no way to write NaN or infinity; the judge keeps such estimates out of
// the ppm spread.
std::string json_spread(bool seen, double min, double mean, double max) {
    if (!seen) return "null";
    return fmt::format("{{\"min\":{:.1f},\"mean\":{:.1f},\"max\":{:.1f}}}", min, mean, max);
}

}  // namespace

// Builds plain text with device strings as they came, so whoever puts it into markup must escape
// it, as junit_xml does.
std::string unit_text(const RunResult& run, const UnitResult& unit) {
    const Identity& id = unit.identity;
    const Summary& s = unit.summary;
    std::string text = fmt::format("serial: {}\nproduct: {}\n", id.serial, id.product);
    if (!id.manufacturer.empty()) text += fmt::format("manufacturer: {}\n", id.manufacturer);
    text += fmt::format("device: {}\n", id.device_id);
    // The location line is written even when empty, with "-" in its place, while the manufacturer
    // and firmware lines are left out.
    text += fmt::format("location: {}\n", id.location.empty() ? "-" : id.location);
    if (!id.firmware.empty()) text += fmt::format("firmware: {}\n", id.firmware);
    text += fmt::format("verdict: {}\n", unit.passed() ? "passed" : "failed");
    text += fmt::format("judged from {} for {}{}\n", clock_text(unit.joined), duration_text(unit.observed),
                        unit.present_at_end ? "" : ", gone at the end");
    text += fmt::format("summary: {} reports, {} lost, {} did not decode, {} restarts\n", s.reports, s.lost, s.unusable,
                        s.restarts);
    // Shown only when a fill was seen, as the three figures have no meaning before that.
    if (s.fill_seen)
        text +=
            fmt::format("  buffer fill: min {:.0f}, mean {:.1f}, max {:.0f}\n", s.fill_min, s.fill_mean, s.fill_max);
    // The indexes follow the judge's counter order: 0 for dac underflows, 1 for usb underflows, 2
    // for dac overflows.
    text += fmt::format("  increases: dac underflow +{}, usb underflow +{}, dac overflow +{}\n", s.increases[0],
                        s.increases[1], s.increases[2]);
    if (s.ppm_seen) {
        // The sign is always written, so a fast and a slow clock can be told apart: "+20.8"
        // against "-20.8".
        text += fmt::format("  rate deviation (ppm): min {:+.1f}, mean {:+.1f}, max {:+.1f}\n", s.ppm_min, s.ppm_mean,
                            s.ppm_max);
    }
    for (const CriterionResult& c : unit.criteria) {
        text += fmt::format("{}: {} ({}; limit {})", name(c.criterion), c.passed() ? "passed" : "FAILED", c.observed,
                            limit_text(run.criteria, c.criterion));
        // Holds the time and value of the first violation only; the observed text before it covers
        // the whole run.
        if (c.first) text += fmt::format(", first {}", violation_text(run, *c.first));
        text += "\n";
    }
    return text;
}

// Counts first and writes second, because the totals stand in the opening tag. The counts and the
// cases written below must follow the same rules, or the suite's header would contradict its
// content.
std::string junit_xml(const RunResult& run) {
    // Starts at one for the run's own "duration" case, which is written even when there are no
    // units. Two units with five judged criteria each make 11 tests.
    std::size_t tests = 1;
    std::size_t failures = run_failure(run) ? 1 : 0;
    for (const UnitResult& unit : run.units) {
        tests += unit.criteria.size();
        for (const CriterionResult& c : unit.criteria) failures += c.passed() ? 0 : 1;
    }
    // CI adds up the cases' times. The units are judged side by side over
    // the one run, so the run's case carries the run's time and the units'
    // cases none: the total is the run's length, however many units there
    // are (each unit's judged time is in its summary).
    const std::string elapsed = fixed3(seconds_of(run.elapsed));
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    // The tag is left open here, since the timestamp and the host name are added only when the run
    // has them; the ">" follows after both.
    xml += fmt::format("<testsuite name=\"{}\" tests=\"{}\" failures=\"{}\" errors=\"0\" skipped=\"0\" time=\"{}\"",
                       markup_escaped(run.suite), tests, failures, elapsed);
    // The JUnit schema's form: UTC, to the second, without a zone.
    if (run.started) xml += fmt::format(" timestamp=\"{}\"", utc_text(*run.started).substr(0, 19));
    if (!run.host.empty()) xml += fmt::format(" hostname=\"{}\"", markup_escaped(run.host));
    xml += ">\n  <properties>\n";
    // Escapes key and value itself, so callers pass raw text; escaping it beforehand would show
    // the references to the reader.
    const auto property = [&](std::string_view key, std::string_view value) {
        xml += fmt::format("    <property name=\"{}\" value=\"{}\"/>\n", markup_escaped(key), markup_escaped(value));
    };
    property("command_line", run.command_line);
    property("selection", run.selection);
    property("version", run.version);
    property("duration", duration_text(run.criteria.duration));
    property("ending", ending_name(run.ending));
    // Lists only the limits the run was judged by, so a missing property means that the criterion
    // was not asked for.
    for (const Criterion c : all_criteria) {
        if (judged(run.criteria, c)) property(fmt::format("criterion.{}", name(c)), limit_text(run.criteria, c));
    }
    xml += "  </properties>\n";
    // Class names start with the suite's name, so that the cases of several
    // benches stay apart when CI merges their files.
    xml += fmt::format("  <testcase name=\"duration\" classname=\"{}\" time=\"{}\">\n", markup_escaped(run.suite),
                       elapsed);
    // Without a failure the case stays empty, which JUnit reads as passed. The text is escaped
    // once and used twice, as the attribute and as the element's content.
    if (const auto failure = run_failure(run)) {
        xml += fmt::format("    <failure message=\"{0}\" type=\"run\">{0}</failure>\n", markup_escaped(*failure));
    }
    xml += "  </testcase>\n";
    for (const UnitResult& unit : run.units) {
        // Escaped as a whole here, so it goes into the cases below as it is. Suite "bench-3" and
        // unit "B" give "bench-3.B".
        const std::string classname = markup_escaped(run.suite + "." + shown_serial(unit));
        // The unit's summary goes once, with its first failing case (or its
        // first case when it passed), where a reader of the failure sees it.
        const CriterionResult* summarised = unit.first_failure();
        // A unit with no judged criteria leaves this null, and then no summary is written.
        if (summarised == nullptr && !unit.criteria.empty()) summarised = &unit.criteria.front();
        for (const CriterionResult& c : unit.criteria) {
            xml +=
                fmt::format("  <testcase name=\"{}\" classname=\"{}\" time=\"0.000\">\n", name(c.criterion), classname);
            // The message attribute tells of the first violation with its limit, and the element's
            // content gives the number of violations and what was observed over the whole run.
            if (c.first) {
                const std::string message =
                    fmt::format("{}: {} (limit {})", name(c.criterion), violation_text(run, *c.first),
                                limit_text(run.criteria, c.criterion));
                xml +=
                    fmt::format("    <failure message=\"{}\" type=\"{}\">{} violations; observed {}</failure>\n",
                                markup_escaped(message), name(c.criterion), c.violations, markup_escaped(c.observed));
            }
            // Compares addresses, not values: `c` must stay a reference into unit.criteria, as a
            // copy would never match and the summary would be lost.
            if (&c == summarised)
                xml += fmt::format("    <system-out>{}</system-out>\n", markup_escaped(unit_text(run, unit)));
            xml += "  </testcase>\n";
        }
    }
    xml += "</testsuite>\n";
    return xml;
}

// Writes the JSON piece by piece with no library behind it. Every text goes through json_quoted,
// absent values become a bare null, and each object opened in one step is closed in a later one,
// so the steps cannot be reordered freely.
std::string json_report(const RunResult& run) {
    const Criteria& c = run.criteria;
    std::string json = "{";
    // The bools are formatted as true and false, which is already valid JSON. Times named with
    // `_s` are seconds with three decimals.
    json += fmt::format("\"passed\":{},\"ending\":{},\"replay\":{},\"started\":{},\"elapsed_s\":{}", run.passed(),
                        json_quoted(ending_name(run.ending)), run.replay,
                        run.started ? json_quoted(utc_text(*run.started)) : "null", fixed3(seconds_of(run.elapsed)));
    json += fmt::format(",\"selection\":{},\"command_line\":{},\"version\":{},\"host\":{}", json_quoted(run.selection),
                        json_quoted(run.command_line), json_quoted(run.version), json_quoted(run.host));
    // Doubled braces come out as single ones. An optional limit that is not set becomes null, and
    // a fill band becomes a pair such as [384,640].
    json += fmt::format(
        ",\"criteria\":{{\"duration_s\":{},\"max_dac_underflows\":{},\"max_usb_underflows\":{},"
        "\"max_dac_overflows\":{},\"fill\":{},\"max_ppm\":{},\"max_lost\":{},\"max_silence_s\":{},"
        "\"allow_restarts\":{}}}",
        fixed3(seconds_of(c.duration)), c.max_dac_underflows, c.max_usb_underflows, c.max_dac_overflows,
        c.fill ? fmt::format("[{},{}]", c.fill->low, c.fill->high) : "null",
        c.max_ppm ? fmt::format("{}", *c.max_ppm) : "null", c.max_lost, fixed3(seconds_of(c.max_silence)),
        c.allow_restarts);
    json += ",\"run_failure\":";
    const auto failure = run_failure(run);
    json += failure ? json_quoted(*failure) : "null";
    json += ",\"first_failure\":";
    // Points at the unit and criterion inside `run`. A failing criterion has its first violation
    // set, which is why it is dereferenced without a test.
    if (const auto first = run.first_failure()) {
        json +=
            fmt::format("{{\"key\":{},\"serial\":{},\"criterion\":{},\"value\":{},\"at_s\":{},\"time\":{}}}",
                        json_quoted(first->unit->identity.key), json_quoted(first->unit->identity.serial),
                        json_quoted(name(first->criterion->criterion)), json_quoted(first->criterion->first->value),
                        fixed3(seconds_of(first->criterion->first->at)), json_time(run, first->criterion->first->at));
    } else {
        json += "null";
    }
    json += ",\"units\":[";
    // Runs by index because the comma goes before every element but the first; JSON allows none
    // after the last.
    for (std::size_t i = 0; i < run.units.size(); ++i) {
        const UnitResult& unit = run.units[i];
        const Identity& id = unit.identity;
        const Summary& s = unit.summary;
        if (i > 0) json += ",";
        // Leaves the unit's object open: summary and criteria are added to it, and the "]}" after
        // the inner loop closes it. An empty firmware becomes null, while other empty texts stay
        // "".
        json += fmt::format(
            "{{\"key\":{},\"serial\":{},\"product\":{},\"manufacturer\":{},\"device\":{},\"location\":{},"
            "\"firmware\":{},\"passed\":{},\"joined_s\":{},\"observed_s\":{},\"present_at_end\":{}",
            json_quoted(id.key), json_quoted(id.serial), json_quoted(id.product), json_quoted(id.manufacturer),
            json_quoted(id.device_id), json_quoted(id.location),
            id.firmware.empty() ? "null" : json_quoted(id.firmware), unit.passed(), fixed3(seconds_of(unit.joined)),
            fixed3(seconds_of(unit.observed)), unit.present_at_end);
        // The increases are named one by one from their indexes, in the same order as in
        // unit_text.
        json += fmt::format(
            ",\"summary\":{{\"reports\":{},\"lost\":{},\"unusable\":{},\"restarts\":{},\"increases\":{{"
            "\"dac_underflow\":{},\"usb_underflow\":{},\"dac_overflow\":{}}},\"fill\":{},\"ppm\":{}}}",
            s.reports, s.lost, s.unusable, s.restarts, s.increases[0], s.increases[1], s.increases[2],
            json_spread(s.fill_seen, s.fill_min, s.fill_mean, s.fill_max),
            json_spread(s.ppm_seen, s.ppm_min, s.ppm_mean, s.ppm_max));
        json += ",\"criteria\":[";
        for (std::size_t k = 0; k < unit.criteria.size(); ++k) {
            const CriterionResult& r = unit.criteria[k];
            if (k > 0) json += ",";
            // Ends after the "first" key, so exactly one value must follow, the object or null,
            // before the closing brace.
            json += fmt::format(
                "{{\"criterion\":{},\"limit\":{},\"passed\":{},\"observed\":{},\"violations\":{},\"first\":",
                json_quoted(name(r.criterion)), json_quoted(limit_text(c, r.criterion)), r.passed(),
                json_quoted(r.observed), r.violations);
            if (r.first) {
                json += fmt::format("{{\"value\":{},\"at_s\":{},\"time\":{}}}", json_quoted(r.first->value),
                                    fixed3(seconds_of(r.first->at)), json_time(run, r.first->at));
            } else {
                json += "null";
            }
            json += "}";
        }
        json += "]}";
    }
    // Closes the list of units and the report, and ends the text with a line break.
    json += "]}\n";
    return json;
}

}  // namespace vorl::soak
