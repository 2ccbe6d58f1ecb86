// The stop flag of a flow that runs until it is asked to stop: Ctrl-C,
// SIGTERM and SIGHUP (or the console's close) set it. A handler that cannot
// be installed is a warning: the flow runs on, to its limit or its end.
#pragma once

#include <atomic>
#include <memory>

namespace vorl::cli {

// Once per process, before the flow starts any thread of its own (they
// inherit the blocked signals and so leave them to the handler).
std::shared_ptr<std::atomic<bool>> stop_on_signals();

}  // namespace vorl::cli
