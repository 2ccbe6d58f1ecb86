// The HTTP of the metrics server, apart from its sockets: a request head
// taken line by line, and the bytes of the answer to it. The answers are
// those of a plain HTTP/1.1 server that closes each connection after one
// request.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <cli/export/metrics_server.hpp>

namespace vorl::cli::http {

struct Request {
    std::string method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;

    // The value of the first header of that name, in any case.
    const std::string* header(std::string_view name) const;
};

// "METHOD TARGET VERSION\r\n": false for anything else. The method is kept
// even when the rest is refused (a HEAD's answer differs).
bool parse_request_line(std::string_view line, Request& request);
// One header line without its CRLF; a line without a name and value is
// passed over.
void parse_header(std::string_view line, Request& request);

// An answer of a status alone (400, 414), for a head that cannot be read.
std::string status_answer(int status, std::string_view method);
// The answer to a complete request head; `render` makes /metrics.
std::string answer(const Request& request, const MetricsServer::Render& render);

}  // namespace vorl::cli::http
