// Text from outside the program on its way to a terminal. Strings the device
// stores (its product name, its DAC and firmware names) are kept byte for
// byte for scripts, but on a terminal their control characters would be
// obeyed: a broken or hostile device could move the cursor, rewrite earlier
// lines or change the terminal's settings. There they are shown as visible
// escapes, in the records the tool prints and in its log lines alike, and so
// are the characters that show nothing of their own (bidirectional controls,
// zero-width characters), so that two serial numbers never look alike.
#pragma once

#include <string>
#include <string_view>

namespace vorl::log {

// C0 controls and DEL as "\x1b", C1 controls (U+0080 to U+009F) and the
// invisible characters as "\u{85}", "\u{202e}", and any byte that is not
// part of valid UTF-8 as "\xNN"; everything else unchanged (<text/characters.hpp>).
std::string visible_controls(std::string_view text);

}  // namespace vorl::log
