#include <shared/telemetry_fields.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <set>

namespace shared {
namespace {

TEST(TelemetryFields, KeysAndFamiliesAreUnique) {
    std::set<std::string_view> keys;
    std::set<std::string_view> families;
    for (const auto& field : telemetry_fields) {
        SCOPED_TRACE(field.key);
        EXPECT_TRUE(keys.insert(field.key).second);
        EXPECT_TRUE(families.insert(field.family).second);
        EXPECT_FALSE(field.help.empty());
        EXPECT_EQ(field.family.ends_with("_total"), field.metric == MetricKind::Counter);
    }
}

// Changing one member of the snapshot changes the value of exactly one field,
// the one at the member's place: every member is read once, in member order.
TEST(TelemetryFields, ReadEachSnapshotMemberOnceInOrder) {
    const AudioTelemetrySnapshot base{AudioState::Running, 512, 96000, 1, 2, 3, 48000, 47999.5f};
    const std::function<void(AudioTelemetrySnapshot&)> change_member[] = {
        [](auto& s) { s.state = AudioState::LowData; },
        [](auto& s) { s.average_buffer_fill = 65535; },
        [](auto& s) { s.frame_count = 4294967295u; },
        [](auto& s) { s.dac_underflow_count = 11; },
        [](auto& s) { s.usb_underflow_count = 12; },
        [](auto& s) { s.dac_overflow_count = 13; },
        [](auto& s) { s.cur_rate = 44100; },
        [](auto& s) { s.fb_rate_estimate = 44100.25f; },
    };
    ASSERT_EQ(std::size(change_member), telemetry_fields.size());

    const auto text = [](const TelemetryField& field, const AudioTelemetrySnapshot& s) {
        std::string out;
        append_value(out, field, s);
        return out;
    };
    for (std::size_t member = 0; member < telemetry_fields.size(); ++member) {
        SCOPED_TRACE(member);
        AudioTelemetrySnapshot changed = base;
        change_member[member](changed);
        for (std::size_t i = 0; i < telemetry_fields.size(); ++i) {
            const auto& field = telemetry_fields[i];
            EXPECT_EQ(text(field, changed) != text(field, base), i == member) << field.key;
            if (field.value != ValueKind::State) {
                EXPECT_EQ(field.number(changed) != field.number(base), i == member) << field.key;
            }
        }
    }
}

}  // namespace
}  // namespace shared
