/*
 * Builds HTTP/1.1 requests as plain text and carries them over one blocking loopback socket;
 * Boost.Beast parses the replies. Since a request is just bytes, a test can also send a malformed
 * or partial one. The socket and the read buffer live as long as the connection: bytes that arrive
 * beyond one reply stay in the buffer, and the next read or readiness check starts from them.
 */
#include "tests/support/http_client.h"

#include <poll.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <stdexcept>

namespace orvane::testing {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

struct HttpConnection::State {
  // Declared before the socket, which is built on it and must be destroyed first.
  net::io_context context;
  tcp::socket socket{context};
  beast::flat_buffer buffer;
};

std::string requestBytes(std::string_view method, std::string_view target, std::uint16_t port,
                         const Headers& headers, std::string_view body) {
  std::string bytes = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\n";
  bool hostGiven = false;
  for (const auto& [name, value] : headers) {
    std::string lower;
    for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "host") {
      hostGiven = true;
      // The flag is already set here, so an empty Host suppresses the default line as well.
      if (value.empty()) continue;
    }
    bytes += name + ": " + value + "\r\n";
  }
  if (!hostGiven) bytes = bytes + "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  if (!body.empty()) bytes += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  bytes += "\r\n";
  bytes += body;
  return bytes;
}

HttpConnection::HttpConnection(std::uint16_t port) : state_(std::make_unique<State>()) {
  beast::error_code error;
  state_->socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port), error);
  if (error) throw std::runtime_error("cannot connect to the server: " + error.message());
}

HttpConnection::~HttpConnection() = default;

bool HttpConnection::send(std::string_view bytes) {
  beast::error_code error;
  net::write(state_->socket, net::buffer(bytes.data(), bytes.size()), error);
  return !error;
}

bool HttpConnection::readable(std::chrono::milliseconds wait) {
  // Bytes left over from an earlier read are no longer in the socket, so poll() alone would miss
  // them.
  if (state_->buffer.size() > 0) return true;
  pollfd descriptor{state_->socket.native_handle(), POLLIN, 0};
  // Zero (timeout) and -1 (failure) both count as not readable.
  return ::poll(&descriptor, 1, static_cast<int>(wait.count())) > 0;
}

std::optional<HttpReply> HttpConnection::read() {
  http::response_parser<http::string_body> parser;
  // A body over 64 MiB (67,108,864 bytes) ends the read with an error, and so without a reply.
  parser.body_limit(64 * 1024 * 1024);
  beast::error_code error;
  http::read(state_->socket, state_->buffer, parser, error);
  if (error) return std::nullopt;
  HttpReply reply;
  const auto& response = parser.get();
  reply.status = response.result_int();
  for (const auto& field : response) {
    std::string name;
    for (char c : field.name_string()) {
      name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    // Names are lower-cased first, so repeated fields share one key and the last value stays.
    reply.headers[name] = std::string(field.value());
  }
  reply.body = response.body();
  return reply;
}

bool HttpConnection::closedByServer() {
  char byte;
  beast::error_code error;
  // Blocks until a byte or the end arrives, and consumes the byte it gets.
  std::size_t n = state_->socket.read_some(net::buffer(&byte, 1), error);
  return n == 0 && error;
}

void HttpConnection::shutdownSend() {
  beast::error_code ignored;
  state_->socket.shutdown(tcp::socket::shutdown_send, ignored);
}

Headers mcpHeaders(const std::string& key) {
  Headers headers = {{"Accept", "application/json, text/event-stream"},
                     {"Content-Type", "application/json"}};
  if (!key.empty()) headers.emplace_back("Authorization", "Bearer " + key);
  return headers;
}

HttpReply postMcp(std::uint16_t port, std::string_view body, const Headers& headers) {
  HttpConnection connection(port);
  connection.send(requestBytes("POST", "/mcp", port, headers, body));
  auto reply = connection.read();
  if (!reply) throw std::runtime_error("the server closed the connection without a reply");
  return *reply;
}

}  // namespace orvane::testing
