// Where command results go: a buffered byte stream over standard output (or
// memory, in tests). Pieces collect in the buffer and leave in one write on
// flush, so each snapshot costs one system call. A stream whose reader has
// gone (EPIPE) is closed for good; the telemetry loop ends when it sees that.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <system_error>

namespace vorl {

class Output {
public:
    virtual ~Output() = default;
    // Appends to the buffer; fails only when an earlier failure closed the stream.
    std::expected<void, std::error_code> write(std::string_view bytes);
    // Hands the buffer to the destination.
    std::expected<void, std::error_code> flush();
    // The reader has gone away: nothing written from now on reaches anyone.
    bool closed() const { return closed_; }

protected:
    virtual std::expected<void, std::error_code> deliver(std::string_view bytes) = 0;

private:
    static constexpr std::size_t capacity = 8192;
    std::string buffer_;
    bool closed_ = false;
};

// A file descriptor, normally 1. Writes go out whole (EINTR and short writes
// are retried).
class FdOutput final : public Output {
public:
    explicit FdOutput(int fd) : fd_(fd) {}
    ~FdOutput() override;

protected:
    std::expected<void, std::error_code> deliver(std::string_view bytes) override;

private:
    int fd_;
};

// Memory, for tests: collects what was delivered and counts the deliveries;
// can be told to fail every delivery with a given error.
class StringOutput final : public Output {
public:
    std::string text;
    std::size_t deliveries = 0;
    std::error_code fail_with;

protected:
    std::expected<void, std::error_code> deliver(std::string_view bytes) override;
};

// "Broken pipe (os error 32)": the description the failure lines carry.
std::string describe(std::error_code error);

}  // namespace vorl
