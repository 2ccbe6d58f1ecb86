// Walking device text one character at a time, for the outputs that must
// treat every byte that is not part of valid UTF-8 on its own (JSON strings,
// text shown on a terminal, log lines).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include <shared/config/value.hpp>

namespace shared {

// The length of the valid UTF-8 sequence that starts `rest` (not empty), or 0.
inline std::size_t utf8_sequence_length(std::string_view rest) {
    const auto lead = static_cast<std::uint8_t>(rest.front());
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (length > rest.size()) return 0;
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(rest.data()), length);
    return config::value::is_valid_utf8(bytes) ? length : 0;
}

}  // namespace shared
