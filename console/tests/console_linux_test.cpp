#include <console/console.hpp>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vorl::console {
namespace {

bool is_dev_null(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == makedev(1, 3);
}

// Started with standard output and error closed (`vorl-cli monitor >&- 2>&-`),
// the tool must not let a device node it opens take their numbers.
TEST(StandardStreams, ClosedOnesAreTakenByDevNull) {
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        ::close(STDOUT_FILENO);
        ::close(STDERR_FILENO);
        occupy_closed_standard_streams();
        const int next = ::open("/dev/zero", O_RDONLY);
        const bool ok = is_dev_null(STDOUT_FILENO) && is_dev_null(STDERR_FILENO) && next > STDERR_FILENO;
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(StandardStreams, OpenOnesAreLeftAlone) {
    struct stat before {};
    ASSERT_EQ(::fstat(STDOUT_FILENO, &before), 0);
    occupy_closed_standard_streams();
    struct stat after {};
    ASSERT_EQ(::fstat(STDOUT_FILENO, &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(before.st_dev, after.st_dev);
}

}  // namespace
}  // namespace vorl::console
