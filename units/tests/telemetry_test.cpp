#include <units/telemetry.hpp>

#include <gtest/gtest.h>

#include <test_support/fake_hid.hpp>

namespace vorl::units {
namespace {

using namespace test;
using Bytes = std::vector<std::uint8_t>;

const Bytes running = {0x03, 0x00, 0x02, 0x40, 0xE2, 0x01, 0x00, 0x01, 0x00, 0x02, 0x00,
                       0x03, 0x00, 0x80, 0xBB, 0x00, 0x00, 0x7F, 0xBB, 0x00, 0x00};

Bytes first(std::size_t n) { return {running.begin(), running.begin() + static_cast<std::ptrdiff_t>(n)}; }
Bytes with_state(std::uint8_t state) {
    Bytes report = running;
    report[0] = state;
    return report;
}

// What one read gives: a snapshot, silence, a report that does not decode
// (naming the width that did not fit), one whose state is unknown, or the
// layer's error.
TEST(ReadTelemetry, TellsEachOutcomeApart) {
    ScriptedReader reader({running, Timeout{}, Bytes{}, first(2), with_state(7), DeviceError::disconnected()});
    auto snapshot = read_telemetry(reader);
    ASSERT_TRUE(snapshot && std::holds_alternative<shared::AudioTelemetrySnapshot>(*snapshot));
    EXPECT_EQ(shared::name(std::get<shared::AudioTelemetrySnapshot>(*snapshot).state), "Running");
    auto silence = read_telemetry(reader);
    ASSERT_TRUE(silence);
    EXPECT_TRUE(std::holds_alternative<Silence>(*silence));
    for (const char* width : {"8", "16"}) {
        auto cut = read_telemetry(reader);
        ASSERT_TRUE(cut && std::holds_alternative<UnusableReport>(*cut));
        const auto& unusable = std::get<UnusableReport>(*cut);
        EXPECT_FALSE(unusable.decoded);
        EXPECT_NE(unusable.cause.find(width), std::string::npos) << unusable.cause;
        EXPECT_EQ(unusable_text(unusable), "Unable to parse report");
    }
    auto unknown = read_telemetry(reader);
    ASSERT_TRUE(unknown && std::holds_alternative<UnusableReport>(*unknown));
    EXPECT_TRUE(std::get<UnusableReport>(*unknown).decoded);
    auto gone = read_telemetry(reader);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().kind(), DeviceError::Kind::Disconnected);
}

}  // namespace
}  // namespace vorl::units
