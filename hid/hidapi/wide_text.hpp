// hidapi hands out wide strings: UTF-32 on Linux and macOS, UTF-16 on
// Windows. The tool deals in UTF-8 only.
#pragma once

#include <optional>
#include <string>

namespace vorl::hid {

// Invalid code points become U+FFFD, so the result is always valid UTF-8;
// a null pointer gives the empty text.
std::string to_utf8(const wchar_t* text);

std::optional<std::string> optional_utf8(const wchar_t* text);

}  // namespace vorl::hid
