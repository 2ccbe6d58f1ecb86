#include <hid/replay_access.hpp>

#include <array>
#include <memory>

#include <gtest/gtest.h>

#include <hid/vorl_descriptor.hpp>
#include <shared/interfaces.hpp>

namespace vorl::hid {
namespace {

using namespace std::chrono_literals;
using recording::Event;
using Kind = recording::Event::Kind;

// A clock that moves only when the backend sleeps.
struct FakeClock {
    std::chrono::steady_clock::time_point now{};
    TimeSource source() {
        return TimeSource{[this] { return now; },
                          [this](std::chrono::steady_clock::time_point t) { now = std::max(now, t); }};
    }
};

recording::Interface vorl_interface(std::uint16_t usage, std::string path) {
    return recording::Interface{.descriptor = *vorl_descriptor(shared::hid::vendor_usage_page, usage),
                                .name = "VORL DAC",
                                .path = std::move(path),
                                .vendor_id = 0x1209,
                                .product_id = 0x7c4f,
                                .serial = "00AB",
                                .manufacturer = "VORL"};
}

// Telemetry on interface 0 (three reports, then gone), a ReadConfig of seq 4
// answered in two chunks on interface 1, and a Hardware request answered once.
recording::Recording unit() {
    recording::Recording rec;
    rec.interfaces = {vorl_interface(1, "rec:1"), vorl_interface(2, "rec:2")};
    rec.events = {
        Event{Kind::Feature, 1, 0us, {0x00, 0x03, 0x04, 0, 0, 0, 0, 0}},
        Event{Kind::Input, 1, 100us, {0x02, 0x04, 0xaa}},
        Event{Kind::Input, 1, 200us, {0x02, 0x05, 0xbb}},  // a stale seq stays one off
        Event{Kind::Feature, 1, 300us, {0x00, 0x06, 0x05, 0, 0, 0, 0, 0}},
        Event{Kind::Input, 1, 400us, {0x04, 0x05, 0xcc}},
        Event{Kind::Input, 0, 1'000'000us, {1}},
        Event{Kind::Input, 0, 1'000'500us, {2}},
        Event{Kind::Input, 0, 1'250'000us, {3}},
        Event{Kind::Gone, 0, 1'300'000us, {}},
    };
    return rec;
}

struct Opened {
    std::unique_ptr<HidAccess> hid;
    std::vector<HidInterface> listing;
};

Opened open(FakeClock& clock, bool paced = true) {
    Opened o{make_replay_access(unit(), ReplaySettings{.paced = paced}, clock.source()), {}};
    o.listing = *o.hid->enumerate();
    return o;
}

TEST(ReplayAccess, ListsTheRecordedInterfacesByTheirDescriptorsUsage) {
    FakeClock clock;
    const Opened o = open(clock);
    ASSERT_EQ(o.listing.size(), 2u);
    EXPECT_EQ(o.listing[0].usage_page, shared::hid::vendor_usage_page);
    EXPECT_EQ(o.listing[0].usage, shared::hid::telemetry_usage);
    EXPECT_EQ(o.listing[1].usage, shared::hid::command_usage);
    EXPECT_EQ(o.listing[1].path, "rec:2");
    EXPECT_EQ(o.listing[1].serial, "00AB");
    EXPECT_EQ(o.listing[1].manufacturer, "VORL");
    EXPECT_EQ(o.listing[1].vendor_id, 0x1209);
    EXPECT_EQ(o.hid->report_descriptor(o.listing[1]), unit().interfaces[1].descriptor);
}

TEST(ReplayAccess, StreamsAtTheRecordedPaceFromTheFirstReportThenGoes) {
    FakeClock clock;
    Opened o = open(clock);
    clock.now += 5s;  // the stream starts when it is opened
    const auto opened = clock.now;
    auto reader = *o.hid->open_input(o.listing[0]);
    std::array<std::uint8_t, 8> buffer{};
    ASSERT_EQ(reader->read(buffer, 1000ms).value(), std::optional<std::size_t>(1));
    EXPECT_EQ(buffer[0], 1);
    EXPECT_EQ(clock.now, opened);
    ASSERT_EQ(reader->read(buffer, 1000ms).value(), std::optional<std::size_t>(1));
    EXPECT_EQ(clock.now - opened, 500us);
    // Not due within the timeout: the read times out and the report waits.
    EXPECT_EQ(reader->read(buffer, 100ms).value(), std::optional<std::size_t>());
    ASSERT_EQ(reader->read(buffer, 1000ms).value(), std::optional<std::size_t>(1));
    EXPECT_EQ(buffer[0], 3);
    EXPECT_EQ(clock.now - opened, 250ms);
    const auto gone = reader->read(buffer, 1000ms);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), DeviceError::disconnected());

    FakeClock fast_clock;
    Opened fast = open(fast_clock, false);
    auto fast_reader = *fast.hid->open_input(fast.listing[0]);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(fast_reader->read(buffer, 1000ms).value());
    EXPECT_EQ(fast_clock.now, std::chrono::steady_clock::time_point{});
}

TEST(ReplayAccess, AnswersRequestsWithTheHostsSequenceNumbers) {
    FakeClock clock;
    Opened o = open(clock);
    auto reader = *o.hid->open_input(o.listing[1]);
    auto writer = *o.hid->open_feature(o.listing[1]);
    std::array<std::uint8_t, 64> buffer{};
    const auto answer = [&] {
        const auto n = reader->read(buffer, 2000ms);
        return std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + static_cast<long>(n.value().value_or(0)));
    };

    // Hardware first, under seq 0: found after the ReadConfig.
    ASSERT_TRUE(writer->write(std::array<std::uint8_t, 8>{0x00, 0x06, 0x00, 0, 0, 0, 0, 0}));
    EXPECT_EQ(answer(), (std::vector<std::uint8_t>{0x04, 0x00, 0xcc}));
    EXPECT_EQ(answer(), std::vector<std::uint8_t>{});  // nothing more: a timeout

    // ReadConfig under seq 0 again: the search wraps round to the start.
    ASSERT_TRUE(writer->write(std::array<std::uint8_t, 8>{0x00, 0x03, 0x00, 0, 0, 0, 0, 0}));
    EXPECT_EQ(answer(), (std::vector<std::uint8_t>{0x02, 0x00, 0xaa}));
    EXPECT_EQ(answer(), (std::vector<std::uint8_t>{0x02, 0x01, 0xbb}));

    const auto unknown = writer->write(std::array<std::uint8_t, 3>{0x00, 0x00, 0x07});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().text(), "the recording holds no answer to this Noop request: [00, 00, 07]");
    const auto change = writer->write(std::array<std::uint8_t, 8>{0x00, 0x04, 0x01, 0, 0, 0, 0, 0});
    ASSERT_FALSE(change);
    EXPECT_EQ(change.error().text(), "a replayed unit cannot be changed (ReplaceTlv refused)");
}

}  // namespace
}  // namespace vorl::hid
