// Where command results go: a buffered byte stream over standard output (or
// memory, in tests: <test_support/string_output.hpp>). Pieces collect in the
// buffer and leave in one write on flush, so each snapshot costs one system
// call. A stream whose reader has
// gone (EPIPE) is closed for good, quietly: nobody is left to tell. Any other
// failed delivery (a full disk, an I/O error, a descriptor not open for
// writing) closes it too, and is kept so that the command can end with it
// instead of reporting success over lost output.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace vorl::cli {

class Output {
public:
    virtual ~Output() = default;
    // Appends to the buffer; fails only when an earlier failure closed the stream.
    std::expected<void, std::error_code> write(std::string_view bytes);
    // Hands the buffer to the destination.
    std::expected<void, std::error_code> flush();
    // Nothing written from now on reaches anyone: the reader has gone away
    // or a delivery failed.
    bool closed() const { return closed_ || failure_.has_value(); }
    // The first failed delivery other than a reader that went away.
    std::optional<std::error_code> failure() const { return failure_; }
    // Whether the destination is a terminal, where text from the device is
    // shown with its control characters made visible.
    virtual bool terminal() const { return false; }

protected:
    virtual std::expected<void, std::error_code> deliver(std::string_view bytes) = 0;

private:
    static constexpr std::size_t capacity = 8192;
    std::string buffer_;
    bool closed_ = false;
    std::optional<std::error_code> failure_;
};

// A file descriptor, normally 1. Writes go out whole (EINTR and short writes
// are retried).
class FdOutput final : public Output {
public:
    explicit FdOutput(int fd);
    ~FdOutput() override;
    bool terminal() const override { return terminal_; }

protected:
    std::expected<void, std::error_code> deliver(std::string_view bytes) override;

private:
    int fd_;
    bool terminal_;
};

// "Broken pipe (os error 32)": the description the failure lines carry.
std::string describe(std::error_code error);

}  // namespace vorl::cli
