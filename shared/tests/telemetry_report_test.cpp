#include <shared/telemetry_report.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

namespace shared::hid {
namespace {

using Bytes = std::vector<std::uint8_t>;

const Bytes sample{0x03, 0x00, 0x02, 0x40, 0xE2, 0x01, 0x00, 0x01, 0x00, 0x02, 0x00,
                   0x03, 0x00, 0x80, 0xBB, 0x00, 0x00, 0x7F, 0xBB, 0x00, 0x00};

TEST(TelemetryReport, DecodesLittleEndianFieldsAtTheirOffsets) {
    const auto report = decode_report(sample);
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(*report, (AudioTelemetryReport{3, 512, 123456, 1, 2, 3, 48000, 47999}));

    const auto snapshot = to_snapshot(*report);
    ASSERT_TRUE(snapshot.has_value());
    EXPECT_EQ(debug(*snapshot),
              "AudioTelemetrySnapshot { state: Running, average_buffer_fill: 512, frame_count: 123456, "
              "dac_underflow_count: 1, usb_underflow_count: 2, dac_overflow_count: 3, cur_rate: 48000, "
              "fb_rate_estimate: 47999.0 }");
}

TEST(TelemetryReport, IgnoresBytesAfterTheTwentyFirst) {
    Bytes longer = sample;
    longer.push_back(0xEE);
    EXPECT_EQ(decode_report(longer), decode_report(sample));
}

TEST(TelemetryReport, NamesTheWidthOfTheFirstFieldThatIsCut) {
    // Field boundaries: state 0..1, fill 1..3, frame_count 3..7, three 16-bit
    // counters 7..13, cur_rate 13..17, fb_rate_estimate 17..21.
    for (std::size_t n = 0; n < telemetry_report_size; ++n) {
        SCOPED_TRACE(n);
        const unsigned bits = n == 0 ? 8 : n < 3 ? 16 : n < 7 ? 32 : n < 13 ? 16 : 32;
        // Exactly sized copies, so a read past the slice shows up under ASan.
        const Bytes prefix(sample.begin(), sample.begin() + static_cast<std::ptrdiff_t>(n));
        const auto report = decode_report(prefix);
        ASSERT_FALSE(report.has_value());
        EXPECT_EQ(report.error().bits, bits);
    }
    EXPECT_EQ(IncompleteInput{16}.message(), "incomplete input: a 16-bit field does not fit");
    EXPECT_EQ(IncompleteInput{8}.message(), "incomplete input: a 8-bit field does not fit");
}

TEST(TelemetryReport, SnapshotReinterpretsSignedFields) {
    const struct {
        std::int32_t frame_count, cur_rate, fb_rate;
        std::uint32_t want_frames, want_rate;
        std::string_view want_fb;
    } cases[] = {
        {-1, static_cast<std::int32_t>(0x80000000u), -1, 4294967295u, 2147483648u, "-1.0"},
        {0, 0, 16777216, 0, 0, "16777216.0"},
        {1, 1, 16777217, 1, 1, "16777216.0"},
        {2147483647, 2147483647, 2147483647, 2147483647u, 2147483647u, "2147483600.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want_fb);
        const AudioTelemetryReport report{3, 0, c.frame_count, 0, 0, 0, c.cur_rate, c.fb_rate};
        const auto snapshot = to_snapshot(report);
        ASSERT_TRUE(snapshot.has_value());
        EXPECT_EQ(snapshot->frame_count, c.want_frames);
        EXPECT_EQ(snapshot->cur_rate, c.want_rate);
        EXPECT_EQ(float_text(snapshot->fb_rate_estimate), c.want_fb);
    }
}

TEST(TelemetryReport, RawStateIsKeptButHasNoSnapshot) {
    Bytes bytes = sample;
    bytes[0] = 7;
    const auto report = decode_report(bytes);
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->state, 7);
    const auto snapshot = to_snapshot(*report);
    ASSERT_FALSE(snapshot.has_value());
    EXPECT_EQ(snapshot.error().message(), "Invalid AudioState: 7");
}

TEST(TelemetryReport, EncodeIsTheInverseOfDecode) {
    std::array<std::uint8_t, telemetry_report_size> out{};
    encode_report(*decode_report(sample), out);
    EXPECT_TRUE(std::ranges::equal(out, sample));

    const AudioTelemetryReport extreme{255, 0xFFFF, -2147483647 - 1, 0x1234, 0xABCD, 1, -1, 2147483647};
    encode_report(extreme, out);
    EXPECT_EQ(decode_report(out), extreme);
}

}  // namespace
}  // namespace shared::hid
