// Device text in the records the tool prints (show, hardware, list): byte
// for byte for scripts, control characters made visible on a terminal
// (<log/visible_controls.hpp> says why).
#pragma once

#include <string>
#include <string_view>

#include <cli/render/output.hpp>

namespace vorl::cli {

// Device text as `out` shows it: escaped on a terminal, byte for byte
// anywhere else, where scripts rely on the exact bytes.
std::string device_text(const Output& out, std::string_view text);

}  // namespace vorl::cli
