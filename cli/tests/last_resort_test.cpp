/*
 * Passes bodies that return or throw to without_escape and checks the status it gives back and the
 * text it writes to a temporary stream. A returned status comes through with no output; a thrown
 * value becomes status 1 and one error line.
 */
#include "../src/last_resort.hpp"

#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace vorl::cli {
namespace {

std::string written(std::FILE* file) {
    // Writing left the position at the end, so reading starts with a rewind.
    std::rewind(file);
    std::string text;
    for (int c; (c = std::fgetc(file)) != EOF;) text.push_back(static_cast<char>(c));
    return text;
}

TEST(LastResort, WhatEscapesAFlowEndsTheRunWithAnErrorLine) {
    struct Case {
        std::function<int()> body;
        int status;
        std::string err;
    };
    const Case cases[] = {
        {[] { return 3; }, 3, ""},
        {[]() -> int { throw std::bad_alloc(); }, 1, "Error: Message(\"out of memory\")\n"},
        {[]() -> int { throw std::runtime_error("boom"); }, 1, "Error: Message(\"unexpected failure: boom\")\n"},
        {[]() -> int { throw 7; }, 1, "Error: Message(\"unexpected failure\")\n"},
    };
    for (const Case& c : cases) {
        std::FILE* err = std::tmpfile();
        ASSERT_NE(err, nullptr);
        EXPECT_EQ(without_escape(c.body, err), c.status);
        EXPECT_EQ(written(err), c.err);
        std::fclose(err);
    }
}

}  // namespace
}  // namespace vorl::cli
