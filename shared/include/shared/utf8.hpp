// UTF-8 text: the one validity check, the walk one character at a time for
// the outputs that must treat every byte that is not part of valid UTF-8 on
// its own (JSON strings, text shown on a terminal, log lines), and the one
// conversion from UTF-16 (the Windows command line and device strings).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace shared {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, no
// sequence cut at the end.
bool is_valid_utf8(std::span<const std::uint8_t> bytes);
bool is_valid_utf8(std::string_view text);

// The length of the valid UTF-8 sequence that starts `rest` (not empty), or 0.
std::size_t utf8_sequence_length(std::string_view rest);

// The character that starts `rest` (not empty): the length of its valid
// UTF-8 sequence and its code point; length 0, and the first byte's value
// as `code`, when no valid sequence starts there.
struct Utf8Character {
    std::size_t length;
    char32_t code;
};
Utf8Character utf8_character(std::string_view rest);

// UTF-16 text as UTF-8. Each surrogate pair becomes one four-byte sequence.
// An unpaired surrogate is encoded as if it were a code point (three bytes
// starting 0xED), which is not valid UTF-8, so it stays visible as what it
// is: the command line's check refuses such an argument exactly as it
// refuses an invalid byte sequence on Linux, instead of silently changing
// what the user typed, and a device string holding one is shown with those
// bytes escaped like any other byte that is not UTF-8.
std::string utf8_from_utf16(std::u16string_view text);

}  // namespace shared
