/*
 * Replaces a file in one step: new content goes to a temporary file in the target's folder, which
 * is then renamed over the target. A ReplacingFile owns that temporary file: create opens it,
 * write and cut_to shape its content, and commit flushes, closes and renames it. Until the rename
 * the target keeps its old content, and an object destroyed before commit removes its temporary
 * file. An open handle_ means there is still something to clean up; no_handle means there is not.
 * write_atomically runs the whole sequence for content already in memory.
 */
#include <files/atomic_write.hpp>

#include <array>
#include <thread>
#include <utility>

#include "platform.hpp"

namespace vorl::files {

namespace {

namespace fs = std::filesystem;

// Names that are taken are tried again with new random bytes; so many taken
// in a row means something other than chance.
constexpr int name_attempts = 16;

// The suffix is added to the file name itself, so the temporary file lies in the target's folder
// and the rename stays within it. Twelve random bytes give 24 hex digits, a byte 0xA7 becoming
// "a7": report.json turns into report.json.tmp. followed by the digits.
std::expected<fs::path, std::error_code> unpredictable_name_beside(const fs::path& target) {
    std::array<std::uint8_t, 12> random{};
    if (auto failed = platform::fill_unpredictably(random)) return std::unexpected(failed);
    constexpr char digits[] = "0123456789abcdef";
    std::string suffix = ".tmp.";
    for (const std::uint8_t byte : random) {
        suffix += digits[byte >> 4];
        suffix += digits[byte & 0xF];
    }
    fs::path temporary = target;
    temporary += suffix;
    return temporary;
}

}  // namespace

std::string describe(const WriteFailure& failure) {
    const std::string file = failure.file.string();
    switch (failure.kind) {
    case WriteFailureKind::not_a_regular_file: return "cannot write " + file + ": it is not a regular file";
    case WriteFailureKind::cannot_replace: return "cannot replace " + file + ": " + failure.cause.message();
    case WriteFailureKind::cannot_create:
    case WriteFailureKind::cannot_write: break;
    }
    return "cannot write " + file + ": " + failure.cause.message();
}

std::expected<void, WriteFailure> check_replaceable(const fs::path& file) {
    // A folder, a FIFO or a device is never replaced; a link is, by the
    // rename, and what it points to is left alone.
    const auto kind = platform::kind_of(file);
    if (!kind) return std::unexpected(WriteFailure{WriteFailureKind::cannot_create, file, kind.error()});
    if (*kind != platform::Kind::missing && *kind != platform::Kind::regular && *kind != platform::Kind::link) {
        return std::unexpected(WriteFailure{WriteFailureKind::not_a_regular_file, file, {}});
    }
    return {};
}

std::expected<ReplacingFile, WriteFailure> ReplacingFile::create(const fs::path& target) {
    if (auto replaceable = check_replaceable(target); !replaceable) return std::unexpected(replaceable.error());
    std::error_code last;
    for (int attempt = 0; attempt < name_attempts; ++attempt) {
        auto temporary = unpredictable_name_beside(target);
        if (!temporary)
            return std::unexpected(WriteFailure{WriteFailureKind::cannot_create, target, temporary.error()});
        auto handle = platform::create_new(*temporary);
        if (handle) return ReplacingFile(target, std::move(*temporary), *handle);
        last = handle.error();
        // Only a taken name is worth another draw; a missing folder would fail the same way with
        // any name.
        if (last != std::errc::file_exists) break;
    }
    return std::unexpected(WriteFailure{WriteFailureKind::cannot_create, target, last});
}

// The source gives up its handle, so its destructor neither closes the file nor removes the
// temporary file now owned here.
ReplacingFile::ReplacingFile(ReplacingFile&& other) noexcept
    : target_(std::move(other.target_)),
      temporary_(std::move(other.temporary_)),
      handle_(std::exchange(other.handle_, platform::no_handle)),
      size_(other.size_) {}

ReplacingFile& ReplacingFile::operator=(ReplacingFile&& other) noexcept {
    if (this != &other) {
        // What this object was still writing is dropped first, or its handle and temporary file
        // would be left behind. The self check keeps that from destroying the very file being
        // moved.
        discard();
        target_ = std::move(other.target_);
        temporary_ = std::move(other.temporary_);
        handle_ = std::exchange(other.handle_, platform::no_handle);
        size_ = other.size_;
    }
    return *this;
}

ReplacingFile::~ReplacingFile() { discard(); }

void ReplacingFile::discard() {
    if (handle_ == platform::no_handle) return;
    // Closed before it is removed: on Windows, create_new shares the file for reading only, so it
    // cannot be deleted while open.
    platform::close(std::exchange(handle_, platform::no_handle));
    platform::remove_file(temporary_);
}

std::expected<void, WriteFailure> ReplacingFile::write(std::span<const std::uint8_t> bytes) {
    if (handle_ == platform::no_handle) {
        return std::unexpected(
            failure(WriteFailureKind::cannot_write, std::make_error_code(std::errc::bad_file_descriptor)));
    }
    std::size_t written = 0;
    const auto failed = platform::write_all(handle_, bytes.data(), bytes.size(), written);
    // Counted even when the write fails, so that size_ matches what is in the file and the caller
    // can cut back to an earlier length.
    size_ += written;
    if (failed) return std::unexpected(failure(WriteFailureKind::cannot_write, failed));
    return {};
}

std::expected<void, WriteFailure> ReplacingFile::write(std::string_view text) {
    return write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::expected<void, WriteFailure> ReplacingFile::cut_to(std::uint64_t size) {
    // Only ever shortens: a size beyond what was written changes nothing and counts as success.
    if (handle_ == platform::no_handle || size > size_) return {};
    if (auto failed = platform::cut_to(handle_, size))
        return std::unexpected(failure(WriteFailureKind::cannot_write, failed));
    size_ = size;
    return {};
}

std::expected<void, WriteFailure> ReplacingFile::commit(ReplaceRetry retry) {
    if (handle_ == platform::no_handle) {
        return std::unexpected(
            failure(WriteFailureKind::cannot_write, std::make_error_code(std::errc::bad_file_descriptor)));
    }
    if (auto failed = platform::flush(handle_)) {
        discard();
        return std::unexpected(failure(WriteFailureKind::cannot_write, failed));
    }
    // Windows cannot rename the file while this handle is open. From here on the destructor does
    // nothing, so the failing path below has to remove the temporary file itself.
    platform::close(std::exchange(handle_, platform::no_handle));
    std::error_code failed;
    // At least one try is made, even for zero or negative attempts. Three attempts sleep at most
    // twice, between the tries.
    for (int attempt = 0; attempt < std::max(retry.attempts, 1); ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(retry.interval);
        failed = platform::replace(temporary_, target_);
        if (!failed) return {};
    }
    platform::remove_file(temporary_);
    return std::unexpected(failure(WriteFailureKind::cannot_replace, failed));
}

std::expected<void, WriteFailure> write_atomically(const fs::path& file, std::span<const std::uint8_t> bytes,
                                                   ReplaceRetry retry) {
    auto out = ReplacingFile::create(file);
    if (!out) return std::unexpected(out.error());
    // Returning early destroys out, and with it the temporary file.
    if (auto written = out->write(bytes); !written) return written;
    return out->commit(retry);
}

std::expected<void, WriteFailure> write_atomically(const fs::path& file, std::string_view text, ReplaceRetry retry) {
    return write_atomically(file, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), retry);
}

}  // namespace vorl::files
