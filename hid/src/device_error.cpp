#include <hid/device_error.hpp>

#include <fmt/format.h>

namespace vorl {

std::string quoted_debug(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
                out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(c));
            } else {
                out += c;
            }
        }
    }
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
