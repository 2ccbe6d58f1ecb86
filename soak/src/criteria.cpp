#include <soak/criteria.hpp>

#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace vorl::soak {

namespace {

// Leading decimal digits of `text` as a number, removed from it; nothing when
// there are none or the number does not fit.
std::optional<std::uint64_t> take_digits(std::string_view& text) {
    std::size_t n = 0;
    while (n < text.size() && text[n] >= '0' && text[n] <= '9') ++n;
    if (n == 0) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + n, value);
    if (error != std::errc{} || end != text.data() + n) return std::nullopt;
    text.remove_prefix(n);
    return value;
}

std::string trimmed_number(double value) {
    std::string text = fmt::format("{:.3f}", value);
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
    return text;
}

}  // namespace

std::string_view name(Criterion criterion) {
    switch (criterion) {
    case Criterion::DacUnderflows: return "dac-underflows";
    case Criterion::UsbUnderflows: return "usb-underflows";
    case Criterion::DacOverflows: return "dac-overflows";
    case Criterion::Fill: return "fill";
    case Criterion::Ppm: return "ppm";
    case Criterion::Lost: return "lost";
    case Criterion::Silence: return "silence";
    case Criterion::Presence: return "presence";
    }
    return "?";
}

bool judged(const Criteria& criteria, Criterion criterion) {
    if (criterion == Criterion::Fill) return criteria.fill.has_value();
    if (criterion == Criterion::Ppm) return criteria.max_ppm.has_value();
    return true;
}

std::string limit_text(const Criteria& c, Criterion criterion) {
    const auto seconds = std::chrono::duration<double>(c.max_silence).count();
    switch (criterion) {
    case Criterion::DacUnderflows: return fmt::format("increase <= {}", c.max_dac_underflows);
    case Criterion::UsbUnderflows: return fmt::format("increase <= {}", c.max_usb_underflows);
    case Criterion::DacOverflows: return fmt::format("increase <= {}", c.max_dac_overflows);
    case Criterion::Fill: return c.fill ? fmt::format("within {}..{}", c.fill->low, c.fill->high) : "none";
    case Criterion::Ppm: return c.max_ppm ? fmt::format("|deviation| <= {} ppm", trimmed_number(*c.max_ppm)) : "none";
    case Criterion::Lost: return fmt::format("lost <= {}", c.max_lost);
    case Criterion::Silence: return fmt::format("a report at least every {} s", trimmed_number(seconds));
    case Criterion::Presence:
        return c.allow_restarts ? fmt::format("back within {} s after leaving", trimmed_number(seconds))
                                : "never leaves";
    }
    return {};
}

std::optional<RunTime> parse_duration(std::string_view text) {
    using namespace std::chrono;
    constexpr std::uint64_t max_seconds = max_duration_seconds;
    if (text.empty()) return std::nullopt;
    std::uint64_t total = 0;
    int last_unit = -1;  // 0 h, 1 m, 2 s: each at most once, in that order
    while (!text.empty()) {
        const auto number = take_digits(text);
        if (!number || *number > max_seconds) return std::nullopt;
        int unit = 2;
        std::uint64_t scale = 1;
        if (!text.empty()) {
            if (text.front() == 'h')
                unit = 0, scale = 3600;
            else if (text.front() == 'm')
                unit = 1, scale = 60;
            else if (text.front() == 's')
                unit = 2, scale = 1;
            else
                return std::nullopt;
            text.remove_prefix(1);
        } else if (last_unit >= 0) {
            return std::nullopt;  // "1h30": a number without its unit after others
        }
        if (unit <= last_unit) return std::nullopt;
        last_unit = unit;
        total += *number * scale;
        if (total > max_seconds) return std::nullopt;
    }
    if (total == 0) return std::nullopt;
    return duration_cast<RunTime>(seconds(total));
}

std::optional<FillLimits> parse_fill(std::string_view text) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string_view low_text = text.substr(0, colon);
    std::string_view high_text = text.substr(colon + 1);
    const auto low = take_digits(low_text);
    const auto high = take_digits(high_text);
    if (!low || !high || !low_text.empty() || !high_text.empty()) return std::nullopt;
    if (*low > 65535 || *high > 65535 || *low > *high) return std::nullopt;
    return FillLimits{static_cast<std::uint16_t>(*low), static_cast<std::uint16_t>(*high)};
}

std::optional<double> parse_decimal(std::string_view text) {
    const auto whole = take_digits(text);
    if (!whole) return std::nullopt;
    double value = static_cast<double>(*whole);
    if (!text.empty()) {
        if (text.front() != '.' || text.size() == 1) return std::nullopt;
        text.remove_prefix(1);
        double scale = 0.1;
        for (const char c : text) {
            if (c < '0' || c > '9') return std::nullopt;
            value += (c - '0') * scale;
            scale /= 10;
        }
    }
    if (!std::isfinite(value) || value > 1e12) return std::nullopt;
    return value;
}

std::optional<RunTime> parse_seconds(std::string_view text) {
    const auto seconds = parse_decimal(text);
    if (!seconds || *seconds > static_cast<double>(max_duration_seconds)) return std::nullopt;
    return RunTime(static_cast<std::int64_t>(std::llround(*seconds * 1e6)));
}

std::string duration_text(RunTime time) {
    using namespace std::chrono;
    if (time < minutes(1)) return fmt::format("{:.1f}s", duration<double>(time).count());
    const auto total = duration_cast<seconds>(time).count();
    if (total < 3600) return fmt::format("{}m{:02}s", total / 60, total % 60);
    return fmt::format("{}h{:02}m{:02}s", total / 3600, total / 60 % 60, total % 60);
}

}  // namespace vorl::soak
