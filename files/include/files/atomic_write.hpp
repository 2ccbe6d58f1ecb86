// A file written whole or not at all: the bytes go to a temporary name beside
// it, which then replaces it. Readers see the old file or the new one, never
// a part, and writers in other processes never share a temporary name.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace vorl::files {

// Windows refuses to replace a file that another process holds open (a
// reader, or a writer replacing it at the same moment) for as long as it is
// open, so the replace is tried again: `attempts` times, `interval` apart.
struct ReplaceRetry {
    int attempts = 1;
    std::chrono::milliseconds interval{0};
};

// Fails with "cannot write FILE" when the temporary file cannot be written,
// "cannot replace FILE: WHY" when it cannot take the file's place; the
// temporary file is removed either way.
std::expected<void, std::string> write_atomically(const std::filesystem::path& file,
                                                  std::span<const std::uint8_t> bytes, ReplaceRetry retry);

}  // namespace vorl::files
