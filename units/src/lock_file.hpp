// The platform's part of a unit's lock (lock_file_{platform}.cpp): a lock
// file opened without following a link, the system's exclusive lock on it,
// and the holder's facts in it.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace vorl::units::lock_file {

std::filesystem::path shared_folder();

// An open lock file (never through a link), or why not.
std::expected<std::intptr_t, std::string> open(const std::filesystem::path& file);
void close(std::intptr_t handle);
// The exclusive lock, without waiting: whether it was taken.
bool try_lock(std::intptr_t handle);
// Whether someone holds the lock of the file (which `handle` does not).
bool held_by_other(std::intptr_t handle);
// The holder's record, written at the start of the file.
void write_record(std::intptr_t handle, const std::string& record);
std::string read_record(std::intptr_t handle);

std::int64_t process_id();

}  // namespace vorl::units::lock_file
