#include <cli/render/terminal_text.hpp>

#include <log/visible_controls.hpp>

namespace vorl::cli {

std::string device_text(const Output& out, std::string_view text) {
    return out.terminal() ? log::visible_controls(text) : std::string(text);
}

}  // namespace vorl::cli
