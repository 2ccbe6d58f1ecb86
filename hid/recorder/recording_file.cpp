#include <hid/recording_file.hpp>

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

namespace vorl::hid {
namespace {

// Large enough that writing costs little per report, small enough that an
// interrupted run loses little.
constexpr std::size_t block_size = 64 * 1024;

}  // namespace

DeviceResult<RecordingFile> RecordingFile::create(const std::filesystem::path& path) {
    std::FILE* file = std::fopen(path.string().c_str(), "wb");
    if (file == nullptr) {
        return std::unexpected(
            DeviceError::message(fmt::format("cannot create {}: {}", path.string(), std::strerror(errno))));
    }
    // The file's own buffer would hide how much of a block reached the disk.
    std::setvbuf(file, nullptr, _IONBF, 0);
    return RecordingFile(path, std::unique_ptr<std::FILE, Closer>(file));
}

RecordingFile::~RecordingFile() { (void)close(); }

DeviceResult<void> RecordingFile::append(std::string_view lines) {
    if (failure_) return std::unexpected(*failure_);
    pending_ += lines;
    if (pending_.size() >= block_size) return flush();
    return {};
}

DeviceResult<void> RecordingFile::flush() {
    if (failure_) return std::unexpected(*failure_);
    if (!file_ || pending_.empty()) return {};
    errno = 0;
    const std::size_t written = std::fwrite(pending_.data(), 1, pending_.size(), file_.get());
    if (written == pending_.size()) {
        complete_size_ += written;
        pending_.clear();
        return {};
    }
    const int error = errno != 0 ? errno : EIO;
    // Keep the whole lines of what did reach the file.
    const auto last_line_end = std::string_view(pending_.data(), written).rfind('\n');
    if (last_line_end != std::string_view::npos) complete_size_ += last_line_end + 1;
    return failed(error);
}

DeviceResult<void> RecordingFile::failed(int error) {
    file_.reset();
    std::error_code ignored;
    std::filesystem::resize_file(path_, complete_size_, ignored);
    failure_ = DeviceError::message(fmt::format("cannot write {}: {}", path_.string(), std::strerror(error)));
    return std::unexpected(*failure_);
}

DeviceResult<void> RecordingFile::close() {
    if (failure_) return std::unexpected(*failure_);
    if (!file_) return {};
    if (auto flushed = flush(); !flushed) return flushed;
    std::FILE* file = file_.release();
    if (std::fclose(file) != 0) return failed(errno);
    return {};
}

}  // namespace vorl::hid
