// Ctrl-C for `monitor`: a thread of its own, named "ctrl-c", waits for the
// interrupt and sets the stop flag, and does nothing else; the telemetry
// loop sees the flag between reads. The other subcommands install nothing,
// so Ctrl-C ends them the ordinary way.
#pragma once

#include <atomic>
#include <expected>
#include <memory>
#include <string>

namespace vorl {

// Once per process. The handler keeps its own reference to the flag.
std::expected<void, std::string> install_ctrl_c_handler(std::shared_ptr<std::atomic<bool>> handler_stop);

}  // namespace vorl
