#include <shared/audio.hpp>

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace shared {
namespace {

TEST(AudioState, ConvertsTheSevenStatesAndRefusesTheRest) {
    const std::string_view names[] = {"Stopped", "Armed", "Prefill", "Running", "LowData", "NoData", "Stopping"};
    for (unsigned byte = 0; byte <= 255; ++byte) {
        SCOPED_TRACE(byte);
        const auto state = audio_state_from_byte(static_cast<std::uint8_t>(byte));
        if (byte < 7) {
            ASSERT_TRUE(state.has_value());
            EXPECT_EQ(name(*state), names[byte]);
        } else {
            ASSERT_FALSE(state.has_value());
            EXPECT_EQ(state.error().value, byte);
        }
    }
    EXPECT_EQ(InvalidAudioState{7}.message(), "Invalid AudioState: 7");
    EXPECT_EQ(InvalidAudioState{255}.message(), "Invalid AudioState: 255");
}

TEST(FloatText, WritesShortestDigitsPositionally) {
    const struct {
        float value;
        std::string_view text;
    } cases[] = {
        {0.0f, "0.0"},
        {-0.0f, "-0.0"},
        {-1.0f, "-1.0"},
        {47999.0f, "47999.0"},
        {48000.0f, "48000.0"},
        {16777216.0f, "16777216.0"},
        {static_cast<float>(16777217), "16777216.0"},
        {static_cast<float>(2147483647), "2147483600.0"},
        {static_cast<float>(-2147483647 - 1), "-2147483600.0"},
        {1e10f, "10000000000.0"},
        {0.5f, "0.5"},
        {1.25e-5f, "0.0000125"},
        {123.456f, "123.456"},
        {-0.1f, "-0.1"},
        {std::numeric_limits<float>::max(), "340282350000000000000000000000000000000.0"},
        {std::numeric_limits<float>::infinity(), "inf"},
        {-std::numeric_limits<float>::infinity(), "-inf"},
        {std::numeric_limits<float>::quiet_NaN(), "NaN"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(float_text(c.value), c.text);
    }
    // The smallest subnormal, 1e-45: the longest text below one.
    EXPECT_EQ(float_text(std::numeric_limits<float>::denorm_min()), "0." + std::string(44, '0') + "1");
}

TEST(FloatText, ReadsBackAsTheSameFloat) {
    // A spread of bit patterns over every exponent, positive and negative.
    std::uint32_t state = 12345;
    for (int i = 0; i < 20000; ++i) {
        state = state * 1664525u + 1013904223u;
        const float value = std::bit_cast<float>(state);
        if (!std::isfinite(value)) continue;
        const std::string text = float_text(value);
        ASSERT_EQ(text.find_first_of("eE"), std::string::npos) << text;
        ASSERT_NE(text.find('.'), std::string::npos) << text;
        ASSERT_EQ(std::strtof(text.c_str(), nullptr), value) << text;
    }
}

TEST(FloatText, AppendsToWhatIsThere) {
    std::string out = "x=";
    append_float_text(out, 2.5f);
    append_float_text(out, -3.0f);
    EXPECT_EQ(out, "x=2.5-3.0");
}

TEST(SnapshotDebug, WritesEveryFieldInOrder) {
    const AudioTelemetrySnapshot snapshot{AudioState::Running, 512, 123456, 1, 2, 3, 48000, 47999.0f};
    const std::string_view expected =
        "AudioTelemetrySnapshot { state: Running, average_buffer_fill: 512, frame_count: 123456, "
        "dac_underflow_count: 1, usb_underflow_count: 2, dac_overflow_count: 3, cur_rate: 48000, "
        "fb_rate_estimate: 47999.0 }";
    EXPECT_EQ(debug(snapshot), expected);

    std::string out = "> ";
    append_debug(out, snapshot);
    EXPECT_EQ(out, "> " + std::string(expected));
}

TEST(SnapshotDebug, WritesExtremeValuesInFull) {
    const AudioTelemetrySnapshot snapshot{
        AudioState::Stopping, 65535, 4294967295u, 65535, 0, 65535, 2147483648u, static_cast<float>(2147483647)};
    EXPECT_EQ(debug(snapshot),
              "AudioTelemetrySnapshot { state: Stopping, average_buffer_fill: 65535, frame_count: 4294967295, "
              "dac_underflow_count: 65535, usb_underflow_count: 0, dac_overflow_count: 65535, cur_rate: 2147483648, "
              "fb_rate_estimate: 2147483600.0 }");
}

}  // namespace
}  // namespace shared
