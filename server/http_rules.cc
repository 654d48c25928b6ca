/*
 * Checks single header values and cuts the path out of a request target. The functions keep no
 * state, so threads may call them at the same time, and text that does not parse gives false, not
 * an error.
 */
#include "server/http_rules.h"

#include <boost/asio/ip/address.hpp>
#include <cctype>

namespace orvane::server {
namespace {

// The result points into the caller's text and lasts no longer than that.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The casts matter: std::tolower is undefined for a negative char, which bytes above 127 can
    // be.
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// The media type of one element of a header list, without parameters.
std::string_view mediaType(std::string_view element) {
  return trimmed(element.substr(0, element.find(';')));
}

}  // namespace

// `port` must be the port really bound, not the 0 that asks for any.
std::vector<std::string> ownOrigins(bool loopback, bool tls, std::uint16_t port) {
  if (!loopback) return {};
  const std::string scheme = tls ? "https://" : "http://";
  const std::string suffix = ":" + std::to_string(port);
  return {scheme + "localhost" + suffix, scheme + "127.0.0.1" + suffix, scheme + "[::1]" + suffix};
}

bool isLoopbackHostHeader(std::string_view host) {
  host = trimmed(host);
  std::string_view name = host;
  if (host.starts_with('[')) {
    std::size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    name = host.substr(1, close - 1);
    std::string_view rest = host.substr(close + 1);
    // Only a port may follow the bracket: "[::1]:80" leaves the name "::1", "[::1]x" is refused.
    // The port's digits are not looked at.
    if (!rest.empty() && !rest.starts_with(':')) return false;
  } else if (std::size_t colon = host.find(':'); colon != std::string_view::npos) {
    name = host.substr(0, colon);
  }
  if (equalsIgnoringCase(name, "localhost")) return true;
  boost::system::error_code error;
  auto address = boost::asio::ip::make_address(std::string(name), error);
  return !error && address.is_loopback();
}

bool isAllowedOrigin(std::string_view origin, const std::vector<std::string>& allowed) {
  origin = trimmed(origin);
  for (const std::string& candidate : allowed) {
    if (equalsIgnoringCase(origin, candidate)) return true;
  }
  return false;
}

bool acceptsJsonAndEventStream(std::string_view accept) {
  bool json = false;
  bool eventStream = false;
  while (!accept.empty()) {
    std::size_t comma = accept.find(',');
    std::string_view type = mediaType(accept.substr(0, comma));
    json = json || equalsIgnoringCase(type, "application/json");
    eventStream = eventStream || equalsIgnoringCase(type, "text/event-stream");
    if (comma == std::string_view::npos) break;
    accept.remove_prefix(comma + 1);
  }
  return json && eventStream;
}

bool isJsonContentType(std::string_view contentType) {
  return equalsIgnoringCase(mediaType(contentType), "application/json");
}

// Without a "?" find gives npos, and substr then keeps the whole target.
std::string_view targetPath(std::string_view target) { return target.substr(0, target.find('?')); }

}  // namespace orvane::server
