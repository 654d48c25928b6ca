// What the network server knows of the authorization server it trusts: its
// metadata (RFC 8414, or OpenID Connect discovery) and the keys it signs
// access tokens with, fetched when first needed and kept.
//
// A token signed by a key not in the kept set makes the set be fetched
// again, once, and not more often than every `refetchInterval`: a rotated
// key is picked up without a restart, and a stream of tokens naming made-up
// keys costs the authorization server one request per interval. Only the
// thread that fetches waits for the fetch, bounded by the fetch limits (and,
// before any keys are kept, the threads that need them); a token whose key
// is already known never waits.
#ifndef ORVANE_SERVER_AUTHORIZATION_SERVER_H_
#define ORVANE_SERVER_AUTHORIZATION_SERVER_H_

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/result.h"
#include "server/signing_keys.h"
#include "server/web_fetch.h"

namespace orvane::server {

// The client this server introspects opaque tokens as (RFC 7662).
struct IntrospectionClient {
  std::string id;
  std::string secret;
};

class AuthorizationServer {
 public:
  using Clock = std::chrono::steady_clock;
  // Fetches a URL, or POSTs a form to it; replaceable in tests.
  using Fetch = std::function<Result<std::string, std::string>(const std::string& url,
                                                               const std::optional<FormPost>&)>;
  // Where failures to reach the authorization server are reported.
  using Complain = std::function<void(const std::string&)>;

  AuthorizationServer(std::string issuer, std::optional<IntrospectionClient> introspection,
                      Fetch fetch, Complain complain,
                      std::chrono::milliseconds refetchInterval = std::chrono::seconds(10));

  const std::string& issuer() const { return issuer_; }
  bool introspects() const { return introspection_.has_value(); }

  // The keys kept, fetching them first when none are kept yet; null when they
  // cannot be had.
  std::shared_ptr<const SigningKeys> keys();
  // Fetches the keys again, unless they were fetched within the refetch
  // interval or are being fetched by another thread (which this waits for
  // only when no keys are kept yet). Returns the keys kept afterwards; null
  // when there are none.
  std::shared_ptr<const SigningKeys> refetchKeys();

  // The introspection endpoint's answer for `token`, a JSON object; fails
  // when it cannot be asked or answers nonsense.
  Result<std::string, std::string> introspect(std::string_view token);

 private:
  // The metadata's jwks_uri and introspection_endpoint; fetched once.
  struct Metadata {
    std::string jwksUri;
    std::string introspectionEndpoint;
  };
  Result<Metadata, std::string> metadata();
  Result<std::string, std::string> askIntrospection(std::string_view token);
  Result<Metadata, std::string> discover();
  // Fetches the key set; called with fetchMutex_ held.
  void fetchKeys();

  const std::string issuer_;
  const std::optional<IntrospectionClient> introspection_;
  const Fetch fetch_;
  const Complain complain_;
  const std::chrono::milliseconds refetchInterval_;

  // Held by the one thread that fetches.
  std::mutex fetchMutex_;
  // Guards what follows; held only to read or swap them, never while
  // fetching.
  std::mutex stateMutex_;
  std::optional<Metadata> metadata_;
  std::shared_ptr<const SigningKeys> keys_;
  std::optional<Clock::time_point> lastFetch_;
  unsigned fetches_ = 0;
};

// The places of an issuer's metadata, in the order they are tried: RFC
// 8414's (the well-known part inserted before the issuer's path), then
// OpenID Connect discovery's (appended to it).
std::vector<std::string> metadataUrls(const std::string& issuer);

}  // namespace orvane::server

#endif  // ORVANE_SERVER_AUTHORIZATION_SERVER_H_
