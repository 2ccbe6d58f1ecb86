#include <cli/export/textfile.hpp>

#include <algorithm>
#include <fstream>
#include <sstream>

#ifndef _WIN32
#include <test_support/planted_files.hpp>
#include <test_support/small_disk.hpp>
#endif

#include <gtest/gtest.h>

namespace vorl::cli {
namespace {

namespace fs = std::filesystem;

std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class Textfile : public testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("vorl-textfile-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(dir)) out.push_back(entry.path().filename().string());
        std::ranges::sort(out);
        return out;
    }
    fs::path dir;
};

TEST_F(Textfile, ReplacesTheWholeFileAndLeavesNothingElse) {
    ASSERT_TRUE(write_textfile(dir, "first version, rather long\n"));
    ASSERT_TRUE(write_textfile(dir, "second\n"));
    EXPECT_EQ(contents(dir / "vorl-cli.prom"), "second\n");
    EXPECT_EQ(names(), std::vector<std::string>{"vorl-cli.prom"});
}

TEST_F(Textfile, ADirectoryThatIsNoneFails) {
    std::ofstream(dir / "plain-file") << "x";
    EXPECT_FALSE(write_textfile(dir / "plain-file", "text\n"));
    EXPECT_FALSE(write_textfile(dir / "missing", "text\n"));
}

#ifndef _WIN32
TEST_F(Textfile, AFailedWriteKeepsThePreviousFile) {
    ASSERT_TRUE(write_textfile(dir, "complete\n"));
    DeviceResult<void> failed;
    {
        test::SmallDisk disk(4);
        failed = write_textfile(dir, "never seen\n");
    }
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(), "cannot write " + (dir / "vorl-cli.prom").string() + ": File too large");
    EXPECT_EQ(contents(dir / "vorl-cli.prom"), "complete\n");
    EXPECT_EQ(names(), std::vector<std::string>{"vorl-cli.prom"}) << "the temporary file is removed";
}

// The collector's folder is shared (group-writable, say): whatever another
// user plants at the file's name or at the temporary name it once had is
// never written through, and nothing there makes the exporter wait.
TEST_F(Textfile, WhatIsPlantedInASharedFolderIsNeverWrittenThroughNorWaitedOn) {
    const auto victim = test::make_victim(dir);
    const auto target = dir / "vorl-cli.prom";
    const auto old_temporary = dir / "vorl-cli.prom.tmp";
    test::plant_link(target, victim);
    test::plant_fifo(old_temporary);
    DeviceResult<void> written;
    EXPECT_TRUE(test::returns_without_blocking([&] { written = write_textfile(dir, "vorl_up 1\n"); }, {old_temporary}));
    EXPECT_TRUE(written);
    EXPECT_EQ(contents(target), "vorl_up 1\n");

    fs::remove(target);
    fs::remove(old_temporary);
    test::plant_link(old_temporary, victim);
    test::plant_fifo(target);
    EXPECT_TRUE(test::returns_without_blocking([&] { written = write_textfile(dir, "vorl_up 1\n"); }, {target}));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().text(), "cannot write " + target.string() + ": it is not a regular file");
    EXPECT_EQ(contents(victim), test::victim_text);
    EXPECT_EQ(names(), (std::vector<std::string>{"victim", "vorl-cli.prom", "vorl-cli.prom.tmp"}));
}
#endif

}  // namespace
}  // namespace vorl::cli
