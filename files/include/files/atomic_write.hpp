// Files written whole or not at all, and never through anything planted in
// their place. The bytes go to a new temporary file beside the target (a
// name no one can guess, created exclusively and never through a link),
// which then replaces the target by a rename: readers see the old file or
// the new one, never a part; a link at the target's name is replaced, never
// written through; a target that is a folder, a FIFO or a device is refused
// before anything could block on it.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace vorl::files {

enum class WriteFailureKind {
    not_a_regular_file,  // the target is there and is a folder, a FIFO, a device ...
    cannot_create,       // no temporary file could be made beside it (no such folder, no permission)
    cannot_write,        // the bytes did not all reach the temporary file (a full disk)
    cannot_replace,      // the temporary file could not take the target's place
};

struct WriteFailure {
    WriteFailureKind kind;
    std::filesystem::path file;  // the target
    std::error_code cause;       // none for not_a_regular_file
    friend bool operator==(const WriteFailure&, const WriteFailure&) = default;
};

// "cannot write FILE: it is not a regular file", "cannot write FILE: WHY",
// "cannot replace FILE: WHY".
std::string describe(const WriteFailure& failure);

// Windows refuses to replace a file that another process holds open (a
// reader, or a writer replacing it at the same moment) for as long as it is
// open, so the replace is tried again: `attempts` times, `interval` apart.
struct ReplaceRetry {
    int attempts = 1;
    std::chrono::milliseconds interval{0};
};

// A file being written, which takes its target's place when committed. Until
// then the target is as it was; dropped uncommitted, the temporary file is
// removed.
class ReplacingFile {
public:
    static std::expected<ReplacingFile, WriteFailure> create(const std::filesystem::path& target);

    // All of `bytes`, or a failure (cannot_write); `size()` tells how many
    // bytes reached the file either way.
    std::expected<void, WriteFailure> write(std::span<const std::uint8_t> bytes);
    std::expected<void, WriteFailure> write(std::string_view text);
    std::uint64_t size() const { return size_; }
    // Cuts what was written back to its first `size` bytes.
    std::expected<void, WriteFailure> cut_to(std::uint64_t size);
    // Flushes the file to the disk and puts it in the target's place; the
    // file is closed either way.
    std::expected<void, WriteFailure> commit(ReplaceRetry retry = {});

    const std::filesystem::path& target() const { return target_; }

    ReplacingFile(ReplacingFile&& other) noexcept;
    ReplacingFile& operator=(ReplacingFile&& other) noexcept;
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;
    ~ReplacingFile();

private:
    ReplacingFile(std::filesystem::path target, std::filesystem::path temporary, std::intptr_t handle)
        : target_(std::move(target)), temporary_(std::move(temporary)), handle_(handle) {}
    void discard();
    WriteFailure failure(WriteFailureKind kind, std::error_code cause) const { return {kind, target_, cause}; }

    std::filesystem::path target_;
    std::filesystem::path temporary_;
    std::intptr_t handle_;
    std::uint64_t size_ = 0;
};

// Whether `file` could be replaced now: nothing there, a regular file or a
// link (not_a_regular_file for a folder, FIFO or device). For a check long
// before the write, so that a wrong name fails at once.
std::expected<void, WriteFailure> check_replaceable(const std::filesystem::path& file);

// `bytes` as the whole of `file`.
std::expected<void, WriteFailure> write_atomically(const std::filesystem::path& file,
                                                   std::span<const std::uint8_t> bytes, ReplaceRetry retry = {});
std::expected<void, WriteFailure> write_atomically(const std::filesystem::path& file, std::string_view text,
                                                   ReplaceRetry retry = {});

}  // namespace vorl::files
