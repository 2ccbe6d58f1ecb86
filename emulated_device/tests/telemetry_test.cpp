/*
 * Checks the made-up audio telemetry of the virtual device. telemetry_report is called with a
 * report index and a report rate, and its result must depend on these alone. The tests pin the
 * encoded bytes of two reports, then check the state change, the value ranges and the frame
 * counter over many indexes.
 */
#include <emulated_device/telemetry.hpp>

#include <array>

#include <gtest/gtest.h>

namespace vorl::emulated {
namespace {

std::array<std::uint8_t, 21> bytes_of(const shared::hid::AudioTelemetryReport& report) {
    std::array<std::uint8_t, 21> bytes{};
    shared::hid::encode_report(report, bytes);
    return bytes;
}

// Pinned bytes: end-to-end expectations are written against them.
TEST(DeviceTelemetry, FirstReportsArePinned) {
    EXPECT_EQ(bytes_of(telemetry_report(0, 1000)),
              (std::array<std::uint8_t, 21>{0x02, 0xe5, 0x01, 0, 0,    0,    0, 0, 0, 0, 0, 0, 0,  //
                                            0x80, 0xbb, 0,    0, 0x7e, 0xbb, 0, 0}));
    // Numbers are little-endian. The bytes 0xe0 0x01 are 480, the frame count after 10 reports of
    // 48 frames, and 0x7e 0xbb is 47998, the rate estimate.
    EXPECT_EQ(bytes_of(telemetry_report(10, 1000)),
              (std::array<std::uint8_t, 21>{0x03, 0xe8, 0x01, 0xe0, 0x01, 0,    0, 0, 0, 0, 0, 0, 0,  //
                                            0x80, 0xbb, 0,    0,    0x7e, 0xbb, 0, 0}));
}

TEST(DeviceTelemetry, PrefillThenRunning) {
    for (std::uint64_t k = 0; k < 30; ++k) {
        const auto state = k < 10 ? shared::AudioState::Prefill : shared::AudioState::Running;
        EXPECT_EQ(telemetry_report(k, 1000).state, static_cast<std::uint8_t>(state)) << k;
    }
}

TEST(DeviceTelemetry, ValuesWanderWithinTheirBands) {
    // Each minimum starts high and each maximum low, so the first report replaces them all.
    std::uint16_t min_fill = 0xFFFF, max_fill = 0;
    std::int32_t min_fb = 1 << 30, max_fb = 0;
    for (std::uint64_t k = 0; k < 20000; ++k) {
        const auto report = telemetry_report(k, 1000);
        min_fill = std::min(min_fill, report.average_buffer_fill);
        max_fill = std::max(max_fill, report.average_buffer_fill);
        min_fb = std::min(min_fb, report.fb_rate_estimate);
        max_fb = std::max(max_fb, report.fb_rate_estimate);
        ASSERT_EQ(report.cur_rate, 48000);
        ASSERT_EQ(report.dac_underflow_count, 0);
        ASSERT_EQ(report.dac_overflow_count, 0);
        ASSERT_EQ(report.usb_underflow_count, 0) << k;
        ASSERT_EQ(telemetry_report(k, 1000), report) << "not deterministic at " << k;
    }
    EXPECT_GE(min_fill, 480);
    EXPECT_LE(max_fill, 544);
    // Staying in range is not enough, as a constant would pass. The fill must come near both ends,
    // and the estimate must reach exactly 2 below and 2 above 48000.
    EXPECT_LT(min_fill, 495);  // it does move
    EXPECT_GT(max_fill, 529);
    EXPECT_EQ(min_fb, 47998);
    EXPECT_EQ(max_fb, 48002);
}

// Frames per report are 48000 divided by the rate, so 8000 gives 6. Rate 0 counts 48, the same as
// 1000.
TEST(DeviceTelemetry, FrameCountFollowsTheRate) {
    const std::vector<std::pair<std::uint32_t, std::int32_t>> frames_per_report{
        {1000, 48}, {8000, 6}, {48000, 1}, {0, 48}, {1, 48000}};
    for (const auto& [rate, frames] : frames_per_report) {
        EXPECT_EQ(telemetry_report(0, rate).frame_count, 0) << rate;
        EXPECT_EQ(telemetry_report(1000, rate).frame_count, 1000 * frames) << rate;
    }
    // The 32-bit counter wraps instead of overflowing.
    EXPECT_EQ(telemetry_report(44739243, 1000).frame_count, static_cast<std::int32_t>(0x80000010u));
    // 89478486 * 48 is 2^32 + 32, which leaves 32 after the wrap.
    EXPECT_EQ(telemetry_report(89478486, 1000).frame_count, 32);
}

}  // namespace
}  // namespace vorl::emulated
