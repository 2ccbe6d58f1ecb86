// What no flow could turn into a failure of its own (memory ran out, a
// library threw) still ends the run as every failure does: an Error: line
// and status 1, never an abort.
#pragma once

#include <cstdio>
#include <exception>
#include <new>
#include <string>

#include <hid/device_error.hpp>

namespace vorl::cli {

// `body`'s status, or 1 with the Error: line on `err` when it throws.
template <class Body>
int without_escape(Body&& body, std::FILE* err) noexcept {
    const auto failed = [err](const std::string& what) {
        std::fputs(("Error: " + DeviceError::message(what).debug() + "\n").c_str(), err);
        return 1;
    };
    try {
        try {
            return body();
        } catch (const std::bad_alloc&) {
            return failed("out of memory");
        } catch (const std::exception& error) {
            return failed(std::string("unexpected failure: ") + error.what());
        } catch (...) {
            return failed("unexpected failure");
        }
    } catch (...) {
        // Even the words could not be made: the status alone.
        return 1;
    }
}

}  // namespace vorl::cli
