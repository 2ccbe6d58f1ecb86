#include <hid/recording_file.hpp>

namespace vorl::hid {
namespace {

// Large enough that writing costs little per report, small enough that an
// interrupted run loses little.
constexpr std::size_t block_size = 64 * 1024;

DeviceError error_of(const files::WriteFailure& failure) { return DeviceError::message(files::describe(failure)); }

}  // namespace

DeviceResult<RecordingFile> RecordingFile::create(const std::filesystem::path& path) {
    auto file = files::ReplacingFile::create(path);
    if (!file) return std::unexpected(error_of(file.error()));
    return RecordingFile(std::move(*file));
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
    const std::uint64_t before = file_->size();
    auto written = file_->write(pending_);
    if (written) {
        pending_.clear();
        return {};
    }
    // Keep the whole lines of what did reach the file.
    const std::string_view reached(pending_.data(), static_cast<std::size_t>(file_->size() - before));
    const auto last_line_end = reached.rfind('\n');
    return failed(written.error(), before + (last_line_end == std::string_view::npos ? 0 : last_line_end + 1));
}

// The file, cut back to `complete_size` bytes, still takes the target's
// place: a valid recording up to its last line.
DeviceResult<void> RecordingFile::failed(const files::WriteFailure& failure, std::uint64_t complete_size) {
    (void)file_->cut_to(complete_size);
    (void)file_->commit();
    file_.reset();
    pending_.clear();
    failure_ = error_of(failure);
    return std::unexpected(*failure_);
}

DeviceResult<void> RecordingFile::close() {
    if (failure_) return std::unexpected(*failure_);
    if (!file_) return {};
    if (auto flushed = flush(); !flushed) return flushed;
    auto committed = file_->commit();
    file_.reset();
    if (!committed) {
        failure_ = error_of(committed.error());
        return std::unexpected(*failure_);
    }
    return {};
}

}  // namespace vorl::hid
