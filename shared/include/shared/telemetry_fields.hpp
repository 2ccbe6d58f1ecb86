// The fields of a telemetry snapshot in one table: the order every format
// writes them in, the key of the debug line, CSV and JSON, the metric family
// the exporter feeds, and how to read the value from a snapshot.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include <shared/audio.hpp>

namespace shared {

// How a value behaves over time: a counter only goes up while the unit runs.
enum class MetricKind : std::uint8_t { Gauge, Counter };

// What a value is: the pipeline state (written by its name), a whole number,
// or a single-precision number (written by the float text rule).
enum class ValueKind : std::uint8_t { State, Integer, Real };

struct TelemetryField {
    std::string_view key;     // debug line, CSV header and JSON key
    std::string_view family;  // metric family name
    std::string_view help;    // metric family help text
    MetricKind metric;
    ValueKind value;
    // Set for Integer and for Real fields respectively; State is snapshot.state.
    std::uint32_t (*integer)(const AudioTelemetrySnapshot&) = nullptr;
    float (*real)(const AudioTelemetrySnapshot&) = nullptr;

    // An Integer or Real field's value as a number.
    constexpr double number(const AudioTelemetrySnapshot& snapshot) const {
        return value == ValueKind::Real ? double(real(snapshot)) : double(integer(snapshot));
    }
};

namespace detail {

template <auto Member>
constexpr std::uint32_t read_integer(const AudioTelemetrySnapshot& snapshot) {
    return snapshot.*Member;
}

template <auto Member>
constexpr float read_real(const AudioTelemetrySnapshot& snapshot) {
    return snapshot.*Member;
}

}  // namespace detail

// In the order of the snapshot's members, which is the order of every format.
inline constexpr std::array<TelemetryField, 8> telemetry_fields{
    TelemetryField{
        .key = "state",
        .family = "vorl_state",
        .help = "The unit's audio pipeline state: 1 for the current one.",
        .metric = MetricKind::Gauge,
        .value = ValueKind::State,
    },
    TelemetryField{
        .key = "average_buffer_fill",
        .family = "vorl_average_buffer_fill",
        .help = "Average fill level of the audio buffer, as the unit counts it.",
        .metric = MetricKind::Gauge,
        .value = ValueKind::Integer,
        .integer = detail::read_integer<&AudioTelemetrySnapshot::average_buffer_fill>,
    },
    TelemetryField{
        .key = "frame_count",
        .family = "vorl_frames_total",
        .help = "Audio frames the unit has counted since it started.",
        .metric = MetricKind::Counter,
        .value = ValueKind::Integer,
        .integer = detail::read_integer<&AudioTelemetrySnapshot::frame_count>,
    },
    TelemetryField{
        .key = "dac_underflow_count",
        .family = "vorl_dac_underflows_total",
        .help = "DAC underflows since the unit started.",
        .metric = MetricKind::Counter,
        .value = ValueKind::Integer,
        .integer = detail::read_integer<&AudioTelemetrySnapshot::dac_underflow_count>,
    },
    TelemetryField{
        .key = "usb_underflow_count",
        .family = "vorl_usb_underflows_total",
        .help = "USB underflows since the unit started.",
        .metric = MetricKind::Counter,
        .value = ValueKind::Integer,
        .integer = detail::read_integer<&AudioTelemetrySnapshot::usb_underflow_count>,
    },
    TelemetryField{
        .key = "dac_overflow_count",
        .family = "vorl_dac_overflows_total",
        .help = "DAC overflows since the unit started.",
        .metric = MetricKind::Counter,
        .value = ValueKind::Integer,
        .integer = detail::read_integer<&AudioTelemetrySnapshot::dac_overflow_count>,
    },
    TelemetryField{
        .key = "cur_rate",
        .family = "vorl_rate_hertz",
        .help = "Current sample rate.",
        .metric = MetricKind::Gauge,
        .value = ValueKind::Integer,
        .integer = detail::read_integer<&AudioTelemetrySnapshot::cur_rate>,
    },
    TelemetryField{
        .key = "fb_rate_estimate",
        .family = "vorl_feedback_rate_estimate_hertz",
        .help = "The unit's estimate of the feedback rate.",
        .metric = MetricKind::Gauge,
        .value = ValueKind::Real,
        .real = detail::read_real<&AudioTelemetrySnapshot::fb_rate_estimate>,
    },
};

// The field's value as the debug line, CSV and JSON write it: the state's
// name, decimal digits, or the float text.
void append_value(std::string& out, const TelemetryField& field, const AudioTelemetrySnapshot& snapshot);

}  // namespace shared
