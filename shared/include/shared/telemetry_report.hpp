// The telemetry input report as the device sends it on its usage-1 HID
// interface: 21 packed little-endian bytes, no report ID.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include <shared/audio.hpp>

namespace shared::hid {

inline constexpr std::size_t telemetry_report_size = 21;

struct AudioTelemetryReport {
    std::uint8_t state;  // raw byte, not validated when decoding
    std::uint16_t average_buffer_fill;
    std::int32_t frame_count;
    std::uint16_t dac_underflow_count;
    std::uint16_t usb_underflow_count;
    std::uint16_t dac_overflow_count;
    std::int32_t cur_rate;
    std::int32_t fb_rate_estimate;
    friend bool operator==(const AudioTelemetryReport&, const AudioTelemetryReport&) = default;
};

// The input ended before a field was complete; names the field's bit width.
struct IncompleteInput {
    unsigned bits;
    std::string message() const;  // "incomplete input: a {bits}-bit field does not fit"
    friend bool operator==(const IncompleteInput&, const IncompleteInput&) = default;
};

// Reads the fields in layout order from the first byte; bytes after the 21st are ignored.
std::expected<AudioTelemetryReport, IncompleteInput> decode_report(std::span<const std::uint8_t> bytes);

// Writes the 21 bytes of a report (the device side of the link).
void encode_report(const AudioTelemetryReport& report, std::span<std::uint8_t, telemetry_report_size> out);

std::expected<AudioTelemetrySnapshot, InvalidAudioState> to_snapshot(const AudioTelemetryReport& report);

}  // namespace shared::hid
