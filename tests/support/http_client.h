// A plain HTTP/1.1 client for tests of the network server, on Boost.Beast:
// raw bytes out, one parsed response back. Connects to 127.0.0.1 only.
#ifndef ORVANE_TESTS_SUPPORT_HTTP_CLIENT_H_
#define ORVANE_TESTS_SUPPORT_HTTP_CLIENT_H_

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::testing {

struct HttpReply {
  unsigned status = 0;
  // Header names in lower case.
  std::map<std::string, std::string> headers;
  std::string body;

  std::string header(const std::string& lowerName) const {
    auto found = headers.find(lowerName);
    return found == headers.end() ? std::string() : found->second;
  }
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// The bytes of a request: the request line, "Host: 127.0.0.1:PORT" unless
// `headers` names a Host (an empty value leaves it out), the headers, a
// Content-Length for a non-empty body, and the body.
std::string requestBytes(std::string_view method, std::string_view target, std::uint16_t port,
                         const Headers& headers, std::string_view body);

// One connection to 127.0.0.1:port. Errors of the harness (no connection)
// throw std::runtime_error.
class HttpConnection {
 public:
  explicit HttpConnection(std::uint16_t port);
  ~HttpConnection();
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  // Sends bytes as they are; false when the server closed the connection.
  bool send(std::string_view bytes);
  // Whether the server has sent something (or closed) within `wait`.
  bool readable(std::chrono::milliseconds wait);
  // Reads one response; nothing when the connection closed first (or broke).
  std::optional<HttpReply> read();
  // Whether the server closed the connection: reading ends without data.
  bool closedByServer();
  // Closes this side for writing, as a client that has sent everything.
  void shutdownSend();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The MCP headers a client sends (Accept, Content-Type), with a bearer key
// when `key` is not empty.
Headers mcpHeaders(const std::string& key);

// POSTs `body` to /mcp on a fresh connection and reads the reply.
HttpReply postMcp(std::uint16_t port, std::string_view body, const Headers& headers);

}  // namespace orvane::testing

#endif  // ORVANE_TESTS_SUPPORT_HTTP_CLIENT_H_
