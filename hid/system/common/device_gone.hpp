// Whether a device has gone, asked after an operation on one of its
// interfaces failed: the same question on every platform, with the
// platform's answers plugged in. `error_says_gone` is what the failing
// call's error code says by itself; `present` asks the system whether the
// interface's path still names a device (a hidraw node that exists, a
// Windows path that opens).
#pragma once

#include <functional>

namespace vorl::hid {

using PresenceCheck = std::function<bool()>;

// After a failed open or read: gone when the error says so or the interface
// is no longer there.
bool device_gone(bool error_says_gone, const PresenceCheck& present);

// After a failed feature write: a device that vanishes during the write
// fails it with an unspecific error while its interface is still there for
// a moment, so this waits up to about 200 ms for the interface to go before
// answering no.
bool device_gone_soon(bool error_says_gone, const PresenceCheck& present);

}  // namespace vorl::hid
