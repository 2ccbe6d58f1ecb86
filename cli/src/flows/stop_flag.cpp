#include <cli/flows/stop_flag.hpp>

#include <console/stop_signals.hpp>
#include <log/log.hpp>

namespace vorl::cli {

std::shared_ptr<std::atomic<bool>> stop_on_signals() {
    auto stop = std::make_shared<std::atomic<bool>>(false);
    if (auto installed = console::install_stop_handler(stop); !installed) {
        log::warn("unable to install Ctrl-C handler: {}", installed.error());
    }
    return stop;
}

}  // namespace vorl::cli
