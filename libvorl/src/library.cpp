// The library itself: its versions, the names and sentences of its status
// codes, and the calling thread's last failure.
#include <vorl/vorl.h>

#include <vorl/version.hpp>

#include "guarded.hpp"
#include "status.hpp"
#include "text.hpp"

using namespace vorl;
using namespace vorl::c_api;

extern "C" {

uint32_t vorl_api_version(void) { return VORL_API_VERSION; }

const char* vorl_version(void) { return VORL_VERSION; }

const char* vorl_status_name(int32_t status) {
    switch (status) {
    case VORL_OK: return "VORL_OK";
    case VORL_E_INVALID_ARGUMENT: return "VORL_E_INVALID_ARGUMENT";
    case VORL_E_BAD_HANDLE: return "VORL_E_BAD_HANDLE";
    case VORL_E_BUFFER_TOO_SMALL: return "VORL_E_BUFFER_TOO_SMALL";
    case VORL_E_VERSION: return "VORL_E_VERSION";
    case VORL_E_NOT_FOUND: return "VORL_E_NOT_FOUND";
    case VORL_E_AMBIGUOUS: return "VORL_E_AMBIGUOUS";
    case VORL_E_PERMISSION: return "VORL_E_PERMISSION";
    case VORL_E_TIMEOUT: return "VORL_E_TIMEOUT";
    case VORL_E_DISCONNECTED: return "VORL_E_DISCONNECTED";
    case VORL_E_REJECTED: return "VORL_E_REJECTED";
    case VORL_E_PROTOCOL: return "VORL_E_PROTOCOL";
    case VORL_E_VERIFICATION: return "VORL_E_VERIFICATION";
    case VORL_E_INVALID_CONFIG: return "VORL_E_INVALID_CONFIG";
    case VORL_E_CANCELLED: return "VORL_E_CANCELLED";
    case VORL_E_END_OF_STREAM: return "VORL_E_END_OF_STREAM";
    case VORL_E_IO: return "VORL_E_IO";
    case VORL_E_NO_MEMORY: return "VORL_E_NO_MEMORY";
    case VORL_E_INTERNAL: return "VORL_E_INTERNAL";
    default: return "VORL_E_UNKNOWN";
    }
}

const char* vorl_status_message(int32_t status) {
    switch (status) {
    case VORL_OK: return "success";
    case VORL_E_INVALID_ARGUMENT: return "an argument is null or out of range";
    case VORL_E_BAD_HANDLE: return "the handle is null, closed or not of this kind";
    case VORL_E_BUFFER_TOO_SMALL: return "the buffer is too small for the result";
    case VORL_E_VERSION: return "a struct's size is not one this library knows";
    case VORL_E_NOT_FOUND: return "no unit matches";
    case VORL_E_AMBIGUOUS: return "several units match where one must";
    case VORL_E_PERMISSION: return "the system refused access to the unit";
    case VORL_E_TIMEOUT: return "the unit did not answer in time";
    case VORL_E_DISCONNECTED: return "the unit went away";
    case VORL_E_REJECTED: return "the unit refused the request";
    case VORL_E_PROTOCOL: return "the unit's answer cannot be understood";
    case VORL_E_VERIFICATION: return "after its restart the unit does not hold what was written";
    case VORL_E_INVALID_CONFIG: return "the configuration change would be refused or is unsafe";
    case VORL_E_CANCELLED: return "the operation was cancelled";
    case VORL_E_END_OF_STREAM: return "the telemetry stream ended";
    case VORL_E_IO: return "the system's HID layer or a file failed";
    case VORL_E_NO_MEMORY: return "out of memory";
    case VORL_E_INTERNAL: return "an internal error of the library";
    default: return "unknown status code";
    }
}

int32_t vorl_last_error(char* buffer, size_t capacity, size_t* needed) {
    return guarded([&] {
        // Asking for the size first leaves the text to be asked for.
        return copy_text(last_error(), buffer, capacity, needed, false);
    });
}

}  // extern "C"
