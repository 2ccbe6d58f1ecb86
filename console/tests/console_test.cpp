// What the tool relies on from its standard streams, the same on every
// platform: bytes leave unchanged, a reader that went away is told apart
// from every other failure, and only a real console counts as a terminal.
#include <console/console.hpp>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#endif

namespace vorl::console {
namespace {

#ifdef _WIN32
int make_pipe(int ends[2]) { return ::_pipe(ends, 1 << 16, _O_BINARY); }
constexpr const char* null_device = "NUL";
#else
int make_pipe(int ends[2]) { return ::pipe(ends); }
constexpr const char* null_device = "/dev/null";
#endif

struct Pipe {
    int ends[2] = {-1, -1};
    Pipe() { EXPECT_EQ(make_pipe(ends), 0); }
    ~Pipe() {
        for (const int fd : ends) {
            if (fd >= 0) ::close(fd);
        }
    }
    void close_end(int which) {
        ::close(ends[which]);
        ends[which] = -1;
    }
    std::string read_all() {
        std::string text;
        char buffer[256];
        for (int n; (n = static_cast<int>(::read(ends[0], buffer, sizeof buffer))) > 0;) text.append(buffer, n);
        return text;
    }
};

TEST(WriteAll, BytesArriveUnchanged) {
    // Line ends stay "\n" (no "\r\n" on Windows), and nothing stops at a NUL
    // or a byte that is not text.
    constexpr char raw[] = "snapshot\nrecord\r\n\0\xff\x1a end";
    const std::string bytes(raw, sizeof raw - 1);
    Pipe pipe;
    ASSERT_TRUE(write_all(pipe.ends[1], bytes));
    pipe.close_end(1);
    EXPECT_EQ(pipe.read_all(), bytes);
}

TEST(WriteAll, ReaderGoneIsBrokenPipeEverywhere) {
    prepare_standard_streams();  // as main does: no SIGPIPE
    Pipe pipe;
    pipe.close_end(0);
    const auto written = write_all(pipe.ends[1], "record\n");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), std::errc::broken_pipe) << written.error().message();
}

TEST(WriteAll, DescriptorNotOpenForWritingIsBadDescriptor) {
    // The same error, and so the same final error line, as on Linux.
    const int read_only = ::open(null_device, O_RDONLY);
    ASSERT_GE(read_only, 0);
    const auto written = write_all(read_only, "record\n");
    ::close(read_only);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), std::errc::bad_file_descriptor) << written.error().message();
}

TEST(Terminal, PipesAndTheNullDeviceAreNone) {
    Pipe pipe;
    const int null = ::open(null_device, O_RDWR);
    ASSERT_GE(null, 0);
    for (const int fd : {pipe.ends[0], pipe.ends[1], null}) {
        EXPECT_FALSE(is_terminal(fd)) << fd;
        EXPECT_FALSE(enable_colour(fd)) << fd;
    }
    ::close(null);
}

}  // namespace
}  // namespace vorl::console
