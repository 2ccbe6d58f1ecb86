// Two processes wanting one unit: the second waits for the first, a holder
// that dies frees the lock, a waiter that gives up names the holder. Linux:
// the other process is a fork.
#include <units/unit_lock.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vorl::units {
namespace {

using std::chrono::milliseconds;

class UnitLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        char folder[] = "/tmp/vorl-lock-test-XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        folder_ = folder;
        ::setenv("VORL_LOCK_DIR", folder, 1);
    }
    void TearDown() override {
        ::unsetenv("VORL_LOCK_DIR");
        std::filesystem::remove_all(folder_);
    }

    // A child process that takes the lock, tells it has it through a pipe,
    // and holds it for `hold` (or until it is killed).
    pid_t holder(std::string_view key, milliseconds hold) {
        int ready[2];
        EXPECT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(ready[0]);
            auto lock = lock_unit(key, milliseconds(0), "holder-job");
            const char held = lock ? 'y' : 'n';
            (void)::write(ready[1], &held, 1);
            ::usleep(static_cast<useconds_t>(hold.count() * 1000));
            ::_exit(0);
        }
        ::close(ready[1]);
        char held = 'n';
        EXPECT_EQ(::read(ready[0], &held, 1), 1);
        ::close(ready[0]);
        EXPECT_EQ(held, 'y');
        return child;
    }

    std::filesystem::path folder_;
};

TEST_F(UnitLockTest, AWaiterThatGivesUpNamesTheHolderAndAKilledHolderFreesIt) {
    const pid_t child = holder("1-2.3", milliseconds(60000));
    const auto busy = lock_unit("1-2.3", milliseconds(100), "second-job");
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().kind, FailureKind::Locked);
    EXPECT_EQ(busy.error().unit.location, "1-2.3");
    ASSERT_TRUE(busy.error().holder);
    EXPECT_EQ(busy.error().holder->program, "holder-job");
    EXPECT_EQ(busy.error().holder->pid, child);
    EXPECT_EQ(busy.error().holder->since.size(), std::string("2027-01-04T01:00:00Z").size());
    EXPECT_GE(busy.error().waited, milliseconds(100));
    EXPECT_EQ(lock_holder("1-2.3"), busy.error().holder);
    // Another unit's lock is another file.
    EXPECT_TRUE(lock_unit("1-2.4", milliseconds(0), "second-job"));

    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(lock_holder("1-2.3"), std::nullopt);
    auto free = lock_unit("1-2.3", milliseconds(0), "second-job");
    ASSERT_TRUE(free);
    EXPECT_EQ(lock_holder("1-2.3")->pid, ::getpid());
    free->release();
    EXPECT_EQ(lock_holder("1-2.3"), std::nullopt);
}

TEST_F(UnitLockTest, TheNextTakerWaitsForTheHolderToLetGo) {
    const pid_t child = holder("SERIAL-1", milliseconds(300));
    const auto lock = lock_unit("SERIAL-1", milliseconds(10000), "second-job");
    ::waitpid(child, nullptr, 0);
    ASSERT_TRUE(lock);
    EXPECT_GT(lock->waited(), milliseconds(0));
}

TEST_F(UnitLockTest, NoKeyNamesAFileOutsideTheFolderAndNoLinkIsFollowed) {
    ASSERT_TRUE(lock_unit("../../etc/x", milliseconds(0), "job"));
    for (const auto& entry : std::filesystem::directory_iterator(folder_))
        EXPECT_EQ(entry.path().filename().string().find('/'), std::string::npos);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_), {}), 1);

    // A link planted where a unit's lock file goes is refused, its target untouched.
    const auto target = folder_ / "target";
    { std::ofstream(target) << "precious"; }
    std::filesystem::create_symlink(target, folder_ / "unit-planted.lock");
    const auto through_link = lock_unit("planted", milliseconds(0), "job");
    ASSERT_FALSE(through_link);
    EXPECT_EQ(through_link.error().kind, FailureKind::Io);
    std::filesystem::create_hard_link(target, folder_ / "unit-hard.lock");
    EXPECT_FALSE(lock_unit("hard", milliseconds(0), "job"));
    std::ifstream in(target);
    std::string kept;
    in >> kept;
    EXPECT_EQ(kept, "precious");
}

}  // namespace
}  // namespace vorl::units
