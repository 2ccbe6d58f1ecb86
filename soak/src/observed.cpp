/*
 * Turns what the statistics hold about one unit into the figures and words its results show.
 * summary_of first gathers the counts and spreads into a Summary, marking a spread without samples
 * as unseen; observed_text then picks from it the text for one criterion. That text says what was
 * seen, not whether it passed.
 */
#include "observed.hpp"

#include <cmath>

#include <fmt/format.h>

namespace vorl::soak {

namespace {

// The format is known only at run time, so the compiler does not check it; it has to suit three
// doubles.
std::string spread_text(bool seen, double min, double mean, double max, const char* format) {
    if (!seen) return "no report";
    return fmt::format(fmt::runtime(format), min, mean, max);
}

double tidy(double value) { return std::round(value * 10) / 10 + 0.0; }

}  // namespace

std::string seconds_text(RunTime time) { return fmt::format("{:.1f} s", std::chrono::duration<double>(time).count()); }

Summary summary_of(const stats::UnitStats& row, const stats::Spread& ppm, std::uint64_t restarts) {
    Summary s;
    s.reports = row.reports;
    s.lost = row.lost;
    s.unusable = row.unusable;
    s.unusable_because = row.unusable_because;
    s.restarts = restarts;
    for (std::size_t k = 0; k < 3; ++k) s.increases[k] = row.counters[k].increase;
    s.fill_seen = row.fill.count > 0;
    if (s.fill_seen) s.fill_min = row.fill.min, s.fill_mean = row.fill.mean(), s.fill_max = row.fill.max;
    s.ppm_seen = ppm.count > 0;
    // A mean a hair below zero would show as "-0.0".
    if (s.ppm_seen) s.ppm_min = ppm.min, s.ppm_mean = tidy(ppm.mean()), s.ppm_max = ppm.max;
    return s;
}

std::string observed_text(const Criteria& c, Criterion criterion, const Summary& s, bool present, RunTime away) {
    switch (criterion) {
    case Criterion::DacUnderflows: return fmt::format("+{}", s.increases[0]);
    case Criterion::UsbUnderflows: return fmt::format("+{}", s.increases[1]);
    case Criterion::DacOverflows: return fmt::format("+{}", s.increases[2]);
    case Criterion::Fill:
        return spread_text(s.fill_seen, s.fill_min, s.fill_mean, s.fill_max, "min {:.0f}, mean {:.1f}, max {:.0f}");
    case Criterion::Ppm:
        return spread_text(s.ppm_seen, s.ppm_min, s.ppm_mean, s.ppm_max, "min {:+.1f}, mean {:+.1f}, max {:+.1f} ppm");
    // Lost reports are not among the received ones, so they are added: 98 received and 2 lost read
    // "2 lost of 100".
    case Criterion::Lost: return fmt::format("{} lost of {}", s.lost, s.reports + s.lost);
    case Criterion::Silence:
        return s.unusable > 0
                   ? fmt::format("{} reports, {} did not decode ({})", s.reports, s.unusable, s.unusable_because)
                   : fmt::format("{} reports", s.reports);
    case Criterion::Presence:
        if (!present) return fmt::format("gone at the end, for {}", seconds_text(away));
        if (!c.allow_restarts) return "present";
        return s.restarts == 1 ? "present, restarted once" : fmt::format("present, restarted {} times", s.restarts);
    }
    return {};
}

}  // namespace vorl::soak
