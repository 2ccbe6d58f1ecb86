// The file a recording is written to. Lines are gathered and written out in
// blocks to a new temporary file, which takes the file's place when the
// recording is closed; when a write fails (a full disk) it is cut back to its
// last complete line and put in place at once, so that what is there is a
// valid recording up to that line, and every later append fails with the
// same error.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <files/atomic_write.hpp>
#include <hid/device_error.hpp>

namespace vorl::hid {

class RecordingFile {
public:
    // Starts a new file that takes `path`'s place when closed (files::
    // ReplacingFile): a link there is replaced, never written through; a
    // FIFO, device or folder there is refused. "cannot write {path}: {reason}".
    static DeviceResult<RecordingFile> create(const std::filesystem::path& path);

    // `lines` are whole lines. "cannot write {path}: {reason}" once writing failed.
    DeviceResult<void> append(std::string_view lines);
    DeviceResult<void> flush();
    // Flushes, closes and puts the file in place; the first failure, if any.
    DeviceResult<void> close();

    RecordingFile(RecordingFile&&) noexcept = default;
    RecordingFile& operator=(RecordingFile&&) noexcept = default;
    ~RecordingFile();

private:
    explicit RecordingFile(files::ReplacingFile file) : file_(std::move(file)) {}
    DeviceResult<void> failed(const files::WriteFailure& failure, std::uint64_t complete_size);

    std::optional<files::ReplacingFile> file_;
    std::string pending_;
    std::optional<DeviceError> failure_;
};

}  // namespace vorl::hid
