#include "snapshot.hpp"

#include <fmt/format.h>

#include <units/telemetry_stream.hpp>

#include <hid/device_error.hpp>

namespace vorl::c_api {

vorl_snapshot snapshot_of(const shared::AudioTelemetrySnapshot& in, std::chrono::system_clock::time_point received) {
    vorl_snapshot out{};
    out.state = static_cast<std::uint32_t>(in.state);
    out.average_buffer_fill = in.average_buffer_fill;
    out.frame_count = in.frame_count;
    out.dac_underflow_count = in.dac_underflow_count;
    out.usb_underflow_count = in.usb_underflow_count;
    out.dac_overflow_count = in.dac_overflow_count;
    out.cur_rate = in.cur_rate;
    out.fb_rate_estimate = in.fb_rate_estimate;
    out.received_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(received.time_since_epoch()).count();
    return out;
}

std::string silence_text(std::chrono::milliseconds waited, std::uint64_t reports) {
    return units::silence_text(waited, fmt::format("{} reports", reports));
}

}  // namespace vorl::c_api
