#include <text/characters.hpp>

namespace vorl::text {

std::optional<char32_t> first_control(std::string_view text) {
    std::optional<char32_t> found;
    each_character(text, [&found](const Character& c) {
        if (!found && c.valid && is_control(c.code)) found = c.code;
    });
    return found;
}

}  // namespace vorl::text
