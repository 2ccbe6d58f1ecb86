// Reading input reports from an open hidraw node, apart from the rest of the
// backend so that the rules for a node whose device has gone can be tried on
// any descriptor (tests/hidraw_reader_test.cpp reads a pipe).
#pragma once

#include <memory>
#include <string>

#include <hid/hid_access.hpp>

namespace vorl::hid {

// Takes `fd`, an open node whose path is `path` (asked whether it still
// exists after a failed read), and closes it when destroyed. Reports still
// queued on a node whose device has gone are read first; only a node that
// has hung up with nothing left to read says Disconnected.
std::unique_ptr<InputReader> make_hidraw_reader(int fd, std::string path);

}  // namespace vorl::hid
