#include <cli/export/textfile.hpp>

#include <files/atomic_write.hpp>

namespace vorl::cli {

DeviceResult<void> write_textfile(const std::filesystem::path& directory, std::string_view text) {
    // The temporary file's name ends in no ".prom": the collectors pass it over.
    if (auto written = files::write_atomically(directory / textfile_name, text); !written) {
        return std::unexpected(DeviceError::message(files::describe(written.error())));
    }
    return {};
}

}  // namespace vorl::cli
