#include "lock_file.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorl::units::lock_file {

namespace {

// A folder every user of the host may make lock files in, sticky like the
// system's own lock folder so that none removes another's.
bool shared_folder_at(const std::filesystem::path& folder) {
    if (::mkdir(folder.c_str(), 01777) == 0) {
        (void)::chmod(folder.c_str(), 01777);  // past the umask
    }
    struct stat facts {};
    if (::lstat(folder.c_str(), &facts) != 0 || !S_ISDIR(facts.st_mode)) return false;
    return ::access(folder.c_str(), W_OK | X_OK) == 0;
}

// A folder of this user's own: made here, or there already, a folder (not a
// link) that this user owns.
bool own_folder_at(const std::filesystem::path& folder) {
    (void)::mkdir(folder.c_str(), 0700);
    struct stat facts {};
    return ::lstat(folder.c_str(), &facts) == 0 && S_ISDIR(facts.st_mode) && facts.st_uid == ::geteuid();
}

}  // namespace

std::filesystem::path shared_folder() {
    const std::filesystem::path system = "/run/lock/vorl";
    if (shared_folder_at(system)) return system;
    // Without the system's lock folder (a container, a minimal system), the
    // user's own runtime folder, else a folder of the user's own in the
    // temporary folder: the user's jobs still keep apart.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime == '/') {
        const std::filesystem::path own = std::filesystem::path(runtime) / "vorl-locks";
        if (own_folder_at(own)) return own;
    }
    std::error_code no_temporary;
    const auto temporary = std::filesystem::temp_directory_path(no_temporary);
    if (!no_temporary) {
        const std::filesystem::path own = temporary / ("vorl-locks-" + std::to_string(::geteuid()));
        if (own_folder_at(own)) return own;
    }
    return system;
}

std::expected<std::intptr_t, std::string> open(const std::filesystem::path& file) {
    // Never through a link, never truncated: in a folder every user can
    // write, another user may have planted either.
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
    struct stat facts {};
    if (::fstat(fd, &facts) != 0 || !S_ISREG(facts.st_mode) || facts.st_nlink != 1) {
        ::close(fd);
        return std::unexpected(std::string("not a lock file of its own (a link or no regular file)"));
    }
    (void)::fchmod(fd, 0666);  // others must open it too; fails harmlessly on another's file
    return fd;
}

void close(std::intptr_t handle) { ::close(static_cast<int>(handle)); }

bool try_lock(std::intptr_t handle) {
    int result = 0;
    do {
        result = ::flock(static_cast<int>(handle), LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

bool held_by_other(std::intptr_t handle) {
    if (::flock(static_cast<int>(handle), LOCK_SH | LOCK_NB) == 0) {
        (void)::flock(static_cast<int>(handle), LOCK_UN);
        return false;
    }
    return errno == EWOULDBLOCK;
}

void write_record(std::intptr_t handle, const std::string& record) {
    (void)::pwrite(static_cast<int>(handle), record.data(), record.size(), 0);
}

std::string read_record(std::intptr_t handle) {
    std::string record(256, '\0');
    const ssize_t got = ::pread(static_cast<int>(handle), record.data(), record.size(), 0);
    record.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return record;
}

std::int64_t process_id() { return ::getpid(); }

}  // namespace vorl::units::lock_file
