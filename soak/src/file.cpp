#include <soak/reports.hpp>

#include <chrono>

namespace vorl::soak {

std::expected<void, files::WriteFailure> write_atomically(const std::filesystem::path& file, std::string_view text) {
    // A viewer may hold the previous report open on Windows: a second of retries.
    constexpr files::ReplaceRetry retry{.attempts = 40, .interval = std::chrono::milliseconds(25)};
    return files::write_atomically(file, text, retry);
}

}  // namespace vorl::soak
