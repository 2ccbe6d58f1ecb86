#include <cli/render/output.hpp>

#include <fmt/format.h>
#include <console/console.hpp>

namespace vorl::cli {

std::expected<void, std::error_code> Output::write(std::string_view bytes) {
    if (failure_) return std::unexpected(*failure_);
    if (closed_) return std::unexpected(std::make_error_code(std::errc::broken_pipe));
    if (buffer_.size() + bytes.size() > capacity) {
        if (auto flushed = flush(); !flushed) return flushed;
    }
    buffer_.append(bytes);
    return {};
}

std::expected<void, std::error_code> Output::flush() {
    if (buffer_.empty()) return {};
    auto delivered = deliver(buffer_);
    buffer_.clear();
    if (!delivered) {
        if (delivered.error() == std::errc::broken_pipe) {
            closed_ = true;
        } else if (!failure_) {
            failure_ = delivered.error();
        }
    }
    return delivered;
}

FdOutput::FdOutput(int fd) : fd_(fd), terminal_(console::is_terminal(fd)) {}

FdOutput::~FdOutput() { (void)flush(); }

std::expected<void, std::error_code> FdOutput::deliver(std::string_view bytes) {
    return console::write_all(fd_, bytes);
}

std::string describe(std::error_code error) { return fmt::format("{} (os error {})", error.message(), error.value()); }

}  // namespace vorl::cli
