// The requests to stop that the subcommands which run until stopped
// (monitor, watch, export, record) honour: the handler sets the stop flag
// and does nothing else; the flow's loop sees the flag.
// On Linux a thread of its own, named "ctrl-c", waits for SIGINT (Ctrl-C),
// SIGTERM and SIGHUP, which all ask for the same stop
// (stop_signals_linux.cpp); on Windows the console calls the handler on a
// thread of its own for Ctrl-C, Ctrl-Break and the closing of its window
// (stop_signals_windows.cpp). The other subcommands, and those before their
// loop starts, install nothing, so these end them the ordinary way.
#pragma once

#include <atomic>
#include <expected>
#include <memory>
#include <string>

namespace vorl::console {

// Once per process. The handler keeps its own reference to the flag.
std::expected<void, std::string> install_stop_handler(std::shared_ptr<std::atomic<bool>> handler_stop);

}  // namespace vorl::console
