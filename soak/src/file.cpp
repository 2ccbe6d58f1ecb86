#include <soak/reports.hpp>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <random>
#include <system_error>
#include <thread>

namespace vorl::soak {

namespace {

namespace fs = std::filesystem;

constexpr int replace_attempts = 40;
constexpr auto replace_retry_interval = std::chrono::milliseconds(25);

// A name beside `file` that no other writer uses.
fs::path temporary_beside(const fs::path& file) {
    static const std::uint64_t process_token = std::random_device{}() * 0x100000000ull + std::random_device{}();
    static std::atomic<std::uint64_t> written{0};
    fs::path temp = file;
    temp += ".tmp." + std::to_string(process_token % 1000000007u) + "." + std::to_string(written.fetch_add(1));
    return temp;
}

}  // namespace

std::expected<void, std::string> write_atomically(const fs::path& file, std::string_view text) {
    const fs::path temp = temporary_beside(file);
    {
        // Binary: the same bytes on every platform, lines ending in \n.
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        out.flush();
        if (!out) {
            std::error_code ignored;
            fs::remove(temp, ignored);
            return std::unexpected("cannot write " + file.string());
        }
    }
    // Windows refuses to replace a file that another process holds open
    // (a viewer reading the previous report) for as long as it is open.
    std::error_code ec;
    for (int attempt = 0; attempt < replace_attempts; ++attempt) {
        fs::rename(temp, file, ec);
        if (!ec) break;
        std::this_thread::sleep_for(replace_retry_interval);
    }
    if (ec) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        return std::unexpected("cannot write " + file.string() + ": " + ec.message());
    }
    return {};
}

}  // namespace vorl::soak
