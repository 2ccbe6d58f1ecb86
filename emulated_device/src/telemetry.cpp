#include <emulated_device/telemetry.hpp>

namespace vorl::emulated {
namespace {

// A triangle wave from -amplitude to +amplitude over `period` reports, in
// integers so that every platform computes the same bytes.
std::int64_t triangle(std::uint64_t index, std::uint64_t period, std::int64_t amplitude) {
    const auto x = static_cast<std::int64_t>((index % period) * 4 * static_cast<std::uint64_t>(amplitude) / period);
    return x < 2 * amplitude ? x - amplitude : 3 * amplitude - x;
}

}  // namespace

shared::hid::AudioTelemetryReport telemetry_report(std::uint64_t index, std::uint32_t rate) {
    const std::uint64_t frames_per_report = rate == 0 ? 48 : static_cast<std::uint64_t>(nominal_rate) / rate;
    // Three waves of unrelated periods: 20 + 8 + 3 keeps the fill within 481..543.
    const std::int64_t fill =
        fill_set_point + triangle(index, 1000, 20) + triangle(index + 7, 90, 8) + triangle(index + 3, 14, 3);

    shared::hid::AudioTelemetryReport report{};
    report.state =
        static_cast<std::uint8_t>(index < prefill_reports ? shared::AudioState::Prefill : shared::AudioState::Running);
    report.average_buffer_fill = static_cast<std::uint16_t>(fill);
    // The counter wraps like the firmware's 32-bit register.
    report.frame_count = static_cast<std::int32_t>(static_cast<std::uint32_t>(index * frames_per_report));
    report.dac_underflow_count = 0;
    report.usb_underflow_count = 0;
    report.dac_overflow_count = 0;
    report.cur_rate = nominal_rate;
    report.fb_rate_estimate = static_cast<std::int32_t>(nominal_rate + triangle(index, 250, 2));
    return report;
}

}  // namespace vorl::emulated
