/*
 * Fits text and numbers into a given count of terminal cells and works out the vertical scale of a
 * graph. Numbers lose precision step by step until they fit, and long text loses its middle. For a
 * graph, fit_scale comes first: the YScale it returns is what axis_labels puts ticks on and what
 * eighths measures marks against. Nothing here keeps state between calls.
 */
#include <cli/watch/layout.hpp>

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>
#include <ftxui/screen/string.hpp>

namespace vorl::cli::watch {

namespace {

// How the value's digits would be cut to `width`, or "" when they cannot.
std::string abbreviation(std::uint64_t value, int width) {
    static constexpr std::array<char, 6> suffixes{'k', 'M', 'G', 'T', 'P', 'E'};
    std::uint64_t unit = 1;
    for (const char suffix : suffixes) {
        // The sixth pass reaches 10^18, which still fits in 64 bits.
        unit *= 1000;
        if (value / unit == 0) break;
        // Truncated, never rounded up: the count shown was reached.
        const std::uint64_t whole = value / unit;
        // For 12345 the whole is 12 and the tenth 345 / 100 = 3, so width 5 gets "12.3k" and width
        // 4 gets "12k".
        const std::uint64_t tenth = value % unit / (unit / 10);
        std::string text = fmt::format("{}.{}{}", whole, tenth, suffix);
        if (static_cast<int>(text.size()) <= width) return text;
        text = fmt::format("{}{}", whole, suffix);
        if (static_cast<int>(text.size()) <= width) return text;
    }
    return {};
}

// 1, 2 or 5 times a power of ten, at most `value` (> 0).
double nice_step(double value) {
    const double power = std::pow(10.0, std::floor(std::log10(value)));
    for (const double factor : {5.0, 2.0, 1.0}) {
        // For 30 the power is 10: 50 is too big, so the step is 20. The tolerance keeps a value a
        // rounding error below 5 from dropping to 2.
        if (factor * power <= value * (1 + 1e-9)) return factor * power;
    }
    return power;
}

std::string label_text(double value, double step) {
    // Just enough decimals to tell ticks apart: a step of 0.5 gives 1, 0.05 gives 2.
    const int decimals = step >= 1 ? 0 : static_cast<int>(std::ceil(-std::log10(step) - 1e-9));
    if (std::abs(value) < step / 2) value = 0;  // no "-0"
    std::string text = fmt::format("{:.{}f}", value, decimals);
    if (text.size() > 8) text = fmt::format("{:.2g}", value);
    return text;
}

}  // namespace

int text_width(const std::string& text) { return ftxui::string_width(text); }

std::string shorten_middle(const std::string& text, int width) {
    if (text_width(text) <= width) return text;
    if (width <= 0) return {};
    // One glyph per cell; a wide character's second cell is "".
    const auto cells = ftxui::Utf8ToGlyphs(text);
    // One cell goes to the ellipsis and a third of the rest to the head: width 10 keeps 3 cells in
    // front and 6 behind.
    const int keep = width - 1;
    const int head = keep / 3;
    const int tail = keep - head;
    std::string out;
    int taken = 0;
    for (; taken < head && taken < static_cast<int>(cells.size()); ++taken) {
        // A wide character cut in two is left out.
        if (taken + 1 == head && taken + 1 < static_cast<int>(cells.size()) &&
            cells[static_cast<std::size_t>(taken + 1)].empty())
            break;
        out += cells[static_cast<std::size_t>(taken)];
    }
    out += "…";
    // The tail may begin on the second cell of a wide character, which is skipped, so the result
    // can be narrower than `width`; callers that need exact columns pad it.
    std::size_t from =
        cells.size() > static_cast<std::size_t>(tail) ? cells.size() - static_cast<std::size_t>(tail) : 0;
    while (from < cells.size() && cells[from].empty()) ++from;
    for (; from < cells.size(); ++from) out += cells[from];
    return out;
}

std::string pad_right(const std::string& text, int width) {
    const int missing = width - text_width(text);
    return missing > 0 ? text + std::string(static_cast<std::size_t>(missing), ' ') : text;
}

std::string abbreviated(std::uint64_t value, int width) {
    std::string digits = std::to_string(value);
    if (static_cast<int>(digits.size()) <= width) return digits;
    std::string shorter = abbreviation(value, width);
    if (!shorter.empty()) return shorter;
    return std::string(static_cast<std::size_t>(std::max(width, 0)), '#');
}

std::string ppm_text(double ppm, int width) {
    if (std::isnan(ppm)) return "NaN";
    if (std::isinf(ppm)) return ppm < 0 ? "-inf" : "+inf";
    // From most to least precise: at width 7, 12345.6 becomes "+12346" and 1234567.8 becomes
    // "+1e+06".
    for (const char* format : {"{:+.1f}", "{:+.0f}", "{:+.0e}"}) {
        std::string text = fmt::format(fmt::runtime(format), ppm);
        if (static_cast<int>(text.size()) <= width) return text;
    }
    return std::string(static_cast<std::size_t>(std::max(width, 0)), '#');
}

std::string counted(std::string_view count, std::string_view noun) {
    // Compares the text, so an abbreviated "1.2k" takes the plural.
    return fmt::format("{} {}{}", count, noun, count == "1" ? "" : "s");
}

std::string counted(std::uint64_t count, std::string_view noun) { return counted(std::to_string(count), noun); }

std::vector<std::size_t> line_starts(std::span<const int> item_widths, int width, int gap) {
    std::vector<std::size_t> starts;
    int used = 0;
    for (std::size_t i = 0; i < item_widths.size(); ++i) {
        // The first item is placed even when it is wider than the line. Three items of 28 with gap
        // 3 in 80 cells start lines at 0 and 2, since 59 + 3 + 28 is 90.
        if (starts.empty() || used + gap + item_widths[i] > width) {
            starts.push_back(i);
            used = item_widths[i];
        } else {
            used += gap + item_widths[i];
        }
    }
    return starts;
}

int YScale::eighths(double value, int rows) const {
    // Height in eighths of a row, limited to 1 through rows * 8 so that a value off the scale
    // still gets a mark at the edge.
    const double level = (value - bottom) / (top - bottom) * rows * 8;
    if (!(level >= 1)) return 1;  // also NaN
    if (level >= rows * 8) return rows * 8;
    return std::max(1, static_cast<int>(std::lround(level)));
}

YScale fit_scale(double low, double high, double min_span, int rows) {
    if (!std::isfinite(low) || !std::isfinite(high) || low > high) low = high = 0;
    if (!(min_span > 0)) min_span = 1;
    if (high - low < min_span) {
        // Halved before adding, so two huge values cannot overflow.
        const double middle = low / 2 + high / 2;
        low = middle - min_span / 2;
        high = middle + min_span / 2;
    }
    const double margin = (high - low) / 10;
    // About one tick every three rows. A constant 300 with min_span 16 and 10 rows spans 290.4 to
    // 309.6; 19.2 / 3 = 6.4 gives step 5, with ticks at 295, 300 and 305.
    const int intervals = std::clamp(rows / 3, 2, 8);
    const double step = nice_step((high - low + 2 * margin) / intervals);
    return YScale{.bottom = low - margin, .top = high + margin, .step = step};
}

std::vector<std::string> axis_labels(const YScale& scale, int rows) {
    std::vector<std::string> labels(static_cast<std::size_t>(std::max(rows, 0)));
    if (rows <= 0 || !(scale.step > 0)) return labels;
    // Rounding aside: a tick a hair outside the range is still on it.
    const double first = std::ceil(scale.bottom / scale.step - 1e-9);
    const double last = std::floor(scale.top / scale.step + 1e-9);
    // More ticks than cells could never all be labelled.
    if (!(last >= first) || last - first > 8.0 * rows) return labels;
    for (double k = first; k <= last; ++k) {
        const double value = k * scale.step;
        // Rows count from the bottom, labels from the top. When two ticks share a row, the lower
        // value keeps it.
        const auto from_top = static_cast<std::size_t>(rows - 1 - scale.row(value, rows));
        if (labels[from_top].empty()) labels[from_top] = label_text(value, scale.step);
    }
    return labels;
}

}  // namespace vorl::cli::watch
