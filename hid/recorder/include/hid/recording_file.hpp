// The file a recording is written to. Lines are gathered and written out in
// blocks; when a write fails (a full disk) the file is cut back to its last
// complete line, so that what is there is a valid recording up to that line,
// and every later append fails with the same error.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <hid/device_error.hpp>

namespace vorl::hid {

class RecordingFile {
public:
    // Creates or empties the file. "cannot create {path}: {reason}".
    static DeviceResult<RecordingFile> create(const std::filesystem::path& path);

    // `lines` are whole lines. "cannot write {path}: {reason}" once writing failed.
    DeviceResult<void> append(std::string_view lines);
    DeviceResult<void> flush();
    // Flushes and closes; the first failure, if any.
    DeviceResult<void> close();

    RecordingFile(RecordingFile&&) noexcept = default;
    RecordingFile& operator=(RecordingFile&&) noexcept = default;
    ~RecordingFile();

private:
    struct Closer {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    RecordingFile(std::filesystem::path path, std::unique_ptr<std::FILE, Closer> file)
        : path_(std::move(path)), file_(std::move(file)) {}
    DeviceResult<void> failed(int error);

    std::filesystem::path path_;
    std::unique_ptr<std::FILE, Closer> file_;
    std::string pending_;
    std::uintmax_t complete_size_ = 0;  // bytes on disk, all whole lines
    std::optional<DeviceError> failure_;
};

}  // namespace vorl::hid
