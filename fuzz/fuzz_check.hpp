// The property check of every fuzz target. It needs nothing but the C
// library, so a target that links only the library under test (recording)
// uses it without the rest of fuzz_support.hpp.
#pragma once

#include <cstdio>
#include <cstdlib>

// A violated property: abort so that libFuzzer records the input.
#define FUZZ_CHECK(condition)                                                                  \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                      \
        }                                                                                      \
    } while (false)
