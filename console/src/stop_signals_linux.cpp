#include <console/stop_signals.hpp>

#include <pthread.h>
#include <csignal>

namespace vorl::console {

namespace {

struct Handler {
    std::shared_ptr<std::atomic<bool>> stop;
    sigset_t signals;
};

void* wait_for_stop_signals(void* arg) {
    const std::unique_ptr<Handler> handler(static_cast<Handler*>(arg));
    for (;;) {
        int signal = 0;
        if (sigwait(&handler->signals, &signal) == 0) handler->stop->store(true, std::memory_order_relaxed);
    }
    return nullptr;
}

}  // namespace

std::expected<void, std::string> install_stop_handler(std::shared_ptr<std::atomic<bool>> handler_stop) {
    const std::string failure = "Ctrl-C error: Unexpected system error";
    auto handler = std::make_unique<Handler>(Handler{std::move(handler_stop), {}});
    sigemptyset(&handler->signals);
    // Ctrl-C, and the ways Linux asks a program to stop: `kill`, `timeout`
    // and service managers send SIGTERM, a closed terminal SIGHUP. Each ends
    // the stream as Ctrl-C does, so the output is left whole.
    for (const int stop_signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&handler->signals, stop_signal);
    // Blocked here, the signals stay pending until the waiting thread, which
    // inherits this mask, takes them with sigwait.
    if (pthread_sigmask(SIG_BLOCK, &handler->signals, nullptr) != 0) return std::unexpected(failure);
    pthread_t thread{};
    if (pthread_create(&thread, nullptr, wait_for_stop_signals, handler.get()) != 0) {
        pthread_sigmask(SIG_UNBLOCK, &handler->signals, nullptr);
        return std::unexpected(failure);
    }
    handler.release();  // owned by the thread from here on
    pthread_setname_np(thread, "ctrl-c");
    pthread_detach(thread);
    return {};
}

}  // namespace vorl::console
