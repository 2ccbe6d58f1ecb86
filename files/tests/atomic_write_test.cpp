/*
 * Checks on real files that a target keeps its old content until a commit, that no temporary file
 * is left behind, and that links, FIFOs and folders found at a name are replaced or refused
 * without touching what they lead to. The fixture gives a test its own folder, and names() lists
 * all of it, so a leftover shows up. Most tests go through write_atomically or ReplacingFile; one
 * calls platform::create_new directly, where a planted name can be chosen. Tests that need planted
 * files, a umask or a small disk are built only outside Windows.
 */
#include <files/atomic_write.hpp>
#include <files/folder.hpp>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>

#include <test_support/planted_files.hpp>
#include <test_support/small_disk.hpp>
#endif

#include <gtest/gtest.h>

#include "../src/platform.hpp"

namespace vorl::files {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps line ends as they are on disk. A file that cannot be opened reads as an empty
// string, so a match with non-empty text also shows that the file exists.
std::string text_of(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class Folder : public testing::Test {
protected:
    void SetUp() override {
        // Named after the running test, so that tests with different names do not disturb each
        // other.
        dir = fs::temp_directory_path() /
              ("vorl-files-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(dir)) out.push_back(entry.path().filename().string());
        // The order of a directory listing is unspecified; sorting makes it comparable.
        std::ranges::sort(out);
        return out;
    }
    fs::path dir;
};

TEST_F(Folder, AFileIsReplacedWholeAndNothingElseStays) {
    const auto file = dir / "report.json";
    ASSERT_TRUE(write_atomically(file, "first version, rather long\n"));
    // Shorter than the first text, so writing over the old bytes in place would leave a tail
    // behind.
    ASSERT_TRUE(write_atomically(file, "second\n"));
    EXPECT_EQ(text_of(file), "second\n");
    EXPECT_EQ(names(), std::vector<std::string>{"report.json"});
}

TEST_F(Folder, AFileBeingWrittenLeavesTheTargetAsItWasUntilCommitted) {
    const auto file = dir / "unit.rec";
    ASSERT_TRUE(write_atomically(file, "old\n"));
    {
        auto out = ReplacingFile::create(file);
        ASSERT_TRUE(out);
        ASSERT_TRUE(out->write("line 1\nline 2\npart"));
        EXPECT_EQ(text_of(file), "old\n");
        EXPECT_EQ(names().size(), 2u) << "the temporary file beside it";
    }
    EXPECT_EQ(text_of(file), "old\n") << "dropped uncommitted";
    EXPECT_EQ(names(), std::vector<std::string>{"unit.rec"}) << "the temporary file is removed";

    auto out = ReplacingFile::create(file);
    ASSERT_TRUE(out);
    ASSERT_TRUE(out->write("line 1\nline 2\npart"));
    // Each full line is 7 bytes, so cutting at 14 drops just "part", and 7 more bytes give 21. A
    // write position left at 18 would show as a gap in the text.
    ASSERT_TRUE(out->cut_to(14));
    ASSERT_TRUE(out->write("line 3\n"));
    EXPECT_EQ(out->size(), 21u);
    ASSERT_TRUE(out->commit());
    EXPECT_EQ(text_of(file), "line 1\nline 2\nline 3\n");
    EXPECT_EQ(names(), std::vector<std::string>{"unit.rec"});
}

TEST_F(Folder, WritersAtTheSameMomentNeverShareATemporaryFile) {
    const auto file = dir / "uuid";
    std::vector<ReplacingFile> open;
    for (int i = 0; i < 8; ++i) {
        auto out = ReplacingFile::create(file);
        ASSERT_TRUE(out);
        ASSERT_TRUE(out->write(std::to_string(i)));
        // Moved here, and again when the vector grows. A moved-from object that kept its handle
        // would remove a file still in use.
        open.push_back(std::move(*out));
    }
    // All eight are temporary files: the target does not exist before the first commit.
    EXPECT_EQ(names().size(), 8u);
    for (auto& out : open) ASSERT_TRUE(out.commit());
    // The commits run in order, each replacing the one before, so the last text stays.
    EXPECT_EQ(text_of(file), "7");
    EXPECT_EQ(names(), std::vector<std::string>{"uuid"});
}

TEST_F(Folder, WhatIsNoFileToReplaceIsRefusedAndLeftAsItWas) {
    fs::create_directory(dir / "folder");
    const auto refused = write_atomically(dir / "folder", "text");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), (WriteFailure{WriteFailureKind::not_a_regular_file, dir / "folder", {}}));
    EXPECT_EQ(describe(refused.error()), "cannot write " + (dir / "folder").string() + ": it is not a regular file");
    EXPECT_TRUE(fs::is_directory(dir / "folder"));

    // A missing parent looks like a missing target, so check_replaceable passes and it is
    // create_new that fails.
    const auto missing = write_atomically(dir / "missing" / "file", "text");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, WriteFailureKind::cannot_create);
    // Only the start is compared, as the wording of the cause is the system's.
    EXPECT_TRUE(describe(missing.error()).starts_with("cannot write " + (dir / "missing" / "file").string() + ": "));
    EXPECT_EQ(names(), std::vector<std::string>{"folder"});
}

#ifdef _WIN32
TEST_F(Folder, ADeviceNameIsNoFileToReplace) {
    const auto refused = write_atomically(dir / "NUL", "text");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, WriteFailureKind::not_a_regular_file);
}
#else
TEST_F(Folder, APlantedLinkIsReplacedAndAFifoRefusedWithoutWaiting) {
    const auto victim = test::make_victim(dir);
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> plant;
        bool written;  // the file is written in the planted thing's place, else refused
    };
    // A link is replaced wherever it leads, even to a FIFO or a folder; only the FIFO at the name
    // itself is refused.
    const std::vector<Case> cases{
        {"link to a private file", [&](const fs::path& at) { test::plant_link(at, victim); }, true},
        {"link to a missing file", [&](const fs::path& at) { test::plant_link(at, dir / "created-through-link"); },
         true},
        {"link to a FIFO",
         [&](const fs::path& at) {
             test::plant_fifo(dir / "far-fifo");
             test::plant_link(at, dir / "far-fifo");
         },
         true},
        {"FIFO", [](const fs::path& at) { test::plant_fifo(at); }, false},
        {"link to a folder", [&](const fs::path& at) { test::plant_link(at, dir); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto target = dir / "vorl-cli.prom";
        c.plant(target);
        // Starts out as success, so the file is checked below as well as the result.
        std::expected<void, WriteFailure> result;
        EXPECT_TRUE(test::returns_without_blocking([&] { result = write_atomically(target, "metrics\n"); }, {target}));
        EXPECT_EQ(result.has_value(), c.written);
        if (c.written) {
            EXPECT_FALSE(fs::is_symlink(target));
            EXPECT_EQ(text_of(target), "metrics\n");
        } else {
            EXPECT_EQ(result.error().kind, WriteFailureKind::not_a_regular_file);
        }
        // Every case plants at the same name, so it is cleared for the next one. Removing a
        // far-fifo that is not there is no error.
        fs::remove(target);
        fs::remove(dir / "far-fifo");
    }
    EXPECT_EQ(text_of(victim), test::victim_text);
    EXPECT_FALSE(fs::exists(dir / "created-through-link"));
    EXPECT_EQ(names(), std::vector<std::string>{"victim"});
}

// What makes the temporary file safe even where its name was guessed: it is
// created only where nothing is, never through a link, never waiting.
TEST_F(Folder, ATemporaryFileIsNeverMadeWhereSomethingWasPlanted) {
    const auto victim = test::make_victim(dir);
    test::plant_link(dir / "link", victim);
    test::plant_link(dir / "dangling", dir / "made-through-link");
    test::plant_fifo(dir / "fifo");
    // A link to a file, a link to nothing, a FIFO and a regular file: each must count as something
    // being there.
    for (const auto* name : {"link", "dangling", "fifo", "victim"}) {
        std::expected<std::intptr_t, std::error_code> made;
        EXPECT_TRUE(test::returns_without_blocking([&] { made = platform::create_new(dir / name); }, {dir / name}));
        ASSERT_FALSE(made) << name;
        // ReplacingFile::create draws another name only on this error; a different one would end
        // its tries.
        EXPECT_EQ(made.error(), std::errc::file_exists) << name;
    }
    EXPECT_EQ(text_of(victim), test::victim_text);
    EXPECT_FALSE(fs::exists(dir / "made-through-link"));
}

TEST_F(Folder, AFailedWriteKeepsThePreviousFileAndTellsWhatReachedTheDisk) {
    const auto file = dir / "report.html";
    ASSERT_TRUE(write_atomically(file, "complete\n"));
    {
        test::SmallDisk disk(1000);
        const auto failed = write_atomically(file, std::string(5000, 'x'));
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error(), (WriteFailure{WriteFailureKind::cannot_write, file,
                                                std::make_error_code(std::errc::file_too_large)}));
        // write_atomically returns only the failure, so the same write is made by hand here to see
        // how many bytes were counted.
        auto out = ReplacingFile::create(file);
        ASSERT_TRUE(out);
        EXPECT_FALSE(out->write(std::string(5000, 'y')));
        EXPECT_EQ(out->size(), 1000u);
    }
    EXPECT_EQ(text_of(file), "complete\n");
    EXPECT_EQ(names(), std::vector<std::string>{"report.html"}) << "the temporary files are removed";
}

TEST_F(Folder, NewFilesGetThePermissionsTheUmaskLeaves) {
    // The umask belongs to the whole process, so the old value is kept to be put back.
    const mode_t before = ::umask(027);
    ASSERT_TRUE(write_atomically(dir / "slot0", "x"));
    ::umask(before);
    struct stat info {};
    ASSERT_EQ(::stat((dir / "slot0").c_str(), &info), 0);
    // 0666 without the bits of 027: the owner keeps 6, the group loses 2 and has 4, others have 0.
    EXPECT_EQ(info.st_mode & 0777, 0640u);
}

TEST_F(Folder, AnOwnFolderIsNeverALink) {
    const auto elsewhere = dir / "elsewhere";
    fs::create_directory(elsewhere);
    test::plant_link(dir / "unit2", elsewhere);
    test::plant_fifo(dir / "unit3");
    std::ofstream(dir / "unit4") << "x";
    EXPECT_EQ(use_own_folder(dir / "unit2"),
              std::unexpected(FolderFailure{FolderFailureKind::link, dir / "unit2", {}}));
    // A FIFO and a regular file get the same answer, and neither is replaced by a folder.
    EXPECT_EQ(use_own_folder(dir / "unit3").error().kind, FolderFailureKind::not_folder);
    EXPECT_EQ(use_own_folder(dir / "unit4").error().kind, FolderFailureKind::not_folder);
    EXPECT_TRUE(use_own_folder(dir / "unit5"));
    EXPECT_TRUE(use_own_folder(dir / "unit5")) << "made once, then used";
    EXPECT_TRUE(fs::is_directory(dir / "unit5"));
    // Only the last level is ever created, so a missing parent is a failure.
    EXPECT_EQ(use_own_folder(dir / "none" / "unit6").error().kind, FolderFailureKind::cannot_make);
    EXPECT_TRUE(fs::is_empty(elsewhere));
}
#endif

}  // namespace
}  // namespace vorl::files
