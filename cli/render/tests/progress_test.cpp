#include <cli/render/progress.hpp>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>

namespace vorl::cli {
namespace {

// A pipe standing in for standard error.
class Pipe {
public:
    Pipe() { EXPECT_EQ(::pipe2(fds_, O_NONBLOCK), 0); }
    ~Pipe() {
        ::close(fds_[0]);
        ::close(fds_[1]);
    }
    int writer() const { return fds_[1]; }
    std::string drain() const {
        std::string text;
        char buffer[256];
        for (ssize_t n; (n = ::read(fds_[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
        return text;
    }

private:
    int fds_[2]{-1, -1};
};

// What a terminal shows on the current line after `bytes`: "\r" returns to
// its start, other characters overwrite what is there.
std::string shown_line(const std::string& bytes) {
    std::string line;
    std::size_t column = 0;
    for (const char c : bytes) {
        if (c == '\r') {
            column = 0;
            continue;
        }
        if (column < line.size()) {
            line[column] = c;
        } else {
            line += c;
        }
        ++column;
    }
    return line.substr(0, line.find_last_not_of(' ') + 1);
}

TEST(WaitProgress, OnATerminalTheLineTurnsAndLeavesNothingBehind) {
    Pipe pipe;
    std::string bytes;
    {
        WaitProgress progress(pipe.writer(), true, "waiting for the device to restart");
        progress.show();
        EXPECT_EQ(shown_line(bytes += pipe.drain()), "| waiting for the device to restart (0.0 s)");
        progress.show();
        EXPECT_EQ(shown_line(bytes += pipe.drain()), "/ waiting for the device to restart (0.0 s)");
        progress.clear();
        EXPECT_EQ(shown_line(bytes += pipe.drain()), "");
        EXPECT_EQ(bytes.back(), '\r') << "the next log line starts at the left edge";
        progress.show();
    }
    // Dropped while drawn, it clears its line too.
    EXPECT_EQ(shown_line(bytes += pipe.drain()), "");
    EXPECT_EQ(bytes.find('\n'), std::string::npos);
    EXPECT_EQ(bytes.find('\x1b'), std::string::npos) << "no cursor control a dumb terminal would print";
}

TEST(WaitProgress, ElsewhereNothingIsWritten) {
    Pipe pipe;
    {
        WaitProgress progress(pipe.writer(), false, "waiting");
        progress.show();
        progress.pause(std::chrono::milliseconds(1));
        progress.clear();
    }
    EXPECT_EQ(pipe.drain(), "");
}

}  // namespace
}  // namespace vorl::cli
