#include <shared/audio.hpp>

#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <system_error>

#include <shared/telemetry_fields.hpp>

namespace shared {
namespace {

constexpr std::array<std::string_view, 7> state_names{
    "Stopped", "Armed", "Prefill", "Running", "LowData", "NoData", "Stopping",
};

template <class Int>
void append_int(std::string& out, Int value) {
    std::array<char, 24> buf;
    const auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value);
    (void)ec;  // 24 chars hold every 64-bit integer
    out.append(buf.data(), end);
}

}  // namespace

std::string InvalidAudioState::message() const {
    std::string out = "Invalid AudioState: ";
    append_int(out, value);
    return out;
}

std::expected<AudioState, InvalidAudioState> audio_state_from_byte(std::uint8_t value) {
    if (value >= state_names.size()) return std::unexpected(InvalidAudioState{value});
    return static_cast<AudioState>(value);
}

std::string_view name(AudioState state) {
    const auto index = static_cast<std::size_t>(state);
    // An enum can hold any byte through a cast; such a value has no name.
    return index < state_names.size() ? state_names[index] : std::string_view{"?"};
}

void append_float_text(std::string& out, float value) {
    if (std::isnan(value)) {
        out += "NaN";
        return;
    }
    if (std::isinf(value)) {
        out += value < 0 ? "-inf" : "inf";
        return;
    }

    // Scientific notation of to_chars yields the shortest round-trip digits;
    // fixed notation would print every digit of the binary value instead
    // (2147483648 rather than 2147483600).
    std::array<char, 32> buf;
    const auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::scientific);
    if (ec != std::errc{}) {
        out += "NaN";
        return;
    }
    const char* p = buf.data();
    if (*p == '-') {
        out += '-';
        ++p;
    }

    // Mantissa "d" or "d.ddd", then "e", sign and exponent.
    std::array<char, 16> digits;
    std::size_t count = 0;
    while (p != end && *p != 'e') {
        if (*p != '.' && count < digits.size()) digits[count++] = *p;
        ++p;
    }
    int exponent = 0;
    if (p != end) {
        ++p;  // 'e'
        if (p != end && *p == '+') ++p;
        std::from_chars(p, end, exponent);
    }

    // Number of digits before the decimal point.
    const long int_digits = static_cast<long>(exponent) + 1;
    const auto n = static_cast<long>(count);
    if (int_digits >= n) {
        out.append(digits.data(), count);
        out.append(static_cast<std::size_t>(int_digits - n), '0');
        out += ".0";
    } else if (int_digits <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-int_digits), '0');
        out.append(digits.data(), count);
    } else {
        out.append(digits.data(), static_cast<std::size_t>(int_digits));
        out += '.';
        out.append(digits.data() + int_digits, count - static_cast<std::size_t>(int_digits));
    }
}

std::string float_text(float value) {
    std::string out;
    append_float_text(out, value);
    return out;
}

void append_debug(std::string& out, const AudioTelemetrySnapshot& snapshot) {
    out += "AudioTelemetrySnapshot { ";
    for (const auto& field : telemetry_fields) {
        if (&field != &telemetry_fields.front()) out += ", ";
        out += field.key;
        out += ": ";
        append_value(out, field, snapshot);
    }
    out += " }";
}

std::string debug(const AudioTelemetrySnapshot& snapshot) {
    std::string out;
    out.reserve(224);
    append_debug(out, snapshot);
    return out;
}

}  // namespace shared
