/*
 * Makes sure a path is a real folder, creating its last level when nothing is there. After an
 * attempt to create it the path is looked at again, and what that second look finds decides the
 * result.
 */
#include <files/folder.hpp>

#include "platform.hpp"

namespace vorl::files {

std::expected<void, FolderFailure> use_own_folder(const std::filesystem::path& folder) {
    const auto failed = [&](FolderFailureKind kind, std::error_code cause = {}) {
        return std::unexpected(FolderFailure{kind, folder, cause});
    };
    auto kind = platform::kind_of(folder);
    if (kind && *kind == platform::Kind::missing) {
        // Another process may make it at the same moment: what is there
        // afterwards decides.
        const auto made = platform::make_folder(folder);
        if (made && made != std::errc::file_exists) return failed(FolderFailureKind::cannot_make, made);
        kind = platform::kind_of(folder);
    }
    if (!kind) return failed(FolderFailureKind::cannot_make, kind.error());
    switch (*kind) {
    case platform::Kind::folder: return {};
    // Refused even when it leads to a folder, since kind_of looks at the name itself.
    case platform::Kind::link: return failed(FolderFailureKind::link);
    // Reached only when the folder is gone again by the second look.
    case platform::Kind::missing:
        return failed(FolderFailureKind::cannot_make, std::make_error_code(std::errc::no_such_file_or_directory));
    case platform::Kind::regular:
    case platform::Kind::other: break;
    }
    return failed(FolderFailureKind::not_folder);
}

}  // namespace vorl::files
