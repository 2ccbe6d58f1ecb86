/*
 * Carries out the operations of platform.hpp with Linux system calls. Failures come back as error
 * codes made from errno. No handle is remembered here: the caller keeps the descriptor from
 * create_new, passes it to the other calls and closes it once.
 */
#include "platform.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vorl::files::platform {
namespace {

// Must run right after the failing call, before another one can change errno. The generic category
// lets callers compare with std::errc: EEXIST equals file_exists.
std::error_code last_error() { return {errno, std::generic_category()}; }

}  // namespace

std::expected<Kind, std::error_code> kind_of(const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        if (errno == ENOENT) return Kind::missing;
        return std::unexpected(last_error());
    }
    if (S_ISREG(info.st_mode)) return Kind::regular;
    if (S_ISLNK(info.st_mode)) return Kind::link;
    if (S_ISDIR(info.st_mode)) return Kind::folder;
    return Kind::other;
}

std::expected<std::intptr_t, std::error_code> create_new(const std::filesystem::path& path) {
    // O_EXCL: nothing may be at the name, a link included (it is not
    // followed); O_NONBLOCK: nothing the open finds could make it wait.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0) return std::unexpected(last_error());
    // A new regular file never blocks: writes wait for the disk as usual.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

// One call may take only part of the data, so the loop goes on from there. With room for 1000 of
// 5000 bytes, a first call can take 1000 and the next one fail, leaving written at 1000.
std::error_code write_all(std::intptr_t handle, const std::uint8_t* data, std::size_t size, std::size_t& written) {
    written = 0;
    while (written < size) {
        const ssize_t n = ::write(static_cast<int>(handle), data + written, size - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return last_error();
        if (n == 0) return std::make_error_code(std::errc::io_error);
        written += static_cast<std::size_t>(n);
    }
    return {};
}

std::error_code cut_to(std::intptr_t handle, std::uint64_t size) {
    if (::ftruncate(static_cast<int>(handle), static_cast<off_t>(size)) != 0) return last_error();
    // ftruncate does not move the write position: with 18 bytes cut to 14, the next write would
    // start at 18 and leave four zero bytes before it.
    if (::lseek(static_cast<int>(handle), static_cast<off_t>(size), SEEK_SET) < 0) return last_error();
    return {};
}

std::error_code flush(std::intptr_t handle) {
    // EINVAL means this kind of file cannot be synced at all, which is not counted as a failure.
    if (::fdatasync(static_cast<int>(handle)) != 0 && errno != EINVAL) return last_error();
    return {};
}

void close(std::intptr_t handle) { ::close(static_cast<int>(handle)); }

std::error_code replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
    return {};
}

void remove_file(const std::filesystem::path& path) { ::unlink(path.c_str()); }

std::error_code make_folder(const std::filesystem::path& path) {
    if (::mkdir(path.c_str(), 0777) != 0) return last_error();
    return {};
}

std::error_code fill_unpredictably(std::span<std::uint8_t> bytes) {
    std::size_t got = 0;
    while (got < bytes.size()) {
        // May be interrupted or return fewer bytes than asked for, hence the loop.
        const ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return last_error();
        got += static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace vorl::files::platform
