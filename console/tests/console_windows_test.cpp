#include <console/console.hpp>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace vorl::console {
namespace {

// Started without a standard output (`vorl-cli show >&-` from a POSIX shell,
// or a detached process), the tool writes to the null device instead, so
// that its output is lost quietly instead of failing every write.
TEST(StandardStreams, MissingOneIsTakenByTheNullDevice) {
    const int saved = ::_dup(1);
    ASSERT_GE(saved, 0);
    ::_close(1);
    occupy_closed_standard_streams();
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(1));
    const bool is_null_device = handle != INVALID_HANDLE_VALUE && ::GetFileType(handle) == FILE_TYPE_CHAR;
    const bool takes_output = write_all(1, "lost\n").has_value();
    ::_dup2(saved, 1);
    ::_close(saved);
    EXPECT_TRUE(is_null_device);
    EXPECT_TRUE(takes_output);
}

TEST(StandardStreams, OpenOnesAreLeftAlone) {
    const auto before = ::_get_osfhandle(2);
    occupy_closed_standard_streams();
    EXPECT_EQ(::_get_osfhandle(2), before);
}

}  // namespace
}  // namespace vorl::console
