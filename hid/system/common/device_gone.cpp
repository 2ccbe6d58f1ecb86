#include "device_gone.hpp"

#include <chrono>
#include <thread>

namespace vorl::hid {

bool device_gone(bool error_says_gone, const PresenceCheck& present) { return error_says_gone || !present(); }

bool device_gone_soon(bool error_says_gone, const PresenceCheck& present) {
    if (error_says_gone) return true;
    for (int i = 0; i < 10; ++i) {
        if (!present()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

}  // namespace vorl::hid
