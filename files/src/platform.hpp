// What writing a file safely needs of the system, one file per platform
// (platform_linux.cpp, platform_windows.cpp). A handle is the platform's
// own: a descriptor, or a HANDLE's bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <system_error>

namespace vorl::files::platform {

inline constexpr std::intptr_t no_handle = -1;

enum class Kind { missing, regular, link, folder, other };

// What is at `path` itself (a link is not followed).
std::expected<Kind, std::error_code> kind_of(const std::filesystem::path& path);
// Creates `path` as a new file for writing, only if nothing is at that name
// (not even a link), with the permissions new files get; opening it never
// waits. errc::file_exists when something is there.
std::expected<std::intptr_t, std::error_code> create_new(const std::filesystem::path& path);
// Writes all of `size` bytes; `written` tells how many reached the file.
std::error_code write_all(std::intptr_t handle, const std::uint8_t* data, std::size_t size, std::size_t& written);
std::error_code cut_to(std::intptr_t handle, std::uint64_t size);
// The file's bytes to the disk.
std::error_code flush(std::intptr_t handle);
void close(std::intptr_t handle);
// Renames `from` over `to`: a link at `to` is replaced, never followed.
std::error_code replace(const std::filesystem::path& from, const std::filesystem::path& to);
void remove_file(const std::filesystem::path& path);
// Creates a folder, only if nothing is at that name.
std::error_code make_folder(const std::filesystem::path& path);
// Fills `bytes` with what no other process can predict.
std::error_code fill_unpredictably(std::span<std::uint8_t> bytes);

}  // namespace vorl::files::platform
