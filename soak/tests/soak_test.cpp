// The soak judge on synthetic runs: each case feeds snapshots with chosen
// times and checks which criteria fail, when, and with what value.
#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <limits>
#include <regex>
#include <string>
#include <vector>

#include <soak/criteria.hpp>
#include <soak/judge.hpp>
#include <soak/reports.hpp>
#include <soak/timeline.hpp>

namespace vorl::soak {
namespace {

using namespace std::chrono_literals;

// Pins the accepted spellings and, just as much, the refused ones, which must give nothing and not
// a value read halfway.
TEST(SoakValues, DurationsAndBands) {
    // A bare number is seconds, and units must go from large to small: "1h30m" is 90 minutes, but
    // "30m1h" is refused, as is "1h30" with its last unit missing. Zero and a number too large to
    // hold are refused too.
    const std::vector<std::pair<std::string, std::optional<RunTime>>> durations{
        {"90s", 90s},   {"30m", 30min}, {"8h", 8h},   {"1h30m", 90min},
        {"2m5s", 125s}, {"45", 45s},    {"", {}},     {"0s", {}},
        {"1x", {}},     {"30m1h", {}},  {"1h30", {}}, {"-5s", {}},
        {"1.5h", {}},   {"h", {}},      {"1hh", {}},  {"99999999999999999999s", {}},
    };
    for (const auto& [text, expected] : durations) EXPECT_EQ(parse_duration(text), expected) << text;

    // A band of a single value is valid, but the low end may not exceed the high one.
    EXPECT_EQ(parse_fill("384:640"), (FillLimits{384, 640}));
    EXPECT_EQ(parse_fill("512:512"), (FillLimits{512, 512}));
    // 70000 does not fit the 16 bits of a fill, so it must be refused and not wrapped.
    for (const char* bad : {"640:384", "1:", ":2", "a:b", "1-2", "70000:70001", "1:2:3", " 1:2"})
        EXPECT_EQ(parse_fill(bad), std::nullopt) << bad;

    // RunTime counts microseconds, so half a second is 500000.
    EXPECT_EQ(parse_seconds("0.5"), RunTime(500000));
    EXPECT_EQ(parse_seconds("3"), RunTime(3000000));
    // Only digits with an optional fraction pass: no sign, exponent or unit, and digits are needed
    // on both sides of the point.
    for (const char* bad : {"", "-1", "1e3", ".5", "5.", "3s"}) EXPECT_EQ(parse_seconds(bad), std::nullopt) << bad;
}

// However long the run, a timeline holds at most its capacity of buckets,
// and merging keeps every extreme and every count.
TEST(SoakTimeline, StaysBoundedAndKeepsExtremes) {
    Timeline timeline;
    std::uint64_t reports = 0;
    // About 28,900 reports in all, far apart enough from round seconds that they fall at shifting
    // places within the buckets.
    for (RunTime t{}; t < 8h; t += 997ms) {
        Bucket& b = timeline.at(t);
        // t / 1000 is in milliseconds and 997 leaves 3 when divided by 7, so the fill runs through
        // all the values from 500 to 506.
        const auto fill = static_cast<std::uint16_t>(t == 4h + 2 * 997ms ? 9 : 500 + (t.count() / 1000) % 7);
        // Fills the bucket by hand with the same rule the judge uses: the first report sets both
        // ends.
        b.fill_min = b.reports == 0 ? fill : std::min(b.fill_min, fill);
        b.fill_max = b.reports == 0 ? fill : std::max(b.fill_max, fill);
        ++b.reports;
        // One increase for each report, so the sum at the end must equal the number of reports if
        // merging adds the counts up.
        b.increases[1] += 1;
        ++reports;
    }
    ASSERT_LE(timeline.buckets().size(), Timeline::capacity);
    // The buckets together must span the run: staying under the capacity by dropping its end would
    // pass the check before.
    ASSERT_GE(timeline.width() * static_cast<int>(Timeline::capacity), RunTime(8h));
    std::uint64_t counted = 0, increases = 0;
    std::uint16_t lowest = 65535;
    for (const Bucket& b : timeline.buckets()) {
        counted += b.reports;
        increases += b.increases[1];
        // A bucket without reports has no minimum to compare.
        if (b.reports > 0) lowest = std::min(lowest, b.fill_min);
    }
    EXPECT_EQ(counted, reports);
    EXPECT_EQ(increases, reports);
    EXPECT_EQ(lowest, 500);  // 4h + 2 steps is not on the 997 ms grid: nothing at 9
}

// The third value is the frame counter: 48 frames are 1 ms at 48 kHz. Each unit must be fed
// consecutive indexes, since a jump in the counter is counted as lost reports; the time between
// the reports does not matter for that.
shared::AudioTelemetrySnapshot healthy(std::uint32_t index) {
    return {shared::AudioState::Running, 512, index * 48, 0, 0, 0, 48000, 48000.0f};
}

// Key and serial are the same, so failure texts and class names show the key a test used.
Identity unit_named(std::string key) {
    return {key, key, "Vorl Pinecone", "Norvel", "1209:7c4f", "/bench/" + key, "0.3.2"};
}

struct Outcome {
    std::string failed;  // the criteria failed, by name, space-separated
    std::optional<RunTime> first_at;
    std::string first_value;
};

// Joins the names in the order of the criteria, while first_at and first_value come from the
// earliest violation in time. With "lost silence" the silence at 4.999 s comes first, though
// "lost" is named before it.
Outcome outcome_of(const UnitResult& unit) {
    Outcome o;
    for (const CriterionResult& c : unit.criteria) {
        if (!c.passed()) o.failed += (o.failed.empty() ? "" : " ") + std::string(name(c.criterion));
    }
    if (const CriterionResult* first = unit.first_failure()) {
        o.first_at = first->first->at;
        o.first_value = first->first->value;
    }
    return o;
}

// A unit reporting every millisecond for 10 s, with `change` applied to
// report i (which may also drop it by returning false), then `after` run.
struct Case {
    // Shown by SCOPED_TRACE when a check in the shared loop fails, as the line number alone would
    // not tell which case it was.
    std::string name;
    Criteria criteria;
    std::function<bool(std::uint32_t, shared::AudioTelemetrySnapshot&)> change;
    std::string failed;
    std::optional<RunTime> first_at;
    std::string first_value;
};

TEST(SoakJudge, CriteriaOnSyntheticRuns) {
    // Sets the length only; the other limits keep their defaults, which the cases below rely on.
    Criteria base{.duration = 10s};
    Criteria one_underflow = base;
    one_underflow.max_dac_underflows = 1;
    Criteria banded = base;
    banded.fill = FillLimits{500, 530};
    Criteria ppm = base;
    ppm.max_ppm = 50;
    Criteria three_lost = base;
    three_lost.max_lost = 3;
    // Changes nothing and drops nothing, so this case shows that a steady unit breaks no default
    // limit.
    const auto none = [](std::uint32_t, shared::AudioTelemetrySnapshot&) { return true; };
    const std::vector<Case> cases{
        {"healthy", base, none, "", {}, ""},
        {"an underflow at 2 s", base,
         [](std::uint32_t i, auto& s) {
             // Reports are 1 ms apart, so index 2000 is the moment 2 s, and the counter staying at
             // 1 afterwards must not move the first violation.
             s.dac_underflow_count = i >= 2000 ? 1 : 0;
             return true;
         },
         "dac-underflows", 2s, "+1"},
        {"one underflow allowed, two seen", one_underflow,
         [](std::uint32_t i, auto& s) {
             // The total of 1 from 1 s on is within the limit. At 3 s it becomes 2, and the value
             // given is the total "+2", not the step of 1.
             s.dac_underflow_count = static_cast<std::uint16_t>(i >= 3000 ? 2 : i >= 1000 ? 1 : 0);
             return true;
         },
         "dac-underflows", 3s, "+2"},
        {"a usb counter that wraps still went up", base,
         [](std::uint32_t i, auto& s) {
             // Counters are 16 bits wide, so going from 65535 to 1 is an increase of 2. The 65535
             // of the first report is only the starting point and counts for nothing.
             s.usb_underflow_count = static_cast<std::uint16_t>(i >= 4000 ? 1 : 65535);
             return true;
         },
         "usb-underflows", 4s, "+2"},
        {"an overflow", base,
         [](std::uint32_t i, auto& s) {
             s.dac_overflow_count = i >= 5000 ? 7 : 0;
             return true;
         },
         "dac-overflows", 5s, "+7"},
        {"fill leaves the band", banded,
         [](std::uint32_t i, auto& s) {
             // A single report outside 500 to 530 is enough to fail.
             s.average_buffer_fill = i == 6000 ? 700 : 512;
             return true;
         },
         "fill", 6s, "700"},
        {"fill out of band not judged without --fill",
         base,
         [](std::uint32_t, auto& s) {
             s.average_buffer_fill = 9;
             return true;
         },
         "",
         {},
         ""},
        {"rate deviates", ppm,
         [](std::uint32_t i, auto& s) {
             // 4.8 / 48000 is 0.0001, which is 100 ppm and twice the limit of 50.
             s.fb_rate_estimate = i == 7000 ? 48004.8f : 48000.0f;  // +100 ppm
             return true;
         },
         "ppm", 7s, "+100.0 ppm"},
        {"an estimate that is no number", ppm,
         [](std::uint32_t i, auto& s) {
             // NaN compares false with any limit, so only the judge's own test for finite numbers
             // can catch it.
             s.fb_rate_estimate = i == 8000 ? std::numeric_limits<float>::quiet_NaN() : 48000.0f;
             return true;
         },
         "ppm", 8s, "estimate nan"},
        {"reports lost", base, [](std::uint32_t i, auto&) { return i != 1500 && i != 1501; }, "lost", 1502ms, "2 lost"},
        {"three lost allowed", three_lost, [](std::uint32_t i, auto&) { return i < 1500 || i > 1502; }, "", {}, ""},
        {"silent for four seconds", base, [](std::uint32_t i, auto&) { return i < 2000 || i >= 6000; },
         // The frame counter jumped over the silence: those reports count as lost too.
         "lost silence", 1999ms + 3s, "no report for more than 3.0 s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Judge judge(c.criteria);
        judge.appeared(0ms, unit_named("A"));
        for (std::uint32_t i = 0; i < 10000; ++i) {
            auto snapshot = healthy(i);
            // A dropped report is never handed over; the gap shows at the next one. With 1500 and
            // 1501 dropped, the frame counter jumps at 1502, so "2 lost" is dated 1502 ms, and
            // dropping three is just within a limit of 3.
            if (!c.change(i, snapshot)) continue;
            judge.report(RunTime(std::chrono::milliseconds(i)), "A", snapshot);
        }
        // The last report came at 9.999 s, so closing at 10 s adds no silence of its own.
        const auto results = judge.results(10s);
        ASSERT_EQ(results.size(), 1u);
        const Outcome o = outcome_of(results[0]);
        EXPECT_EQ(o.failed, c.failed);
        EXPECT_EQ(o.first_at, c.first_at);
        EXPECT_EQ(o.first_value, c.first_value);
    }
}

// A unit whose reports all fail to decode is not silent: the verdict says
// its reports did not decode, over a long run and a short one.
TEST(SoakJudge, OnlyUndecodableReportsAreSaidSo) {
    // Covers both places that word a silence: advance, when the limit runs out during the run, and
    // results, when the run ends before that.
    struct Case {
        RunTime end;
        RunTime first_at;
        std::string value;
    };
    // In the long run the limit is passed at 3.001 s, before that report is counted, which gives
    // 3000 and the time 3 s. The short run never reaches 3 s, so results adds the violation at its
    // end with all 2000.
    for (const auto& c : {Case{10s, 3s, "no report that decodes for more than 3.0 s (3000 did not decode)"},
                          Case{2s, 2s, "no report that decodes (2000 did not)"}}) {
        Judge judge(Criteria{.duration = c.end});
        judge.appeared(0ms, unit_named("A"));
        // Starts at 1, so the number of calls made equals the milliseconds passed.
        for (std::uint32_t i = 1; i <= c.end / 1ms; ++i) judge.unusable(RunTime(i * 1ms), "A", "too short");
        const auto results = judge.results(c.end);
        ASSERT_EQ(results.size(), 1u);
        const Outcome o = outcome_of(results[0]);
        EXPECT_EQ(o.failed, "silence");
        EXPECT_EQ(o.first_at, c.first_at);
        EXPECT_EQ(o.first_value, c.value);
    }
}

// A unit that leaves fails at once; with restarts allowed it must be back
// within the silence limit, and its counters resume without the restart's
// drop to zero counting as a wrap.
TEST(SoakJudge, LeavingAndComingBack) {
    // back_at is empty for a unit that stays away; restarts is the number of returns expected.
    struct Leave {
        bool allow_restarts;
        std::optional<RunTime> back_at;
        std::string failed;
        std::optional<RunTime> first_at;
        std::uint64_t restarts;
    };
    // The unit leaves at 2 s and the silence limit is 3 s. Back at 2.5 s is in time; back at 5.5 s
    // is too late and fails at 5 s, the same moment as never coming back. Where restarts are not
    // allowed the unit fails at 2 s, yet its return is still counted.
    const std::vector<Leave> cases{
        {false, 2500ms, "presence", 2s, 1},
        {true, 2500ms, "", {}, 1},
        {true, 5500ms, "presence", 5s, 1},
        {true, {}, "presence", 5s, 0},
    };
    for (const Leave& c : cases) {
        SCOPED_TRACE(testing::Message() << c.allow_restarts << " back " << (c.back_at ? c.back_at->count() : -1));
        Judge judge(Criteria{.duration = 10s, .allow_restarts = c.allow_restarts});
        judge.appeared(0ms, unit_named("A"));
        for (std::uint32_t i = 0; i < 2000; ++i) {
            auto s = healthy(i);
            // After the return the counter stands at 0. Read as a 16-bit wrap, the drop from 40
            // would be an increase of 65496, so the zero expected below shows that a return starts
            // a new baseline.
            s.dac_underflow_count = 40;
            judge.report(RunTime(std::chrono::milliseconds(i)), "A", s);
        }
        judge.gone(2s, "A", "Disconnected");
        if (c.back_at) {
            judge.appeared(*c.back_at, unit_named("A"));
            // The index follows the time, so the frame counter jumps over the absence; no case
            // expects "lost", unlike the silent unit that never left.
            for (RunTime t = *c.back_at; t < 8s; t += 1ms)
                judge.report(t, "A", healthy(static_cast<std::uint32_t>(t / 1ms)));
        }
        // Advancing and then closing at the same time must not count the absence twice.
        judge.advance(8s);
        const auto results = judge.results(8s);
        const Outcome o = outcome_of(results.at(0));
        EXPECT_EQ(o.failed, c.failed);
        EXPECT_EQ(o.first_at, c.first_at);
        EXPECT_EQ(results[0].summary.restarts, c.restarts);
        EXPECT_EQ(results[0].summary.increases[0], 0u);
    }
}

TEST(SoakJudge, UnitsJudgedApartAndWithoutReportsFail) {
    Judge judge(Criteria{.duration = 2s});
    judge.appeared(0ms, unit_named("A"));
    judge.appeared(0ms, unit_named("B"));
    // All three units stay within the 3 s silence limit: A and B stop at 0.999 s and the run ends
    // at 2 s.
    for (std::uint32_t i = 0; i < 1000; ++i) {
        auto s = healthy(i);
        judge.report(RunTime(std::chrono::milliseconds(i)), "A", s);
        // Changed after A has had its copy, so only B underflows, from 0.8 s on.
        s.dac_underflow_count = i >= 800 ? 1 : 0;
        judge.report(RunTime(std::chrono::milliseconds(i)), "B", s);
    }
    judge.appeared(1500ms, unit_named("C"));  // joins late, sends nothing
    // Taken before results: C has been quiet for no time at all yet, so B is the only one failing.
    const auto progress = judge.progress();
    EXPECT_EQ(progress.units, 3u);
    EXPECT_EQ(progress.failing, 1u);
    EXPECT_EQ(progress.first_failure, "B dac-underflows +1 at 00:00:00.8");
    // Here C fails, since a unit without a single report does not pass even though it was quiet
    // for only half a second.
    RunResult run{.criteria = Criteria{.duration = 2s}, .units = judge.results(2s)};
    EXPECT_EQ(outcome_of(run.units[0]).failed, "");
    EXPECT_EQ(outcome_of(run.units[1]).failed, "dac-underflows");
    EXPECT_EQ(outcome_of(run.units[2]).failed, "silence");
    EXPECT_EQ(run.units[2].joined, 1500ms);
    EXPECT_FALSE(run.passed());
    // B failed at 0.8 s and C at the end of the run, so B comes first.
    EXPECT_EQ(run.first_failure()->unit->identity.key, "B");
}

// What CI adds up and merges: the cases' times total the run's length
// however many units ran side by side, class names carry the suite (a
// bench's name) so two benches' files never collide, and each unit's
// summary is written once, with its failing case.
TEST(SoakReports, JUnitAddsUpToTheRunAndNamesTheSuite) {
    Judge judge(Criteria{.duration = 2s});
    // Three units, so that times added up for each unit would give more than the run's 2 s.
    for (const char* key : {"A", "B", "C"}) judge.appeared(0ms, unit_named(key));
    for (std::uint32_t i = 0; i < 1000; ++i) {
        auto s = healthy(i);
        // Reports are 2 ms apart but the index still rises by one, so the thousand of them fill
        // the run and none count as lost.
        judge.report(RunTime(std::chrono::milliseconds(2 * i)), "A", s);
        judge.report(RunTime(std::chrono::milliseconds(2 * i)), "C", s);
        // Must stay below the reports of A and C, which share this snapshot.
        s.dac_underflow_count = i >= 800 ? 1 : 0;
        judge.report(RunTime(std::chrono::milliseconds(2 * i)), "B", s);
    }
    const RunResult run{.criteria = Criteria{.duration = 2s},
                        .host = "lab<7>",
                        .suite = "bench-3",
                        .elapsed = 2s,
                        .units = judge.results(2s)};
    const std::string xml = junit_xml(run);

    double total = 0;
    // Matches the cases only; the suite's own tag has a time too and would double the sum.
    const std::regex time(R"re(<testcase [^>]*time="([0-9.]+)")re");
    for (auto m = std::sregex_iterator(xml.begin(), xml.end(), time); m != std::sregex_iterator(); ++m)
        total += std::stod((*m)[1]);
    // The run's case gives 2.000 and the others 0.000 each.
    EXPECT_DOUBLE_EQ(total, 2.0);
    EXPECT_NE(xml.find(R"(<testsuite name="bench-3" )"), std::string::npos);
    EXPECT_NE(xml.find(R"(hostname="lab&lt;7&gt;")"), std::string::npos);
    EXPECT_NE(xml.find(R"(<testcase name="duration" classname="bench-3" time="2.000">)"), std::string::npos);
    // No class name may begin with a fixed "soak" in place of the suite's name.
    EXPECT_EQ(xml.find(R"(classname="soak)"), std::string::npos);

    std::size_t summaries = 0;
    for (auto at = xml.find("<system-out>"); at != std::string::npos; at = xml.find("<system-out>", at + 1))
        ++summaries;
    // One for each unit: B's stands in its failing case, those of A and C in their first.
    EXPECT_EQ(summaries, 3u);
    const auto failing = xml.find(R"(<testcase name="dac-underflows" classname="bench-3.B")");
    ASSERT_NE(failing, std::string::npos);
    // Cuts the text at this case's own end, so that a summary in a later case cannot satisfy the
    // check.
    const auto case_end = xml.find("</testcase>", failing);
    EXPECT_NE(xml.substr(failing, case_end - failing).find("<system-out>serial: B"), std::string::npos);
}

TEST(SoakText, DeviceTextIsEscaped) {
    // The escape character becomes the visible text \x1b, because XML 1.0 cannot hold it even as a
    // reference. The line break becomes a reference, and the lone 0xFF byte becomes U+FFFD.
    EXPECT_EQ(markup_escaped("a<b>&\"'\x1b\n\xff"), "a&lt;b&gt;&amp;&quot;&#39;\\x1b&#10;\xEF\xBF\xBD");
    // The bytes C2 9B are valid UTF-8 for the control character U+009B, so testing single bytes
    // below 0x20 would miss it. Other characters outside ASCII pass unchanged.
    EXPECT_EQ(markup_escaped("\xC2\x9B ü ☃"), "\\x9b ü ☃");
    // The text ends within a two-byte sequence, which must give U+FFFD and not swallow the closing
    // quote.
    EXPECT_EQ(json_quoted("q\"\\\x01\xc3"), "\"q\\\"\\\\\\u0001\xEF\xBF\xBD\"");
}

// The HTML of 16 units over 8 hours stays small: the charts have a fixed
// number of buckets whatever the run's length, even when every bucket holds
// a violation and the counters climb all along.
TEST(SoakReports, EightHoursOfSixteenUnitsStaySmall) {
    // Limits that the reports below keep breaking: with the estimate cycling from 0 to 4 Hz above
    // 48000, one step is already 20.8 ppm, so four reports in five exceed 20.
    Criteria criteria{.duration = 8h, .fill = FillLimits{400, 600}, .max_ppm = 20, .allow_restarts = true};
    Judge judge(criteria);
    std::vector<std::string> keys;
    for (int u = 0; u < 16; ++u) {
        // The key holds every kind of character that could break out of an element or an
        // attribute, and it serves as the serial too.
        keys.push_back("UNIT<" + std::to_string(u) + ">&\"");
        judge.appeared(0ms, unit_named(keys.back()));
    }
    std::uint32_t i = 0;
    for (RunTime t{}; t < 8h; t += 1s, ++i) {
        for (const auto& key : keys) {
            auto s = healthy(i);
            // Runs from 300 to 699 and so leaves the band of 400 to 600 on both sides.
            s.average_buffer_fill = static_cast<std::uint16_t>(300 + i % 400);
            // One more underflow every 20 s, 1439 by the end, which stays well within 16 bits.
            s.dac_underflow_count = static_cast<std::uint16_t>(i / 20);
            s.fb_rate_estimate =
                i == 100 ? std::numeric_limits<float>::infinity() : 48000.0f + static_cast<float>(i % 5);
            judge.report(t, key, s);
        }
    }
    RunResult run{.criteria = criteria, .selection = "1209:7c4f", .elapsed = 8h, .units = judge.results(8h)};
    const std::string html = html_report(run);
    // 2 MiB for all 16 units together.
    EXPECT_LT(html.size(), 2u * 1024 * 1024);
    // The raw form must appear nowhere; the next check makes sure that the name is there in its
    // escaped form and not just missing.
    EXPECT_EQ(html.find("UNIT<"), std::string::npos);
    EXPECT_NE(html.find("UNIT&lt;3&gt;&amp;&quot;"), std::string::npos);
    EXPECT_LT(junit_xml(run).size(), html.size());
    // An estimate that is no number leaves no "inf" or "nan" in JSON or SVG.
    const std::string json = json_report(run);
    // Starts at the first chart, so the text before it is not searched.
    const std::string charts = html.substr(html.find("<svg"));
    // The infinite estimate comes at 100 s, long after the ppm limit was first broken at 1 s, so
    // its text is not the violation kept for the reports. What is left to check is that it did not
    // get into the spread or the charts.
    for (const char* word : {"nan", "inf"}) {
        EXPECT_EQ(json.find(word), std::string::npos) << word;
        EXPECT_EQ(charts.find(word), std::string::npos) << word;
    }
    // Prints the size for the reader of the log; the limit itself is checked above.
    std::cout << "[ figure ] HTML of 16 units x 8 h: " << html.size() << " bytes\n";
}

}  // namespace
}  // namespace vorl::soak
