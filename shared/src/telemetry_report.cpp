#include <shared/telemetry_report.hpp>

#include <type_traits>

namespace shared::hid {
namespace {

// Reads little-endian fields front to back and remembers the first one that
// did not fit, so decode_report reads like the layout table.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    template <class T>
    T read() {
        constexpr std::size_t size = sizeof(T);
        if (failed_bits_ != 0) return T{};
        if (bytes_.size() - pos_ < size) {
            failed_bits_ = static_cast<unsigned>(size * 8);
            return T{};
        }
        std::make_unsigned_t<T> raw = 0;
        for (std::size_t i = 0; i < size; ++i) {
            raw |=
                static_cast<std::make_unsigned_t<T>>(static_cast<std::make_unsigned_t<T>>(bytes_[pos_ + i]) << (8 * i));
        }
        pos_ += size;
        return static_cast<T>(raw);
    }

    unsigned failed_bits() const { return failed_bits_; }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t pos_ = 0;
    unsigned failed_bits_ = 0;
};

template <class T>
std::size_t put_le(std::span<std::uint8_t> out, std::size_t pos, T value) {
    auto raw = static_cast<std::make_unsigned_t<T>>(value);
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        out[pos + i] = static_cast<std::uint8_t>(raw >> (8 * i));
    }
    return pos + sizeof(T);
}

}  // namespace

std::string IncompleteInput::message() const {
    return "incomplete input: a " + std::to_string(bits) + "-bit field does not fit";
}

std::expected<AudioTelemetryReport, IncompleteInput> decode_report(std::span<const std::uint8_t> bytes) {
    Reader r(bytes);
    AudioTelemetryReport report{};
    report.state = r.read<std::uint8_t>();
    report.average_buffer_fill = r.read<std::uint16_t>();
    report.frame_count = r.read<std::int32_t>();
    report.dac_underflow_count = r.read<std::uint16_t>();
    report.usb_underflow_count = r.read<std::uint16_t>();
    report.dac_overflow_count = r.read<std::uint16_t>();
    report.cur_rate = r.read<std::int32_t>();
    report.fb_rate_estimate = r.read<std::int32_t>();
    if (r.failed_bits() != 0) return std::unexpected(IncompleteInput{r.failed_bits()});
    return report;
}

void encode_report(const AudioTelemetryReport& report, std::span<std::uint8_t, telemetry_report_size> out) {
    std::size_t pos = 0;
    pos = put_le(out, pos, report.state);
    pos = put_le(out, pos, report.average_buffer_fill);
    pos = put_le(out, pos, report.frame_count);
    pos = put_le(out, pos, report.dac_underflow_count);
    pos = put_le(out, pos, report.usb_underflow_count);
    pos = put_le(out, pos, report.dac_overflow_count);
    pos = put_le(out, pos, report.cur_rate);
    put_le(out, pos, report.fb_rate_estimate);
}

std::expected<AudioTelemetrySnapshot, InvalidAudioState> to_snapshot(const AudioTelemetryReport& report) {
    const auto state = audio_state_from_byte(report.state);
    if (!state) return std::unexpected(state.error());
    return AudioTelemetrySnapshot{
        .state = *state,
        .average_buffer_fill = report.average_buffer_fill,
        .frame_count = static_cast<std::uint32_t>(report.frame_count),
        .dac_underflow_count = report.dac_underflow_count,
        .usb_underflow_count = report.usb_underflow_count,
        .dac_overflow_count = report.dac_overflow_count,
        .cur_rate = static_cast<std::uint32_t>(report.cur_rate),
        // The device sends a plain integer; nearest float, ties to even.
        .fb_rate_estimate = static_cast<float>(report.fb_rate_estimate),
    };
}

}  // namespace shared::hid
