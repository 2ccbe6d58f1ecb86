// Texts across the boundary: into the caller's buffers, and from the
// caller's optional strings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorl::c_api {

// The text into the caller's buffer, cut at a character boundary when it
// does not fit; `needed` (when not null) receives the size the whole text
// needs with its NUL.
// A short buffer is a failure of the call, recorded as the thread's last,
// except where the text is that record itself (`recorded` false).
std::int32_t copy_text(std::string_view text, char* buffer, std::size_t capacity, std::size_t* needed,
                       bool recorded = true);

// A text the caller may leave null.
std::optional<std::string> text_of(const char* text);

}  // namespace vorl::c_api
