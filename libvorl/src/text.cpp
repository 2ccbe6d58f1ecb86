#include "text.hpp"

#include <cstring>

#include <vorl/vorl.h>

#include "status.hpp"

namespace vorl::c_api {

std::int32_t copy_text(std::string_view text, char* buffer, std::size_t capacity, std::size_t* needed, bool recorded) {
    if (needed != nullptr) *needed = text.size() + 1;
    if (buffer == nullptr && capacity > 0) return invalid("buffer is null");
    if (text.size() < capacity) {
        std::memcpy(buffer, text.data(), text.size());
        buffer[text.size()] = '\0';
        return VORL_OK;
    }
    if (capacity > 0) {
        std::size_t cut = capacity - 1;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
        std::memcpy(buffer, text.data(), cut);
        buffer[cut] = '\0';
    }
    if (!recorded) return VORL_E_BUFFER_TOO_SMALL;
    return too_small(text.size() + 1);
}

std::optional<std::string> text_of(const char* text) {
    if (text == nullptr) return std::nullopt;
    return std::string(text);
}

}  // namespace vorl::c_api
