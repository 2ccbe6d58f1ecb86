// What a hostile user of a shared folder plants where the tool is about to
// write: a link to a file of the tool's user (a victim), or a FIFO, which
// would block a writer that opens it. Run as root, the planted entries
// belong to another user (nobody), as on a real shared folder. POSIX only.
#pragma once

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <initializer_list>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vorl::test {

namespace fs = std::filesystem;

inline std::string file_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A private file of the tool's user, which no write may reach.
inline constexpr std::string_view victim_text = "the user's own private file\n";
inline fs::path make_victim(const fs::path& folder) {
    const fs::path victim = folder / "victim";
    std::ofstream(victim, std::ios::binary) << victim_text;
    fs::permissions(victim, fs::perms::owner_read | fs::perms::owner_write);
    return victim;
}

namespace detail {
inline void give_to_another_user(const fs::path& entry) {
    if (::geteuid() != 0) return;
    if (const passwd* other = ::getpwnam("nobody")) (void)::lchown(entry.c_str(), other->pw_uid, other->pw_gid);
}
}  // namespace detail

inline void plant_link(const fs::path& at, const fs::path& to) {
    fs::create_symlink(to, at);
    detail::give_to_another_user(at);
}

inline void plant_fifo(const fs::path& at) {
    if (::mkfifo(at.c_str(), 0666) != 0) throw std::runtime_error("mkfifo " + at.string());
    detail::give_to_another_user(at);
}

// Runs `write`; false when it has not returned within a few seconds, which
// means it blocked on one of `fifos`: they are then opened for reading, so
// that a writer stuck in open() goes on and the test ends.
inline bool returns_without_blocking(const std::function<void()>& write, std::initializer_list<fs::path> fifos) {
    auto done = std::async(std::launch::async, write);
    if (done.wait_for(std::chrono::seconds(5)) == std::future_status::ready) return true;
    std::vector<int> readers;
    for (const auto& fifo : fifos) {
        if (const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK); fd >= 0) readers.push_back(fd);
    }
    // Read what it writes until it returns (a closed reader would kill it with SIGPIPE).
    while (done.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
        char sink[4096];
        for (const int fd : readers) (void)!::read(fd, sink, sizeof sink);
    }
    for (const int fd : readers) ::close(fd);
    done.wait();
    return false;
}

}  // namespace vorl::test
