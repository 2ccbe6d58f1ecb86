// The charts of a unit over the run, as inline SVG: buffer fill, rate
// deviation and counter increases, each with where the unit was away and
// where a criterion was broken.
#include "charts.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <utility>

#include <fmt/format.h>

namespace vorl::soak {

namespace {

// Chart geometry, in the SVG's own units: the plot sits inside the margins.
constexpr double chart_w = 640;
constexpr double chart_h = 150;
constexpr double left = 52;
constexpr double right = 8;
constexpr double top = 8;
constexpr double bottom = 20;
constexpr double plot_w = chart_w - left - right;
constexpr double plot_h = chart_h - top - bottom;

std::string num(double value) {
    std::string text = fmt::format("{:.1f}", value);
    if (text.ends_with(".0")) text.resize(text.size() - 2);
    if (text == "-0") text = "0";
    return text;
}

// Where run time t and value v land in the plot.
struct Scale {
    double t_end = 1;  // seconds across the plot
    double lo = 0, hi = 1;
    double x(double t) const { return left + plot_w * std::clamp(t / t_end, 0.0, 1.0); }
    double y(double v) const { return top + plot_h * (1 - std::clamp((v - lo) / (hi - lo), 0.0, 1.0)); }
};

// Round limits around [lo, hi] with a little room.
void widen(Scale& s, double lo, double hi) {
    if (hi - lo < 1e-9) lo -= 1, hi += 1;
    const double pad = (hi - lo) * 0.08;
    s.lo = lo - pad;
    s.hi = hi + pad;
}

// The run time between two ticks of the time axis: a round step that gives
// at most six intervals across the run.
double tick_step(double t_end) {
    constexpr std::array<double, 19> steps{1,   2,    5,    10,   15,    30,    60,    120,   300,   600,
                                           900, 1800, 3600, 7200, 10800, 21600, 43200, 86400, 172800};
    for (const double step : steps) {
        if (t_end / step <= 6) return step;
    }
    return std::ceil(t_end / 6 / 86400) * 86400;
}

// Ticks along the time axis at round run times, each labelled.
std::string time_ticks(const Scale& s) {
    std::string svg;
    const double step = tick_step(s.t_end);
    for (double t = 0; t <= s.t_end + 1e-9; t += step) {
        const double x = s.x(t);
        const std::string_view anchor = t == 0 ? "start" : (x + 26 > chart_w ? "end" : "middle");
        svg += fmt::format(R"(<line class="axis" x1="{0}" y1="{1}" x2="{0}" y2="{2}"/>)", num(x), top + plot_h,
                           top + plot_h + 3);
        svg += fmt::format(R"(<text x="{}" y="{}" text-anchor="{}">{}</text>)", num(x), chart_h - 5, anchor,
                           clock_text(RunTime(static_cast<std::int64_t>(t * 1e6))));
    }
    return svg;
}

std::string frame(const Scale& s, std::string_view unit_label) {
    std::string svg;
    svg += fmt::format(
        R"(<line class="axis" x1="{0}" y1="{1}" x2="{0}" y2="{2}"/><line class="axis" x1="{0}" y1="{2}" x2="{3}" y2="{2}"/>)",
        left, top, top + plot_h, left + plot_w);
    svg += fmt::format(R"(<text x="{}" y="{}" text-anchor="end">{}</text>)", left - 4, top + 9, num(s.hi));
    svg += fmt::format(R"(<text x="{}" y="{}" text-anchor="end">{}</text>)", left - 4, top + plot_h, num(s.lo));
    svg +=
        fmt::format(R"(<text x="{}" y="{}" text-anchor="end">{}</text>)", left - 4, top + plot_h / 2 + 4, unit_label);
    svg += time_ticks(s);
    return svg;
}

// Grey where the unit was away, red ticks along the top where `mask` was broken.
std::string away_and_marks(const Timeline& timeline, const Scale& s, std::uint16_t mask) {
    std::string svg;
    const double w = seconds_of(timeline.width());
    const auto& buckets = timeline.buckets();
    for (std::size_t i = 0; i < buckets.size(); ++i) {
        if (!buckets[i].gone) continue;
        const double x0 = s.x(static_cast<double>(i) * w);
        const double x1 = s.x(static_cast<double>(i + 1) * w);
        svg += fmt::format(R"(<rect class="gone" x="{}" y="{}" width="{}" height="{}"/>)", num(x0), top,
                           num(std::max(x1 - x0, 1.0)), plot_h);
    }
    std::string marks;
    for (std::size_t i = 0; i < buckets.size(); ++i) {
        if ((buckets[i].violations & mask) == 0) continue;
        const double x = s.x((static_cast<double>(i) + 0.5) * w);
        marks += fmt::format("M{} {}l-4 -7h8z", num(x), num(top + 7));
    }
    if (!marks.empty()) svg += fmt::format(R"(<path class="mark" d="{}"><title>violation</title></path>)", marks);
    return svg;
}

std::string open_svg(std::string_view label) {
    return fmt::format(R"(<svg viewBox="0 0 {} {}" role="img" aria-label="{}">)", chart_w, chart_h, label);
}

// Minimum to maximum of each bucket as a vertical stroke.
template <class Get>
std::string range_path(const Timeline& timeline, const Scale& s, Get get) {
    std::string d;
    const double w = seconds_of(timeline.width());
    const auto& buckets = timeline.buckets();
    for (std::size_t i = 0; i < buckets.size(); ++i) {
        const auto range = get(buckets[i]);
        if (!range) continue;
        const double x = s.x((static_cast<double>(i) + 0.5) * w);
        const double y0 = s.y(range->first);
        double y1 = s.y(range->second);
        if (std::abs(y0 - y1) < 1) y1 = y0 - 1;  // a flat bucket still shows
        d += fmt::format("M{} {}V{}", num(x), num(y0), num(y1));
    }
    return d;
}

}  // namespace

std::string fill_chart(const RunResult& run, const UnitResult& unit, double t_end) {
    const Timeline& tl = unit.timeline;
    double lo = 1e9, hi = -1e9;
    for (const Bucket& b : tl.buckets()) {
        if (b.reports == 0) continue;
        lo = std::min<double>(lo, b.fill_min);
        hi = std::max<double>(hi, b.fill_max);
    }
    const auto& band = run.criteria.fill;
    if (band) lo = std::min<double>(lo, band->low), hi = std::max<double>(hi, band->high);
    if (lo > hi) lo = 0, hi = 1024;
    Scale s{t_end};
    widen(s, lo, hi);
    std::string svg = open_svg("buffer fill over the run");
    if (band) {
        svg += fmt::format(
            R"(<rect class="bandr" x="{}" y="{}" width="{}" height="{}"><title>fill band {}..{}</title></rect>)", left,
            num(s.y(band->high)), plot_w, num(s.y(band->low) - s.y(band->high)), band->low, band->high);
    }
    svg += away_and_marks(tl, s, criterion_bit(Criterion::Fill));
    svg += fmt::format(R"(<path class="fill" d="{}"/>)", range_path(tl, s, [](const Bucket& b) {
                           return b.reports ? std::optional(std::pair<double, double>(b.fill_min, b.fill_max))
                                            : std::nullopt;
                       }));
    svg += frame(s, "fill");
    return svg + "</svg>";
}

std::string ppm_chart(const RunResult& run, const UnitResult& unit, double t_end) {
    const Timeline& tl = unit.timeline;
    double lo = 1e18, hi = -1e18;
    for (const Bucket& b : tl.buckets()) {
        if (b.ppm_reports == 0) continue;
        lo = std::min<double>(lo, b.ppm_min);
        hi = std::max<double>(hi, b.ppm_max);
    }
    const auto& limit = run.criteria.max_ppm;
    if (limit) lo = std::min(lo, -*limit), hi = std::max(hi, *limit);
    if (lo > hi) lo = -100, hi = 100;
    lo = std::min(lo, 0.0);
    hi = std::max(hi, 0.0);
    Scale s{t_end};
    widen(s, lo, hi);
    std::string svg = open_svg("rate deviation in ppm over the run");
    svg += away_and_marks(tl, s, criterion_bit(Criterion::Ppm));
    svg += fmt::format(R"(<line class="axis" x1="{0}" y1="{1}" x2="{2}" y2="{1}"/>)", left, num(s.y(0)), left + plot_w);
    if (limit) {
        for (const double v : {*limit, -*limit}) {
            svg += fmt::format(R"(<line class="lim" x1="{0}" y1="{1}" x2="{2}" y2="{1}"/>)", left, num(s.y(v)),
                               left + plot_w);
        }
    }
    svg += fmt::format(R"(<path class="ppm" d="{}"/>)", range_path(tl, s, [](const Bucket& b) {
                           return b.ppm_reports ? std::optional(std::pair<double, double>(b.ppm_min, b.ppm_max))
                                                : std::nullopt;
                       }));
    svg += frame(s, "ppm");
    return svg + "</svg>";
}

// Each counter's increase since the start, as a step line; violations of
// any counter's limit marked along the top.
std::string counter_chart(const UnitResult& unit, double t_end) {
    const Timeline& tl = unit.timeline;
    std::array<std::uint64_t, 3> total{};
    for (const Bucket& b : tl.buckets()) {
        for (std::size_t k = 0; k < 3; ++k) total[k] += b.increases[k];
    }
    Scale s{t_end};
    s.lo = 0;
    // A whole number at the top, with room above the highest step.
    const auto highest = static_cast<double>(*std::ranges::max_element(total));
    s.hi = std::max(highest + 1, std::ceil(highest * 1.1));
    std::string svg = open_svg("counter increases over the run");
    svg += away_and_marks(tl, s,
                          criterion_bit(Criterion::DacUnderflows) | criterion_bit(Criterion::UsbUnderflows) |
                              criterion_bit(Criterion::DacOverflows));
    const double w = seconds_of(tl.width());
    for (std::size_t k = 0; k < 3; ++k) {
        std::uint64_t sum = 0;
        std::string d = fmt::format("M{} {}", num(s.x(0)), num(s.y(0)));
        const auto& buckets = tl.buckets();
        for (std::size_t i = 0; i < buckets.size(); ++i) {
            if (buckets[i].increases[k] == 0) continue;
            const double x = s.x(static_cast<double>(i) * w);
            sum += buckets[i].increases[k];
            d += fmt::format("H{}V{}", num(x), num(s.y(static_cast<double>(sum))));
        }
        d += fmt::format("H{}", num(s.x(t_end)));
        svg += fmt::format(R"(<path class="c{}" d="{}"/>)", k, d);
    }
    svg += frame(s, "count");
    return svg + "</svg>";
}

}  // namespace vorl::soak
