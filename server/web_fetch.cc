/*
 * Checks service URLs and fetches documents over HTTP with libcurl, holding its handles in owning
 * pointers. Both checkServiceUrl() and splitUrl() rest on parse(), so they read a URL the same
 * way. fetchJson() applies the check first, then runs one blocking transfer whose body collect()
 * gathers in a Sink up to a limit. The body comes back as text; parsing it as JSON is the caller's
 * part.
 */
#include "server/web_fetch.h"

#include <curl/curl.h>

#include <memory>

#include "server/http_options.h"

namespace orvane::server {
namespace {

using Easy = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using Url = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

// What one transfer shares with its callback. `overflow` tells a body over the limit from other
// write failures.
struct Sink {
  std::string body;
  std::size_t limit = 0;
  bool overflow = false;
};

std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const std::size_t bytes = size * count;
  // Tested before appending, so the body never grows past the limit: with a limit of 100 and 60
  // bytes held, a chunk of 40 fits and one of 50 stops the transfer.
  if (sink->body.size() + bytes > sink->limit) {
    sink->overflow = true;
    return 0;  // stops the transfer
  }
  sink->body.append(data, bytes);
  return bytes;
}

// A part the URL lacks and a failed read both give an empty string. libcurl allocates the text, so
// it is copied and then released with curl_free().
std::string part(CURLU* url, CURLUPart which) {
  char* text = nullptr;
  if (curl_url_get(url, which, &text, 0) != CURLUE_OK || text == nullptr) return {};
  std::string copy(text);
  curl_free(text);
  return copy;
}

struct Parsed {
  std::string scheme;
  std::string host;
  std::string port;
  std::string path;
  bool fragment = false;
};

Result<Parsed, std::string> parse(const std::string& url) {
  Url handle(curl_url(), &curl_url_cleanup);
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    return fail("\"" + url + "\" is not an absolute URL");
  }
  Parsed parsed;
  parsed.scheme = part(handle.get(), CURLUPART_SCHEME);
  parsed.host = part(handle.get(), CURLUPART_HOST);
  // Empty unless the URL spells out a port, as no default is asked for.
  parsed.port = part(handle.get(), CURLUPART_PORT);
  parsed.path = part(handle.get(), CURLUPART_PATH);
  parsed.fragment = !part(handle.get(), CURLUPART_FRAGMENT).empty();
  return parsed;
}

bool loopback(std::string host) {
  // libcurl gives an IPv6 host in brackets, so [::1] is reduced to ::1 before the test.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  return isLoopbackHost(host);
}

}  // namespace

std::string formEncode(std::string_view text) {
  // The null handle is allowed by current libcurl, which ignores it here. Spaces become %20, not a
  // plus sign.
  char* escaped = curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size()));
  if (escaped == nullptr) return {};
  std::string copy(escaped);
  curl_free(escaped);
  return copy;
}

// `what` names the setting in the error text, so a user can tell which URL was refused.
Result<Done, std::string> checkServiceUrl(const std::string& url, std::string_view what) {
  auto parsed = parse(url);
  if (!parsed.ok()) return fail(std::string(what) + ": " + parsed.error());
  if (parsed->fragment)
    return fail(std::string(what) + " \"" + url + "\" must not have a #fragment");
  if (parsed->scheme == "https") return Done{};
  if (parsed->scheme == "http" && loopback(parsed->host)) return Done{};
  return fail(std::string(what) + " \"" + url +
              "\" must be an https:// URL (http:// only on a loopback address)");
}

Result<UrlParts, std::string> splitUrl(const std::string& url) {
  auto parsed = parse(url);
  if (!parsed.ok()) return fail(std::move(parsed).error());
  UrlParts parts;
  // The origin keeps an IPv6 host's brackets and an explicit port. User info, query and fragment
  // are not carried over.
  parts.origin = parsed->scheme + "://" + parsed->host;
  if (!parsed->port.empty()) parts.origin += ":" + parsed->port;
  // A bare "/" becomes empty, so that appending the path to another one leaves no trailing slash.
  parts.path = parsed->path == "/" ? std::string() : parsed->path;
  return parts;
}

Result<std::string, std::string> fetchJson(const std::string& url, const FetchLimits& limits,
                                           const std::optional<FormPost>& form) {
  if (auto allowed = checkServiceUrl(url, "the URL"); !allowed.ok()) {
    return fail(std::move(allowed).error());
  }
  Easy easy(curl_easy_init(), &curl_easy_cleanup);
  if (!easy) return fail("cannot fetch " + url + ": out of memory");
  Sink sink;
  sink.limit = limits.maxBody;
  CURL* handle = easy.get();
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are not followed, because the check above covered only the URL given; a 302 ends as
  // an error at the status test.
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps libcurl from using signals for timeouts, which matters in a program with several
  // threads.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(limits.connect.count()));  // NOLINT(google-runtime-int)
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS,
                   static_cast<long>(limits.total.count()));  // NOLINT(google-runtime-int)
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &sink);
  curl_slist* headers = curl_slist_append(nullptr, "Accept: application/json");
  // libcurl does not copy the header list, so this owner must outlive curl_easy_perform().
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headerList(headers,
                                                                         &curl_slist_free_all);
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
  if (form) {
    // Setting the body also turns the request into a POST. libcurl keeps only the pointer, so
    // `form` must stay unchanged until the transfer ends.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, form->body.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
    curl_easy_setopt(handle, CURLOPT_USERNAME, form->user.c_str());
    curl_easy_setopt(handle, CURLOPT_PASSWORD, form->password.c_str());
  }
  const CURLcode code = curl_easy_perform(handle);
  // Tested before the code: when collect() returns 0, libcurl reports a general write error, which
  // would hide the real reason.
  if (sink.overflow) {
    return fail(url + " answered more than " + std::to_string(limits.maxBody) + " bytes");
  }
  if (code != CURLE_OK) return fail("cannot fetch " + url + ": " + curl_easy_strerror(code));
  long status = 0;  // NOLINT(google-runtime-int): libcurl's type
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  // Other success codes, such as 204, are refused too.
  if (status != 200) return fail(url + " answered HTTP " + std::to_string(status));
  return std::move(sink.body);
}

}  // namespace orvane::server
