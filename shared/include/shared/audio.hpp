// Audio pipeline state and the decoded telemetry record that the tool prints.
// Plain values and pure functions; the byte layout of the report lives in telemetry_report.hpp.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace shared {

enum class AudioState : std::uint8_t {
    Stopped = 0,
    Armed = 1,
    Prefill = 2,
    Running = 3,
    LowData = 4,
    NoData = 5,
    Stopping = 6,
};

// Byte 7..255 is no AudioState; the failure keeps the byte.
struct InvalidAudioState {
    std::uint8_t value;
    std::string message() const;  // "Invalid AudioState: {value}"
    friend bool operator==(const InvalidAudioState&, const InvalidAudioState&) = default;
};

std::expected<AudioState, InvalidAudioState> audio_state_from_byte(std::uint8_t value);
std::string_view name(AudioState state);

struct AudioTelemetrySnapshot {
    AudioState state;
    std::uint16_t average_buffer_fill;
    std::uint32_t frame_count;
    std::uint16_t dac_underflow_count;
    std::uint16_t usb_underflow_count;
    std::uint16_t dac_overflow_count;
    std::uint32_t cur_rate;
    float fb_rate_estimate;
    friend bool operator==(const AudioTelemetrySnapshot&, const AudioTelemetrySnapshot&) = default;
};

// The float text rule: the shortest significant digits that read back as the
// same single-precision value, written positionally (never with an exponent),
// ".0" appended to whole numbers, "-" for negatives. 2147483647.0f -> "2147483600.0".
void append_float_text(std::string& out, float value);
std::string float_text(float value);

// "AudioTelemetrySnapshot { state: Running, average_buffer_fill: 512, ... }"
void append_debug(std::string& out, const AudioTelemetrySnapshot& snapshot);
std::string debug(const AudioTelemetrySnapshot& snapshot);

}  // namespace shared
