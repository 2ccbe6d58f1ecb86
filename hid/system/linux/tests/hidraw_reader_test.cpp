// The reader on a socket pair standing in for a hidraw node: one report per
// message, and a hang-up when the other end closes, as when the device goes.
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <utility>

#include <gtest/gtest.h>

#include "hidraw_reader.hpp"

namespace vorl::hid {
namespace {

using std::chrono::milliseconds;

class HidrawReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::array<int, 2> ends{};
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends.data()), 0);
        reader_ = make_hidraw_reader(ends[0], "/nonexistent/hidraw-test");
        device_ = ends[1];
    }
    void TearDown() override { close_device(); }

    void send(std::uint8_t first, std::size_t size) {
        std::array<std::uint8_t, 64> report{};
        report[0] = first;
        ASSERT_EQ(::write(device_, report.data(), size), static_cast<ssize_t>(size));
    }
    void close_device() {
        if (device_ >= 0) ::close(std::exchange(device_, -1));
    }

    std::unique_ptr<InputReader> reader_;
    int device_ = -1;
};

// A device that answers and drops off the bus at once: the answers it sent
// are still read, in order, before the reader says it has gone.
TEST_F(HidrawReaderTest, ReadsWhatWasQueuedBeforeTheHangUp) {
    send(0x81, 64);
    send(0x82, 21);
    close_device();
    std::array<std::uint8_t, 64> buffer{};
    for (const auto& [first, size] : {std::pair<std::uint8_t, std::size_t>{0x81, 64}, {0x82, 21}}) {
        const auto got = reader_->read(buffer, milliseconds(100));
        ASSERT_TRUE(got.has_value()) << "report 0x" << std::hex << int(first) << " lost to the hang-up";
        EXPECT_EQ(got->value_or(0), size);
        EXPECT_EQ(buffer[0], first);
    }
    const auto after = reader_->read(buffer, milliseconds(100));
    ASSERT_FALSE(after.has_value());
    EXPECT_EQ(after.error(), DeviceError::disconnected());
}

TEST_F(HidrawReaderTest, NothingWithinTheTimeoutIsNoReport) {
    std::array<std::uint8_t, 64> buffer{};
    const auto got = reader_->read(buffer, milliseconds(10));
    ASSERT_TRUE(got.has_value());
    EXPECT_FALSE(got->has_value());
}

}  // namespace
}  // namespace vorl::hid
