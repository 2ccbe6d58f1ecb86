#include <cli/export/textfile.hpp>

#include <system_error>

#include <files/atomic_write.hpp>

namespace vorl::cli {

DeviceResult<void> write_textfile(const std::filesystem::path& directory, std::string_view text,
                                  std::string_view name) {
    // The temporary file's name ends in no ".prom": the collectors pass it over.
    if (auto written = files::write_atomically(directory / name, text); !written) {
        return std::unexpected(DeviceError::message(files::describe(written.error())));
    }
    return {};
}

DeviceResult<void> check_textfile(const std::filesystem::path& directory, std::string_view name) {
    // Dropped uncommitted, the temporary file goes and the target stays as it was.
    if (auto made = files::ReplacingFile::create(directory / name); !made) {
        return std::unexpected(DeviceError::message(files::describe(made.error())));
    }
    return {};
}

void remove_textfile(const std::filesystem::path& directory, std::string_view name) {
    std::error_code ignored;
    std::filesystem::remove(directory / name, ignored);
}

}  // namespace vorl::cli
