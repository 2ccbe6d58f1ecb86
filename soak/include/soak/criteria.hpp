// What a soak test judges each unit by: how long it runs and the limits a
// unit must stay within for all of it, and the parsers of their values on
// the command line. Values only; the judge (judge.hpp) applies them.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorl::soak {

// Time within a run, from its start: the host's receive times for a live
// run, the recording's for a replay.
using RunTime = std::chrono::microseconds;

// The average buffer fill must stay within [low, high].
struct FillLimits {
    std::uint16_t low = 0;
    std::uint16_t high = 0;
    bool operator==(const FillLimits&) const = default;
};

struct Criteria {
    RunTime duration{};
    std::uint64_t max_dac_underflows = 0;
    std::uint64_t max_usb_underflows = 0;
    std::uint64_t max_dac_overflows = 0;
    std::optional<FillLimits> fill{};
    std::optional<double> max_ppm{};
    std::uint64_t max_lost = 0;
    RunTime max_silence = std::chrono::seconds(3);
    // A unit that leaves may come back within max_silence instead of failing.
    bool allow_restarts = false;
    bool operator==(const Criteria&) const = default;
};

// A run time in seconds, for reports.
inline double seconds_of(RunTime time) { return std::chrono::duration<double>(time).count(); }

// What each unit is judged on; fill and ppm only when their limits are given.
enum class Criterion : std::size_t {
    DacUnderflows,
    UsbUnderflows,
    DacOverflows,
    Fill,
    Ppm,
    Lost,
    Silence,
    Presence,
};
inline constexpr std::size_t criterion_count = 8;
inline constexpr std::array<Criterion, criterion_count> all_criteria{
    Criterion::DacUnderflows, Criterion::UsbUnderflows, Criterion::DacOverflows, Criterion::Fill,
    Criterion::Ppm,           Criterion::Lost,          Criterion::Silence,      Criterion::Presence,
};

// The criterion's bit in a set of them (Bucket::violations).
inline std::uint16_t criterion_bit(Criterion criterion) {
    return static_cast<std::uint16_t>(1u << static_cast<unsigned>(criterion));
}
// "dac-underflows", "fill", "presence", ...: the criterion's name in reports.
std::string_view name(Criterion criterion);
bool judged(const Criteria& criteria, Criterion criterion);
// The limit as text: "<= 0", "384..640", "<= 50 ppm", "<= 3 s", "no restart".
std::string limit_text(const Criteria& criteria, Criterion criterion);

// The longest duration any option of the command line takes (soak's and
// `record --seconds`): a century, beyond any run and well within the range
// of the clocks that time it.
inline constexpr std::uint64_t max_duration_seconds = 100ull * 365 * 24 * 3600;
static_assert(max_duration_seconds == 876000ull * 3600 && max_duration_seconds == 3153600000ull,
              "the reasons below and the help texts state the limit");

// "90s", "30m", "8h", "1h30m", "45" (seconds): positive whole numbers of
// hours, minutes and seconds in that order. Nothing for any other text, a
// total of zero or one above max_duration_seconds.
std::optional<RunTime> parse_duration(std::string_view text);
inline constexpr std::string_view duration_reason =
    "expected a duration such as 90s, 30m, 8h or 1h30m (hours, minutes, seconds; from 1 second to 876000h)";

// "LO:HI", two whole numbers 0..65535 with LO <= HI.
std::optional<FillLimits> parse_fill(std::string_view text);
inline constexpr std::string_view fill_reason = "expected LO:HI, whole numbers 0..65535 with LO <= HI";

// A decimal number >= 0 ("50", "2.5"), no sign, no exponent.
std::optional<double> parse_decimal(std::string_view text);
inline constexpr std::string_view decimal_reason = "expected a number >= 0 (decimal, such as 50 or 2.5)";

// A number of seconds from 0 to max_duration_seconds ("3", "0.5"), to the
// microsecond.
std::optional<RunTime> parse_seconds(std::string_view text);
inline constexpr std::string_view seconds_reason =
    "expected seconds from 0 to 3153600000 (100 years), decimal, such as 3 or 0.5";

// A run time as people read it: "1h02m03s", "4m05s", "12.3s".
std::string duration_text(RunTime time);

}  // namespace vorl::soak
