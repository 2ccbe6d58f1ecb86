#include <hid/recording_access.hpp>

#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include <hid/replay_access.hpp>
#include <hid/virtual_access.hpp>
#include <shared/command.hpp>
#include <shared/interfaces.hpp>
#include <test_support/device_fixtures.hpp>
#ifndef _WIN32
#include <test_support/planted_files.hpp>
#include <test_support/small_disk.hpp>
#endif

namespace vorl::hid {
namespace {

using namespace std::chrono_literals;
using emulated::test::TempDir;
using shared::hid::command::CommandKind;

struct TestClock {
    std::chrono::steady_clock::time_point now{};
    TimeSource source() {
        return TimeSource{[this] { return now; },
                          [this](std::chrono::steady_clock::time_point t) { now = std::max(now, t); }};
    }
};

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Three telemetry reads and a ReadConfig exchange of the virtual device
// through the recorder, then the same through a replay of the file: the
// host sees the same bytes, and the file reads back as the unit it recorded.
TEST(RecordingAccess, WhatARecordingRecordsIsWhatItsReplayPlays) {
    TempDir dir;
    TestClock clock;
    emulated::Settings settings;
    settings.rate = 1000;
    auto live = make_virtual_access(dir.path() / "state", settings, clock.source());
    ASSERT_TRUE(live) << live.error().debug();
    const auto unit = *(*live)->enumerate();
    ASSERT_EQ(unit.size(), 2u);

    auto file = RecordingFile::create(dir.path() / "unit.rec");
    ASSERT_TRUE(file);
    auto recorder = RecordingAccess::start(**live, unit, *file, clock.source());
    ASSERT_TRUE(recorder);

    // The host's conversation: what it reads, as bytes, in order.
    const auto converse = [](HidAccess& hid, const std::vector<HidInterface>& listing, std::uint8_t seq) {
        std::vector<std::vector<std::uint8_t>> seen;
        std::array<std::uint8_t, 64> buffer{};
        auto telemetry = *hid.open_input(listing[0]);
        for (int i = 0; i < 3; ++i) {
            const auto n = telemetry->read(buffer, 1000ms).value().value();
            seen.emplace_back(buffer.begin(), buffer.begin() + static_cast<long>(n));
        }
        auto answers = *hid.open_input(listing[1]);
        auto commands = *hid.open_feature(listing[1]);
        std::array<std::uint8_t, 64> request{0x00, static_cast<std::uint8_t>(CommandKind::ReadConfig), seq};
        EXPECT_TRUE(commands->write(request));
        for (int i = 0; i < 2; ++i) {  // the factory configuration's answer is two chunks
            const auto n = answers->read(buffer, 2000ms).value().value();
            seen.emplace_back(buffer.begin(), buffer.begin() + static_cast<long>(n));
        }
        return seen;
    };
    const auto recorded = converse(**recorder, unit, 0);
    ASSERT_TRUE((*recorder)->finish());

    const std::string text = read_text(dir.path() / "unit.rec");
    EXPECT_NE(text.find("# ReadConfig Header { kind: 3, seq: 0, total_len: 0, offset: 0, len: 0 }\nF: "),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("# telemetry: Prefill fill"), std::string::npos) << text;

    std::istringstream in(text);
    auto parsed = recording::parse(in);
    ASSERT_TRUE(parsed) << parsed.error().message() << "\n" << text;
    ASSERT_EQ(parsed->interfaces.size(), 2u);
    EXPECT_EQ(parsed->interfaces[1].path, unit[1].path);
    EXPECT_EQ(parsed->interfaces[1].serial, unit[1].serial);
    // Host receive times: report k of a 1000/s stream at k ms.
    EXPECT_EQ(parsed->events[2].time, 2ms);

    TestClock replay_clock;
    auto replay = make_replay_access(std::move(*parsed), ReplaySettings{}, replay_clock.source());
    const auto listing = *replay->enumerate();
    ASSERT_EQ(listing.size(), 2u);
    EXPECT_EQ(listing[0].usage, unit[0].usage);
    EXPECT_EQ(converse(*replay, listing, 9)[3][1], 9);  // the answer follows the host's seq
    auto replayed = converse(*replay, listing, 0);
    EXPECT_EQ(replayed, recorded);
}

#ifndef _WIN32
TEST(RecordingFile, AFullDiskFailsEveryWriteFromThenOnAndLeavesWholeLines) {
    TempDir dir;
    std::filesystem::create_directories(dir.path());
    const auto path = dir.path() / "unit.rec";
    const std::string line(1000, 'x');
    DeviceResult<void> result;
    {
        test::SmallDisk disk(200'500);
        auto file = RecordingFile::create(path);
        ASSERT_TRUE(file);
        for (int i = 0; i < 1000 && result; ++i) result = file->append(line + "\n");
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().text(), "cannot write " + path.string() + ": File too large");
        EXPECT_EQ(file->append("# more\n"), result);
        EXPECT_EQ(file->close(), result);
    }
    EXPECT_EQ(std::filesystem::file_size(path), 200 * 1001u) << "cut back to its last whole line";
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "no temporary file stays";
}

// Where `record -o` points may be a shared folder: a link planted at the
// name is replaced, never written through, and a FIFO is refused at once
// (an open of it would wait for a reader, deaf to Ctrl-C).
TEST(RecordingFile, APlantedLinkIsReplacedAndAFifoRefused) {
    TempDir dir;
    std::filesystem::create_directories(dir.path());
    const auto victim = test::make_victim(dir.path());
    test::plant_link(dir.path() / "link.rec", victim);
    test::plant_fifo(dir.path() / "fifo.rec");
    {
        auto file = RecordingFile::create(dir.path() / "link.rec");
        ASSERT_TRUE(file);
        ASSERT_TRUE(file->append("# recorded\n"));
        ASSERT_TRUE(file->close());
    }
    EXPECT_FALSE(std::filesystem::is_symlink(dir.path() / "link.rec"));
    EXPECT_EQ(test::file_text(dir.path() / "link.rec"), "# recorded\n");
    EXPECT_EQ(test::file_text(victim), test::victim_text);

    DeviceResult<RecordingFile> refused = std::unexpected(DeviceError::message(""));
    EXPECT_TRUE(test::returns_without_blocking([&] { refused = RecordingFile::create(dir.path() / "fifo.rec"); },
                                               {dir.path() / "fifo.rec"}));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(),
              "cannot write " + (dir.path() / "fifo.rec").string() + ": it is not a regular file");
}
#endif

}  // namespace
}  // namespace vorl::hid
