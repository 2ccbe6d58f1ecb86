#include <cli/export/metrics_server.hpp>

#include <algorithm>
#include <charconv>

#include <cli/export/socket_io.hpp>

namespace vorl::cli {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Four decimal numbers 0..255 separated by dots, none with a leading zero
// (which some readers of addresses take for octal).
bool is_ipv4(std::string_view text) {
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (text.empty() || text.front() != '.') return false;
            text.remove_prefix(1);
        }
        const auto digits = std::min(text.find_first_not_of("0123456789"), text.size());
        unsigned value = 0;
        if (digits == 0 || digits > 3 || (digits > 1 && text.front() == '0') ||
            std::from_chars(text.data(), text.data() + digits, value).ec != std::errc{} || value > 255) {
            return false;
        }
        text.remove_prefix(digits);
    }
    return text.empty();
}

// Hex groups and colons, an embedded IPv4 tail written as above, in a form
// the system reads.
bool is_ipv6(std::string_view text) {
    const bool characters = std::ranges::all_of(text, [](char c) {
        return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
    });
    const auto tail = text.substr(text.rfind(':') + 1);
    return text.find(':') != std::string_view::npos && text.size() <= 45 && characters &&
           (tail.find('.') == std::string_view::npos || is_ipv4(tail)) &&
           socket_io::is_numeric_address(std::string(text));
}

std::expected<std::uint16_t, std::string> parse_port(std::string_view text) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || !is_digit(text.front()) || ec != std::errc{} || end != text.data() + text.size() ||
        value > 65535) {
        return std::unexpected("the port must be a number 0..65535");
    }
    return static_cast<std::uint16_t>(value);
}

}  // namespace

std::expected<ListenAddress, std::string> parse_listen_address(std::string_view text) {
    const auto invalid = [&](std::string_view why) {
        return std::unexpected("invalid listen address \"" + std::string(text) + "\": " + std::string(why));
    };
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return invalid("expected ADDRESS:PORT, as in 127.0.0.1:9457");
    std::string_view host = text.substr(0, colon);
    const auto port = parse_port(text.substr(colon + 1));
    if (!port) return invalid(port.error());
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
        if (!is_ipv6(host)) return invalid("expected an IPv6 address in brackets, as in [::1]:9457");
        return ListenAddress{std::string(host), *port};
    }
    if (host == "localhost") return ListenAddress{"127.0.0.1", *port};
    if (!is_ipv4(host) || !socket_io::is_numeric_address(std::string(host))) {
        return invalid("expected a numeric address, as in 127.0.0.1:9457, 0.0.0.0:9457 or [::]:9457");
    }
    return ListenAddress{std::string(host), *port};
}

std::string address_text(const ListenAddress& address) {
    const bool ipv6 = address.host.find(':') != std::string::npos;
    return (ipv6 ? "[" + address.host + "]" : address.host) + ":" + std::to_string(address.port);
}

}  // namespace vorl::cli
