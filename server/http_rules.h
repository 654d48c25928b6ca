// The rules of MCP's Streamable HTTP transport that a request's headers must
// pass before its body is read as JSON-RPC, as pure functions of the header
// values.
#ifndef ORVANE_SERVER_HTTP_RULES_H_
#define ORVANE_SERVER_HTTP_RULES_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::server {

// The origins a browser page of this server itself would send: on a
// loopback address http://localhost:PORT, http://127.0.0.1:PORT and
// http://[::1]:PORT (https:// with TLS); elsewhere none (a proxy's public
// name is not known here: --allow-origin names it).
std::vector<std::string> ownOrigins(bool loopback, bool tls, std::uint16_t port);

// Whether the Host header names a loopback host (localhost, 127.0.0.0/8 or
// [::1], with or without a port). A request to a loopback address whose
// Host names anything else has come through DNS rebinding.
bool isLoopbackHostHeader(std::string_view host);

// Whether `origin` is one of `allowed` (compared without letter case).
bool isAllowedOrigin(std::string_view origin, const std::vector<std::string>& allowed);

// Whether an Accept header lists both application/json and
// text/event-stream (parameters such as q= are ignored).
bool acceptsJsonAndEventStream(std::string_view accept);

// Whether a Content-Type header is application/json (a charset or other
// parameter may follow).
bool isJsonContentType(std::string_view contentType);

// The path of a request target, without its query.
std::string_view targetPath(std::string_view target);

}  // namespace orvane::server

#endif  // ORVANE_SERVER_HTTP_RULES_H_
