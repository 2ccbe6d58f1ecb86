#include <hid/device_error.hpp>

#include <cstdint>

#include <fmt/format.h>

#include <text/characters.hpp>

namespace vorl {

// Bytes that are not UTF-8 pass as they are, as in any other message.
std::string quoted_debug(std::string_view text) {
    std::string out = "\"";
    text::each_character(text, [&out](const text::Character& c) {
        if (!c.valid) {
            out += c.bytes;
            return;
        }
        switch (c.code) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (text::is_control(c.code) || text::is_invisible(c.code)) {
                out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c.code));
            } else {
                out += c.bytes;
            }
        }
    });
    out += '"';
    return out;
}

std::string DeviceError::display() const {
    switch (kind_) {
    case Kind::Disconnected: return "device disconnected";
    case Kind::NotConnected: return "device not connected";
    case Kind::Message:
    case Kind::Other: return text_;
    }
    return text_;
}

std::string DeviceError::debug() const {
    switch (kind_) {
    case Kind::Disconnected: return "Disconnected";
    case Kind::NotConnected: return "NotConnected";
    case Kind::Message: return "Message(" + quoted_debug(text_) + ")";
    case Kind::Other: return "Other(HidError(" + quoted_debug(text_) + "))";
    }
    return {};
}

}  // namespace vorl
