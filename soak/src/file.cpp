#include <soak/reports.hpp>

#include <chrono>
#include <cstdint>
#include <span>

#include <files/atomic_write.hpp>

namespace vorl::soak {

std::expected<void, std::string> write_atomically(const std::filesystem::path& file, std::string_view text) {
    // A viewer may hold the previous report open on Windows: a second of retries.
    constexpr files::ReplaceRetry retry{.attempts = 40, .interval = std::chrono::milliseconds(25)};
    return files::write_atomically(file, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                                   retry);
}

}  // namespace vorl::soak
