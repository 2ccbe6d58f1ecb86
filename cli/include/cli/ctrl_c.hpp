// Ctrl-C for `monitor`: the handler sets the stop flag and does nothing else;
// the telemetry loop sees the flag between reads. On POSIX systems a thread
// of its own, named "ctrl-c", waits for the interrupt (or SIGTERM or SIGHUP,
// which ask for the same stop; ctrl_c_posix.cpp); on Windows the console
// calls the handler on a thread of its own for Ctrl-C, Ctrl-Break and the
// closing of its window (ctrl_c_windows.cpp). The other subcommands, and
// monitor before its stream starts, install nothing, so these end them the
// ordinary way.
#pragma once

#include <atomic>
#include <expected>
#include <memory>
#include <string>

namespace vorl {

// Once per process. The handler keeps its own reference to the flag.
std::expected<void, std::string> install_ctrl_c_handler(std::shared_ptr<std::atomic<bool>> handler_stop);

}  // namespace vorl
