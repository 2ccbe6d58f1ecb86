#include "http_answer.hpp"

#include <algorithm>
#include <exception>
#include <optional>

#include <cli/export/exposition.hpp>
#include <log/log.hpp>

namespace vorl::cli::http {
namespace {

constexpr std::string_view index_page =
    "<!DOCTYPE html>\n<html><head><title>vorl-cli export</title></head>\n"
    "<body><h1>vorl-cli export</h1><p><a href=\"/metrics\">Metrics</a></p></body></html>\n";

bool is_space_or_tab(char c) { return c == ' ' || c == '\t'; }

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

// The pieces of `text` between the delimiters, spaces and tabs trimmed from
// each, empty pieces left out.
std::vector<std::string_view> split(std::string_view text, char delimiter) {
    std::vector<std::string_view> pieces;
    std::size_t begin = 0;
    while (begin <= text.size()) {
        const auto end = std::min(text.find(delimiter, begin), text.size());
        auto piece = text.substr(begin, end - begin);
        while (!piece.empty() && is_space_or_tab(piece.front())) piece.remove_prefix(1);
        while (!piece.empty() && is_space_or_tab(piece.back())) piece.remove_suffix(1);
        if (!piece.empty()) pieces.push_back(piece);
        begin = end + 1;
    }
    return pieces;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// %XX decoded; %uXXXX as UTF-8; a lone or malformed % stays as it is.
std::string decode_percent(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const auto hex = [&](std::size_t at, std::size_t count) -> int {
        if (at + count > text.size()) return -1;
        int value = 0;
        for (std::size_t i = at; i < at + count; ++i) {
            const int digit = hex_digit(text[i]);
            if (digit < 0) return -1;
            value = value * 16 + digit;
        }
        return value;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%' || i + 1 >= text.size()) {
            out += text[i];
        } else if (text[i + 1] == 'u') {
            const int code = hex(i + 2, 4);
            if (code < 0) {
                out += text[i];
                continue;
            }
            if (code < 0x80) {
                out += static_cast<char>(code);
            } else if (code < 0x800) {
                out += static_cast<char>(0xC0 | (code >> 6));
                out += static_cast<char>(0x80 | (code & 0x3F));
            } else if (code < 0xD800 || code >= 0xE000) {
                out += static_cast<char>(0xE0 | (code >> 12));
                out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
                out += static_cast<char>(0x80 | (code & 0x3F));
            }
            i += 5;
        } else if (const int byte = hex(i + 1, 2); byte >= 0) {
            out += static_cast<char>(byte);
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

const std::string* Request::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (equal_ignoring_case(key, name)) return &value;
    return nullptr;
}

bool parse_request_line(std::string_view line, Request& request) {
    if (line.size() < 2 || !line.ends_with("\r\n")) return false;
    const auto parts = split(line.substr(0, line.size() - 2), ' ');
    if (!parts.empty()) request.method = parts[0];
    if (parts.size() != 3) return false;
    static constexpr std::string_view methods[] = {"GET",     "HEAD",    "POST",  "PUT",   "DELETE",
                                                   "CONNECT", "OPTIONS", "TRACE", "PATCH", "PRI"};
    if (std::ranges::find(methods, parts[0]) == std::end(methods)) return false;
    if (parts[2] != "HTTP/1.1" && parts[2] != "HTTP/1.0") return false;
    auto target = parts[1];
    target = target.substr(0, target.find('#'));
    const auto pieces = split(target, '?');
    if (pieces.size() > 2) return false;
    if (!pieces.empty()) request.path = decode_percent(pieces[0]);
    return true;
}

// "Name: value\r\n" (the CRLF already cut off); lines without a colon or
// value are passed over.
void parse_header(std::string_view line, Request& request) {
    while (!line.empty() && is_space_or_tab(line.back())) line.remove_suffix(1);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return;
    auto value = line.substr(colon + 1);
    while (!value.empty() && is_space_or_tab(value.front())) value.remove_prefix(1);
    if (value.empty()) return;
    // Taken as sent: a header value is no URL to decode.
    request.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
}

namespace {

std::string_view reason(int status) {
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    default: return "Internal Server Error";
    }
}

struct Response {
    int status = 200;
    std::string content_type;  // none without a body
    std::string body;
    bool allow = false;  // names the methods allowed (405)
};

// The status line and the headers in the order of their names, then the
// body unless the request was a HEAD.
std::string serialize(const Response& response, std::string_view method) {
    const bool head = method == "HEAD";
    std::string out =
        "HTTP/1.1 " + std::to_string(response.status) + " " + std::string(reason(response.status)) + "\r\n";
    if (response.allow) out += "Allow: GET, HEAD\r\n";
    out += "Connection: close\r\n";
    out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    if (!response.content_type.empty()) out += "Content-Type: " + response.content_type + "\r\n";
    out += "\r\n";
    if (!head) out += response.body;
    return out;
}

Response error_response(int status) {
    Response response;
    response.status = status;
    return response;
}

Response page(int status, std::string body, std::string content_type = "text/plain; charset=utf-8") {
    Response response = error_response(status);
    response.content_type = std::move(content_type);
    response.body = std::move(body);
    return response;
}

}  // namespace

std::string status_answer(int status, std::string_view method) { return serialize(error_response(status), method); }

// The answer to a complete request head.
std::string answer(const Request& request, const MetricsServer::Render& render) {
    Response response;
    if (request.path != "/" && request.path != "/metrics") {
        response = page(404, "Not Found\n");
    } else if (request.method != "GET" && request.method != "HEAD") {
        response = page(405, "Method Not Allowed\n");
        response.allow = true;
    } else if (const auto* length = request.header("Content-Length");
               request.header("Transfer-Encoding") || (length && *length != "0")) {
        // A read has no body; one announced is refused, never read.
        response = page(413, "Payload Too Large\n");
    } else if (request.path == "/") {
        response = page(200, std::string(index_page), "text/html; charset=utf-8");
    } else {
        try {
            response = page(200, render(), std::string(exposition_content_type));
        } catch (const std::exception& e) {
            // The cause is the operator's to read, not the client's.
            log::error("making the metrics page failed: {}", e.what());
            response = error_response(500);
        } catch (...) {
            log::error("making the metrics page failed");
            response = error_response(500);
        }
    }
    // A client waiting to send a body hears only that its request is
    // answered: never before a refusal.
    std::string out;
    const auto* expect = request.header("Expect");
    if (expect && equal_ignoring_case(*expect, "100-continue") && response.status == 200) {
        out = "HTTP/1.1 100 Continue\r\n\r\n";
    }
    return out + serialize(response, request.method);
}

}  // namespace vorl::cli::http
