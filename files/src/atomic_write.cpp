#include <files/atomic_write.hpp>

#include <atomic>
#include <fstream>
#include <random>
#include <system_error>
#include <thread>

namespace vorl::files {

namespace {

namespace fs = std::filesystem;

// A name beside `file` that no other writer uses: several processes may write
// one file at the same moment (two tools starting on a fresh bench folder
// both create its units), and a shared temporary name would let one rename
// the other's file away.
fs::path temporary_beside(const fs::path& file) {
    static const std::uint64_t process_token = std::random_device{}() * 0x100000000ull + std::random_device{}();
    static std::atomic<std::uint64_t> written{0};
    fs::path temp = file;
    temp += ".tmp." + std::to_string(process_token) + "." + std::to_string(written.fetch_add(1));
    return temp;
}

void remove_quietly(const fs::path& file) {
    std::error_code ignored;
    fs::remove(file, ignored);
}

}  // namespace

std::expected<void, std::string> write_atomically(const fs::path& file, std::span<const std::uint8_t> bytes,
                                                  ReplaceRetry retry) {
    const fs::path temp = temporary_beside(file);
    {
        // Binary: the same bytes on every platform.
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        out.flush();
        if (!out) {
            remove_quietly(temp);
            return std::unexpected("cannot write " + file.string());
        }
    }
    std::error_code ec;
    for (int attempt = 0; attempt < retry.attempts; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(retry.interval);
        fs::rename(temp, file, ec);
        if (!ec) return {};
    }
    remove_quietly(temp);
    return std::unexpected("cannot replace " + file.string() + ": " + ec.message());
}

}  // namespace vorl::files
