#include <cli/export/textfile.hpp>

#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>

namespace vorl::cli {
namespace {

// The collectors read only names ending in ".prom".
constexpr std::string_view temporary_suffix = ".tmp";

DeviceResult<void> write_whole(const std::filesystem::path& path, std::string_view text) {
    const auto failure = [] { return std::unexpected(DeviceError::message(std::generic_category().message(errno))); };
    std::FILE* file = std::fopen(path.string().c_str(), "wb");
    if (file == nullptr) return failure();
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    const bool flushed = std::fflush(file) == 0;
    const int error = errno;
    const bool closed = std::fclose(file) == 0;
    if (!written || !flushed) errno = error;
    if (!written || !flushed || !closed) return failure();
    return {};
}

}  // namespace

DeviceResult<void> write_textfile(const std::filesystem::path& directory, std::string_view text) {
    const auto target = directory / textfile_name;
    auto temporary = target;
    temporary += temporary_suffix;
    const auto failed = [&](const std::string& why) -> DeviceResult<void> {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        return std::unexpected(DeviceError::message("cannot write " + target.string() + ": " + why));
    };
    if (auto written = write_whole(temporary, text); !written) return failed(written.error().text());
    std::error_code error;
    std::filesystem::rename(temporary, target, error);
    if (error) return failed(error.message());
    return {};
}

}  // namespace vorl::cli
