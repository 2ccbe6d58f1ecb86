#include <cli/export/textfile.hpp>

#include <algorithm>
#include <fstream>
#include <sstream>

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

TEST_F(Textfile, AFailedWriteKeepsThePreviousFile) {
    ASSERT_TRUE(write_textfile(dir, "complete\n"));
    // A full disk, where the system has a device for it: the temporary file
    // opens but its bytes never land. Elsewhere the file's place is taken.
    std::error_code no_full_device;
    fs::create_symlink("/dev/full", dir / "vorl-cli.prom.tmp", no_full_device);
    if (no_full_device || !fs::exists("/dev/full")) fs::create_directory(dir / "vorl-cli.prom.tmp");
    const auto failed = write_textfile(dir, "never seen\n");
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().text().starts_with("cannot write " + (dir / "vorl-cli.prom").string() + ": "))
        << failed.error().text();
    EXPECT_EQ(contents(dir / "vorl-cli.prom"), "complete\n");
    EXPECT_EQ(names(), std::vector<std::string>{"vorl-cli.prom"}) << "the temporary file is removed";
}

TEST_F(Textfile, ADirectoryThatIsNoneFails) {
    std::ofstream(dir / "plain-file") << "x";
    EXPECT_FALSE(write_textfile(dir / "plain-file", "text\n"));
    EXPECT_FALSE(write_textfile(dir / "missing", "text\n"));
}

}  // namespace
}  // namespace vorl::cli
