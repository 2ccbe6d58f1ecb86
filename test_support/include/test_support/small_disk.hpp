// A full disk for the tests of file writing: while a SmallDisk lives, files
// this process writes cannot grow beyond `bytes` (a write past it fails with
// EFBIG, "File too large", and stops where the limit is). POSIX only.
#pragma once

#include <signal.h>
#include <sys/resource.h>

namespace vorl::test {

class SmallDisk {
public:
    explicit SmallDisk(rlim_t bytes) {
        ::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &before_);
        const rlimit small{bytes, before_.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &small);
    }
    ~SmallDisk() { ::setrlimit(RLIMIT_FSIZE, &before_); }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

private:
    rlimit before_{};
};

}  // namespace vorl::test
