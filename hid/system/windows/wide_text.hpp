// Text between the UTF-8 the tool keeps and the UTF-16 of the system's wide
// functions (paths, instance IDs).
#pragma once

#include <string>
#include <string_view>

namespace vorl::hid {

std::wstring to_wide(std::string_view text);
std::string utf8_from_wide(std::wstring_view text);

}  // namespace vorl::hid
