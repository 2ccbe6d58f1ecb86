// A folder of one's own inside a folder others may write to: made when
// missing, and never reached through a link someone put at its name.
#pragma once

#include <expected>
#include <filesystem>
#include <system_error>

namespace vorl::files {

enum class FolderFailureKind {
    link,         // a link is at its name
    not_folder,   // something else is at its name (a file, a FIFO ...)
    cannot_make,  // it is missing and cannot be made
};

struct FolderFailure {
    FolderFailureKind kind;
    std::filesystem::path folder;
    std::error_code cause;  // for cannot_make
    friend bool operator==(const FolderFailure&, const FolderFailure&) = default;
};

// The folder at `folder` itself, made when missing; a link there is refused,
// wherever it points.
std::expected<void, FolderFailure> use_own_folder(const std::filesystem::path& folder);

}  // namespace vorl::files
