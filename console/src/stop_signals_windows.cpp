#include <console/stop_signals.hpp>

#include <windows.h>

#include <chrono>
#include <thread>

namespace vorl::console {

namespace {

// SetConsoleCtrlHandler takes a plain function with no room for context, so
// the handler's reference to the flag lives here, set once at installation
// before the handler can run, and read only by the handler.
std::shared_ptr<std::atomic<bool>>& handler_flag() {
    static std::shared_ptr<std::atomic<bool>> flag;
    return flag;
}

// Windows calls this on a thread of its own for each console event.
BOOL WINAPI on_console_event(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT: handler_flag()->store(true, std::memory_order_relaxed); return TRUE;
    case CTRL_CLOSE_EVENT:
        // The console window is closing. Windows ends the process once
        // this returns (or after five seconds); waiting here gives the
        // stream a pass to see the flag (its reads time out after one
        // second) and close its output, after which main returns and the
        // process ends by itself.
        handler_flag()->store(true, std::memory_order_relaxed);
        std::this_thread::sleep_for(std::chrono::seconds(3));
        return TRUE;
    default: return FALSE;  // logoff and shutdown: the default handling
    }
}

}  // namespace

std::expected<void, std::string> install_stop_handler(std::shared_ptr<std::atomic<bool>> handler_stop) {
    handler_flag() = std::move(handler_stop);
    if (!::SetConsoleCtrlHandler(on_console_event, TRUE)) {
        return std::unexpected("Ctrl-C error: Unexpected system error");
    }
    return {};
}

}  // namespace vorl::console
