// The pieces of JSON the tool writes: strings and hex strings. fmt's escaped
// form ("{:?}") follows C++ literals ("\x1b", "\u{85}"), which JSON readers
// refuse, so strings are escaped here, once, for every JSON output.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vorl::cli {

// `text` as a quoted JSON string. Quote and backslash get a backslash; C0
// controls, DEL and C1 controls become "\u00XX", so the text reads back
// unchanged and is harmless on a terminal as well; other valid UTF-8 passes
// through as it is. Device text is hostile input: each byte that is not part
// of valid UTF-8 becomes "\ufffd", the replacement character, so the output
// is always valid JSON.
void append_json_string(std::string& out, std::string_view text);
std::string json_string(std::string_view text);

// `bytes` as a quoted string of two lower-case hex digits per byte ("0102ff").
void append_json_hex(std::string& out, std::span<const std::uint8_t> bytes);

}  // namespace vorl::cli
