// The few HTTP requests the network server makes itself, to its
// authorization server: its metadata, its keys, its introspection endpoint.
// Through libcurl, bounded in time and size, without following redirects;
// https only, apart from loopback addresses (a test's own server).
#ifndef ORVANE_SERVER_WEB_FETCH_H_
#define ORVANE_SERVER_WEB_FETCH_H_

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace orvane::server {

struct FetchLimits {
  std::chrono::milliseconds connect = std::chrono::seconds(3);
  std::chrono::milliseconds total = std::chrono::seconds(5);
  std::size_t maxBody = 1024 * 1024;
};

// A form to POST with HTTP Basic client authentication (RFC 6749 2.3.1).
struct FormPost {
  std::string body;  // application/x-www-form-urlencoded
  std::string user;
  std::string password;
};

// The body of a 200 answer to GET `url` (or to the POST of `form`). The error
// names the URL and what went wrong, and nothing of the form.
Result<std::string, std::string> fetchJson(const std::string& url, const FetchLimits& limits,
                                           const std::optional<FormPost>& form = std::nullopt);

// Percent-encodes `text` for a form or a URL.
std::string formEncode(std::string_view text);

// Whether `url` is an absolute https:// URL, or an http:// one on a loopback
// address; without a fragment. `what` names it in the error.
Result<Done, std::string> checkServiceUrl(const std::string& url, std::string_view what);

// The scheme and authority of an absolute URL ("https://host:port"), and its
// path ("" for "/" or none).
struct UrlParts {
  std::string origin;
  std::string path;
};
Result<UrlParts, std::string> splitUrl(const std::string& url);

}  // namespace orvane::server

#endif  // ORVANE_SERVER_WEB_FETCH_H_
