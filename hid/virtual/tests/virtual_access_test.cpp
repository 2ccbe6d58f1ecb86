#include <hid/virtual_access.hpp>

#include <algorithm>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <emulated_device/telemetry.hpp>
#include <shared/config/container.hpp>
#include <test_support/device_fixtures.hpp>

namespace vorl::hid {
namespace {

using namespace std::chrono_literals;
using emulated::test::command_reports;
using emulated::test::read_file;
using emulated::test::TempDir;
using emulated::test::write_file;
using shared::hid::command::CommandKind;
using shared::hid::command::Header;
using shared::hid::command::ResponseKind;

// "21" for a report of 21 bytes, "timeout", or the error's debug form.
std::string outcome(const DeviceResult<std::optional<std::size_t>>& read) {
    if (!read) return read.error().debug();
    return *read ? std::to_string(**read) : "timeout";
}

std::string outcome(const DeviceResult<void>& write) { return write ? "ok" : write.error().debug(); }

// Time that passes only when the backend sleeps or the test moves it on, so
// that waits take no wall-clock time and every deadline can be checked exactly.
class TestClock {
public:
    using Instant = std::chrono::steady_clock::time_point;

    TimeSource source() {
        return TimeSource{
            [this] { return now_; },
            [this](Instant when) { now_ = std::max(now_, when); },
        };
    }
    Instant now() const { return now_; }
    void advance(std::chrono::nanoseconds by) { now_ += by; }

private:
    Instant now_{};
};

class VirtualAccess : public ::testing::Test {
protected:
    std::unique_ptr<HidAccess> access(emulated::Fault fault = {}, std::uint32_t rate = 0) {
        emulated::Settings settings;
        settings.rate = rate;
        settings.restart_delay = 30ms;
        settings.fault = fault;
        settings.wire = dir_.path() / "wire.txt";
        auto made = make_virtual_access(dir_.path() / "state", settings, clock_.source());
        EXPECT_TRUE(made) << made.error().debug();
        return made ? std::move(*made) : nullptr;
    }

    // A bench of `units` units whose unit 1 has the identifier ...EEFF.
    std::unique_ptr<HidAccess> bench(unsigned units, emulated::Fault fault = {},
                                     std::optional<unsigned> fault_unit = std::nullopt) {
        std::filesystem::create_directories(state());
        write_file(state() / "uuid", "00112233445566778899AABBCCDDEEFF");
        emulated::Settings settings;
        settings.units = units;
        settings.rate = 0;
        settings.restart_delay = 30ms;
        settings.fault = fault;
        settings.fault_unit = fault_unit;
        auto made = make_virtual_access(state(), settings, clock_.source());
        EXPECT_TRUE(made) << made.error().debug();
        return made ? std::move(*made) : nullptr;
    }

    std::filesystem::path state() const { return dir_.path() / "state"; }

    // The path of an interface of unit `unit`.
    std::string path_of(unsigned unit, std::uint16_t usage) const {
        const auto dir = unit == 1 ? state() : state() / ("unit" + std::to_string(unit));
        return "virtual:" + dir.generic_string() + ":" + std::to_string(usage);
    }

    // The listed paths, each with the identity listed for it.
    static std::vector<std::string> listing(HidAccess& hid) {
        std::vector<std::string> lines;
        const auto interfaces = hid.enumerate();
        EXPECT_TRUE(interfaces);
        for (const HidInterface& i : interfaces.value_or(std::vector<HidInterface>{})) {
            lines.push_back(
                fmt::format("{} {:04x}:{:04x} {}", i.path, i.vendor_id, i.product_id, i.serial.value_or("-")));
        }
        return lines;
    }

    static HidInterface find_path(HidAccess& hid, const std::string& path) {
        for (const HidInterface& i : hid.enumerate().value_or(std::vector<HidInterface>{})) {
            if (i.path == path) return i;
        }
        ADD_FAILURE() << "not listed: " << path;
        return {};
    }

    static HidInterface find(HidAccess& hid, std::uint16_t usage) {
        const auto interfaces = hid.enumerate();
        EXPECT_TRUE(interfaces);
        for (const HidInterface& i : interfaces.value_or(std::vector<HidInterface>{})) {
            if (i.usage == usage) return i;
        }
        ADD_FAILURE() << "no interface with usage " << usage;
        return {};
    }

    static void write_command(FeatureWriter& writer, CommandKind kind, std::uint8_t seq) {
        for (const auto& report : command_reports(kind, seq, {})) ASSERT_TRUE(writer.write(report));
    }

    TempDir dir_;
    TestClock clock_;
};

TEST_F(VirtualAccess, ListsBothInterfacesUnderTheStoredIdentity) {
    auto hid = access();
    const auto interfaces = hid->enumerate();
    ASSERT_TRUE(interfaces);
    ASSERT_EQ(interfaces->size(), 2u);
    const std::string base = "virtual:" + (dir_.path() / "state").generic_string() + ":";
    for (std::size_t i = 0; i < 2; ++i) {
        const HidInterface& entry = (*interfaces)[i];
        EXPECT_EQ(entry.vendor_id, 0x1209);
        EXPECT_EQ(entry.product_id, 0x7C4F);
        EXPECT_EQ(entry.usage_page, 0xFF00);
        EXPECT_EQ(entry.usage, i + 1);
        EXPECT_EQ(entry.name, "Vorl Pinecone");
        EXPECT_EQ(entry.manufacturer, "Norvel");
        ASSERT_TRUE(entry.serial);
        EXPECT_EQ(entry.serial->size(), 32u);
        EXPECT_EQ(entry.path, base + std::to_string(i + 1));
    }
}

TEST_F(VirtualAccess, TelemetryDeliversThePredictedReportsCutToTheBuffer) {
    auto hid = access();
    auto reader = hid->open_input(find(*hid, 1));
    ASSERT_TRUE(reader);
    for (std::uint64_t k = 0; k < 3; ++k) {
        std::array<std::uint8_t, 21> buffer{};
        const auto n = (*reader)->read(buffer, 100ms);
        ASSERT_TRUE(n && *n);
        EXPECT_EQ(**n, 21u);
        EXPECT_EQ(shared::hid::decode_report(buffer), emulated::telemetry_report(k, 0));
    }
    std::array<std::uint8_t, 64> large{};
    EXPECT_EQ(outcome((*reader)->read(large, 100ms)), "21");
    std::array<std::uint8_t, 4> small{};
    EXPECT_EQ(outcome((*reader)->read(small, 100ms)), "4");
}

TEST_F(VirtualAccess, TelemetryIsPacedByTheRate) {
    auto hid = access({}, 20);  // one report every 50 ms
    const auto opened = clock_.now();
    auto reader = hid->open_input(find(*hid, 1));
    ASSERT_TRUE(reader);
    std::array<std::uint8_t, 21> buffer{};
    EXPECT_EQ(outcome((*reader)->read(buffer, 0ms)), "21") << "the first is due at once";
    EXPECT_EQ(outcome((*reader)->read(buffer, 5ms)), "timeout") << "the second is not due yet";
    EXPECT_EQ(clock_.now(), opened + 5ms) << "a timeout waits it out";
    EXPECT_EQ(outcome((*reader)->read(buffer, 1000ms)), "21");
    EXPECT_EQ(clock_.now(), opened + 50ms) << "delivered when due, not at the timeout";

    // Reports are due by the time since opening: a reader that fell behind
    // gets the overdue ones at once, not one period after the last.
    clock_.advance(100ms);
    EXPECT_EQ(outcome((*reader)->read(buffer, 0ms)), "21");
    EXPECT_EQ(outcome((*reader)->read(buffer, 0ms)), "21");
    EXPECT_EQ(outcome((*reader)->read(buffer, 0ms)), "timeout");
}

TEST_F(VirtualAccess, SilentTelemetryTimesOut) {
    auto hid = access({emulated::FaultKind::Silent, 0});
    auto reader = hid->open_input(find(*hid, 1));
    ASSERT_TRUE(reader);
    std::array<std::uint8_t, 21> buffer{};
    const auto before = clock_.now();
    EXPECT_EQ(outcome((*reader)->read(buffer, 20ms)), "timeout");
    EXPECT_EQ(clock_.now(), before + 20ms);
}

TEST_F(VirtualAccess, VanishingDeviceFailsReadsAndLeavesTheListing) {
    auto hid = access({emulated::FaultKind::Vanish, 2});
    const HidInterface telemetry = find(*hid, 1);
    auto reader = hid->open_input(telemetry);
    ASSERT_TRUE(reader);
    std::array<std::uint8_t, 21> buffer{};
    EXPECT_TRUE((*reader)->read(buffer, 10ms));
    EXPECT_TRUE((*reader)->read(buffer, 10ms));
    EXPECT_EQ(outcome((*reader)->read(buffer, 10ms)), "Disconnected");
    EXPECT_EQ(outcome((*reader)->read(buffer, 10ms)), "Disconnected");
    EXPECT_TRUE(hid->enumerate().value().empty());
    EXPECT_EQ(hid->open_input(telemetry).error(), DeviceError::not_connected());
}

TEST_F(VirtualAccess, CommandExchangeAndReadTimeout) {
    auto hid = access();
    const HidInterface command = find(*hid, 2);
    auto reader = hid->open_input(command);
    auto writer = hid->open_feature(command);
    ASSERT_TRUE(reader && writer);

    std::array<std::uint8_t, 64> buffer{};
    const auto before = clock_.now();
    EXPECT_EQ(outcome((*reader)->read(buffer, 5ms)), "timeout");
    EXPECT_EQ(clock_.now(), before + 5ms) << "a timeout waits it out";

    write_command(**writer, CommandKind::ReadConfig, 4);
    std::vector<std::uint8_t> payload;
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(outcome((*reader)->read(buffer, 5ms)), "64");
        const auto header = Header::parse(buffer);
        EXPECT_EQ(header->kind, shared::hid::command::to_byte(ResponseKind::ConfigData));
        EXPECT_EQ(header->seq, 4);
        payload.insert(payload.end(), buffer.begin() + 7, buffer.begin() + 7 + header->len);
    }
    EXPECT_TRUE(shared::config::ConfigSnapshot::parse(payload));
    EXPECT_EQ(outcome((*reader)->read(buffer, 5ms)), "timeout");

    const std::string wire = read_file(dir_.path() / "wire.txt");
    EXPECT_TRUE(wire.starts_with("00 03 04 00 00 00 00 00 00 00")) << wire;
    EXPECT_EQ(wire.size(), 64u * 3);
}

TEST_F(VirtualAccess, RestartKillsHandlesAndComesBackUnderTheNewIdentity) {
    auto hid = access();
    const HidInterface command = find(*hid, 2);
    auto reader = hid->open_input(command);
    auto writer = hid->open_feature(command);
    auto telemetry = hid->open_input(find(*hid, 1));
    ASSERT_TRUE(reader && writer && telemetry);

    const std::array<std::uint8_t, 2> vendor{0x34, 0x12};
    for (const auto& report : command_reports(CommandKind::ReplaceTlv, 1, emulated::test::replace_payload(1, vendor))) {
        ASSERT_TRUE((*writer)->write(report));
    }
    std::array<std::uint8_t, 64> buffer{};
    ASSERT_TRUE((*reader)->read(buffer, 5ms));
    write_command(**writer, CommandKind::CommitConfig, 2);
    ASSERT_EQ(outcome((*reader)->read(buffer, 5ms)), "64");
    EXPECT_EQ(buffer[0], shared::hid::command::to_byte(ResponseKind::Ack));

    EXPECT_EQ(outcome((*reader)->read(buffer, 5ms)), "Disconnected");
    EXPECT_EQ(outcome((*writer)->write(command_reports(CommandKind::Noop, 0, {})[0])), "Disconnected");
    EXPECT_EQ(outcome((*telemetry)->read(buffer, 5ms)), "Disconnected");
    EXPECT_TRUE(hid->enumerate().value().empty());
    EXPECT_EQ(hid->open_feature(command).error(), DeviceError::not_connected());

    clock_.advance(29ms);  // the restart delay is 30 ms
    EXPECT_TRUE(hid->enumerate().value().empty()) << "still restarting";
    clock_.advance(1ms);
    const HidInterface back = find(*hid, 2);
    EXPECT_EQ(back.vendor_id, 0x1234);
    EXPECT_TRUE(hid->open_feature(back));
}

TEST_F(VirtualAccess, NewCommandReaderSeesNoEarlierAnswers) {
    auto hid = access();
    const HidInterface command = find(*hid, 2);
    auto writer = hid->open_feature(command);
    ASSERT_TRUE(writer);
    write_command(**writer, CommandKind::Hardware, 0);
    auto reader = hid->open_input(command);
    ASSERT_TRUE(reader);
    std::array<std::uint8_t, 64> buffer{};
    EXPECT_EQ(outcome((*reader)->read(buffer, 5ms)), "timeout");
}

TEST_F(VirtualAccess, VanishWriteFailsAsDisconnected) {
    auto hid = access({emulated::FaultKind::VanishWrite, 0});
    auto writer = hid->open_feature(find(*hid, 2));
    ASSERT_TRUE(writer);
    EXPECT_EQ(outcome((*writer)->write(command_reports(CommandKind::Reset, 0, {})[0])), "Disconnected");
    EXPECT_TRUE(hid->enumerate().value().empty());
    EXPECT_EQ(read_file(dir_.path() / "wire.txt").size(), 64u * 3) << "the failed write still reached the device";
}

TEST_F(VirtualAccess, RefusesForeignInterfacesAndFeatureReportsOnTelemetry) {
    auto hid = access();
    HidInterface foreign = find(*hid, 2);
    foreign.path = "/dev/hidraw0";
    EXPECT_EQ(hid->open_input(foreign).error(), DeviceError::not_connected());
    EXPECT_EQ(hid->open_feature(find(*hid, 1)).error().kind(), DeviceError::Kind::Other);
}

TEST_F(VirtualAccess, BenchListsEveryUnitInOrderUnderPathsNamingIt) {
    auto hid = bench(3);
    const std::string serial = "00112233445566778899AABBCCDDEE";
    const std::vector<std::string> expected{
        path_of(1, 1) + " 1209:7c4f " + serial + "FF", path_of(1, 2) + " 1209:7c4f " + serial + "FF",
        path_of(2, 1) + " 1209:7c4f " + serial + "00", path_of(2, 2) + " 1209:7c4f " + serial + "00",
        path_of(3, 1) + " 1209:7c4f " + serial + "01", path_of(3, 2) + " 1209:7c4f " + serial + "01",
    };
    EXPECT_EQ(listing(*hid), expected);
    EXPECT_EQ(listing(*bench(3)), expected) << "the same in the next run";
    const auto interfaces = hid->enumerate();
    ASSERT_TRUE(interfaces);
    for (const HidInterface& i : *interfaces) {
        EXPECT_EQ(i.usage_page, 0xFF00);
        EXPECT_EQ(i.name, "Vorl Pinecone");
        EXPECT_EQ(i.manufacturer, "Norvel");
    }
    // Each unit's location is its folder, for both its interfaces.
    ASSERT_EQ(interfaces->size(), 6u);
    for (std::size_t k = 0; k < 6; ++k) {
        const auto folder = k < 2 ? state() : state() / ("unit" + std::to_string(k / 2 + 1));
        EXPECT_EQ((*interfaces)[k].location, folder.generic_string()) << k;
    }
}

// As on hardware, a restart shows in every process using the bench: the
// others' listing leaves the unit out until it is back, their handles on it
// die, and handles on the other units live on.
TEST_F(VirtualAccess, RestartInOneProcessShowsInTheOthers) {
    auto restarter = bench(2);
    auto watcher = bench(2);
    auto watched = watcher->open_input(find_path(*watcher, path_of(1, 1)));
    auto neighbour = watcher->open_input(find_path(*watcher, path_of(2, 1)));
    ASSERT_TRUE(watched && neighbour);
    std::array<std::uint8_t, 64> buffer{};
    ASSERT_EQ(outcome((*watched)->read(buffer, 5ms)), "21");

    auto writer = restarter->open_feature(find_path(*restarter, path_of(1, 2)));
    ASSERT_TRUE(writer);
    write_command(**writer, CommandKind::Reset, 1);

    const std::vector<std::string> unit_two{path_of(2, 1) + " 1209:7c4f 00112233445566778899AABBCCDDEE00",
                                            path_of(2, 2) + " 1209:7c4f 00112233445566778899AABBCCDDEE00"};
    EXPECT_EQ(listing(*watcher), unit_two);
    EXPECT_EQ(listing(*bench(2)), unit_two) << "a process started now";
    EXPECT_EQ(outcome((*watched)->read(buffer, 5ms)), "Disconnected");
    EXPECT_EQ(outcome((*neighbour)->read(buffer, 5ms)), "21");

    clock_.advance(29ms);
    EXPECT_EQ(listing(*watcher), unit_two) << "still restarting";
    clock_.advance(1ms);
    EXPECT_EQ(listing(*watcher).size(), 4u);
    EXPECT_EQ(outcome((*watched)->read(buffer, 5ms)), "Disconnected") << "a handle of the old boot stays dead";
    auto reopened = watcher->open_input(find_path(*watcher, path_of(1, 1)));
    ASSERT_TRUE(reopened);
    EXPECT_EQ(outcome((*reopened)->read(buffer, 5ms)), "21");
    EXPECT_EQ(listing(*restarter).size(), 4u) << "the restarter does not take its own restart for another";
}

// A record from a clock that jumped, or one damaged, keeps no unit away for long.
TEST_F(VirtualAccess, RecordFarAheadOrDamagedCountsAsBack) {
    std::filesystem::create_directories(state());
    for (const std::string record : {"5 9223372036854775807", "5 -9223372036854775808", "5 600001", "garbage"}) {
        write_file(state() / "away", record);
        EXPECT_EQ(listing(*access()).size(), 2u) << record;
    }
    write_file(state() / "away", "5 600000");
    EXPECT_TRUE(listing(*access()).empty()) << "ten minutes ahead is still a restart";
}

// A stream learns of another process's restart by itself, without a listing,
// within the interval at which it looks.
TEST_F(VirtualAccess, StreamInAnotherProcessEndsSoonAfterTheRestart) {
    auto watcher = access({}, 1000);
    auto stream = watcher->open_input(find(*watcher, 1));
    ASSERT_TRUE(stream);
    auto restarter = access({}, 1000);
    auto writer = restarter->open_feature(find(*restarter, 2));
    ASSERT_TRUE(writer);
    write_command(**writer, CommandKind::Reset, 1);
    const auto restarted = clock_.now();

    std::array<std::uint8_t, 21> buffer{};
    std::string last;
    for (int reads = 0; reads < 100 && last != "Disconnected"; ++reads) last = outcome((*stream)->read(buffer, 5ms));
    EXPECT_EQ(last, "Disconnected");
    EXPECT_LE(clock_.now() - restarted, 26ms);
}

TEST_F(VirtualAccess, ConfigOfOneUnitLeavesTheOtherListedWorkingAndItsFlashUntouched) {
    auto hid = bench(2);
    const HidInterface one = find_path(*hid, path_of(1, 2));
    auto one_reader = hid->open_input(one);
    auto one_writer = hid->open_feature(one);
    auto one_telemetry = hid->open_input(find_path(*hid, path_of(1, 1)));
    const HidInterface two = find_path(*hid, path_of(2, 2));
    auto two_reader = hid->open_input(two);
    auto two_writer = hid->open_feature(two);
    ASSERT_TRUE(one_reader && one_writer && one_telemetry && two_reader && two_writer);
    const std::string one_uuid = read_file(state() / "uuid");

    const std::array<std::uint8_t, 2> vendor{0x34, 0x12};
    for (const auto& report : command_reports(CommandKind::ReplaceTlv, 1, emulated::test::replace_payload(1, vendor))) {
        ASSERT_TRUE((*two_writer)->write(report));
    }
    std::array<std::uint8_t, 64> buffer{};
    ASSERT_TRUE((*two_reader)->read(buffer, 5ms));
    write_command(**two_writer, CommandKind::CommitConfig, 2);
    ASSERT_EQ(outcome((*two_reader)->read(buffer, 5ms)), "64");
    EXPECT_EQ(outcome((*two_reader)->read(buffer, 5ms)), "Disconnected") << "unit 2 restarts";

    EXPECT_EQ(listing(*hid), (std::vector<std::string>{path_of(1, 1) + " 1209:7c4f 00112233445566778899AABBCCDDEEFF",
                                                       path_of(1, 2) + " 1209:7c4f 00112233445566778899AABBCCDDEEFF"}));
    EXPECT_EQ(hid->open_feature(two).error(), DeviceError::not_connected());
    write_command(**one_writer, CommandKind::Hardware, 3);
    EXPECT_EQ(outcome((*one_reader)->read(buffer, 5ms)), "64") << "unit 1 still answers";
    EXPECT_EQ(outcome((*one_telemetry)->read(buffer, 5ms)), "21");

    clock_.advance(30ms);
    EXPECT_EQ(find_path(*hid, path_of(2, 2)).vendor_id, 0x1234) << "unit 2 back under its new identity";
    EXPECT_EQ(find_path(*hid, path_of(1, 2)).vendor_id, 0x1209);
    EXPECT_EQ(read_file(state() / "unit2" / "active"), "1\n");
    EXPECT_EQ(read_file(state() / "uuid"), one_uuid);
    for (const char* file : {"active", "slot0", "slot1"}) {
        EXPECT_FALSE(std::filesystem::exists(state() / file)) << "unit 1 wrote " << file;
    }
}

TEST_F(VirtualAccess, EachUnitStreamsItsOwnTelemetryAndMeetsOnlyItsFault) {
    auto hid = bench(2, {emulated::FaultKind::Vanish, 1}, 2);
    auto one = hid->open_input(find_path(*hid, path_of(1, 1)));
    auto two = hid->open_input(find_path(*hid, path_of(2, 1)));
    ASSERT_TRUE(one && two);
    std::array<std::uint8_t, 21> buffer{};
    for (std::uint64_t k = 0; k < 3; ++k) ASSERT_EQ(outcome((*one)->read(buffer, 5ms)), "21");
    ASSERT_EQ(outcome((*two)->read(buffer, 5ms)), "21");
    EXPECT_EQ(shared::hid::decode_report(buffer), emulated::telemetry_report(0, 0)) << "unit 2 starts at its first";
    EXPECT_EQ(outcome((*two)->read(buffer, 5ms)), "Disconnected") << "vanish:1 aimed at unit 2";

    ASSERT_EQ(outcome((*one)->read(buffer, 5ms)), "21");
    EXPECT_EQ(shared::hid::decode_report(buffer), emulated::telemetry_report(3, 0));
    EXPECT_EQ(hid->enumerate().value().size(), 2u) << "unit 1 alone is left";
}

TEST_F(VirtualAccess, UnusableStateDirectoryIsAMessage) {
    std::filesystem::create_directories(dir_.path());
    write_file(dir_.path() / "file", "x");
    const auto made = make_virtual_access(dir_.path() / "file", emulated::Settings{});
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().kind(), DeviceError::Kind::Message);
    EXPECT_NE(made.error().text().find("file"), std::string::npos);
}

}  // namespace
}  // namespace vorl::hid
