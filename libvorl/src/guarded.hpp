// The boundary every C entry point's body runs inside: no exception crosses
// it, each becomes a status code and the thread's last failure.
#pragma once

#include <cstdint>
#include <exception>
#include <new>

#include <fmt/format.h>

#include <vorl/vorl.h>

#include "status.hpp"

namespace vorl::c_api {

template <class F>
std::int32_t guarded(F&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return fail(VORL_E_NO_MEMORY, "out of memory");
    } catch (const std::exception& error) {
        try {
            return fail(VORL_E_INTERNAL, fmt::format("internal error: {}", error.what()));
        } catch (...) {
            return VORL_E_INTERNAL;
        }
    } catch (...) {
        return fail(VORL_E_INTERNAL, "internal error");
    }
}

}  // namespace vorl::c_api
