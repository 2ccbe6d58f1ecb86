#include <units/telemetry.hpp>

#include <gtest/gtest.h>

#include <test_support/fake_hid.hpp>
#include <test_support/telemetry_reports.hpp>

namespace vorl::units {
namespace {

using namespace test;
using Bytes = std::vector<std::uint8_t>;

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
