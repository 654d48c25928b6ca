/*
 * Finds the authorization server's metadata, then uses it to fetch signing keys or to introspect
 * tokens. Both paths go through metadata(), which keeps the first document that discover()
 * accepts. Key fetches are serialized by fetchMutex_, while stateMutex_ is held just long enough
 * to read or swap what is kept. Where both are needed, fetchMutex_ is taken first.
 */
#include "server/authorization_server.h"

#include <boost/json.hpp>
#include <vector>

#include "server/json_members.h"

namespace orvane::server {

// For an issuer whose path is "/t1/", the paths tried are
// "/.well-known/oauth-authorization-server/t1" and "/t1/.well-known/openid-configuration". An
// issuer that does not split as a URL gives no places at all, which makes discover() fail.
std::vector<std::string> metadataUrls(const std::string& issuer) {
  std::string trimmed = issuer;
  while (trimmed.ends_with('/')) trimmed.pop_back();
  auto parts = splitUrl(trimmed);
  if (!parts.ok()) return {};
  return {parts->origin + "/.well-known/oauth-authorization-server" + parts->path,
          trimmed + "/.well-known/openid-configuration"};
}

AuthorizationServer::AuthorizationServer(std::string issuer,
                                         std::optional<IntrospectionClient> introspection,
                                         Fetch fetch, Complain complain,
                                         std::chrono::milliseconds refetchInterval)
    : issuer_(std::move(issuer)),
      introspection_(std::move(introspection)),
      fetch_(std::move(fetch)),
      complain_(std::move(complain)),
      refetchInterval_(refetchInterval) {}

// The first acceptable document wins. Each failed place adds its reason to `problems`, which is
// reported only if none is left to try.
Result<AuthorizationServer::Metadata, std::string> AuthorizationServer::discover() {
  std::string problems;
  for (const auto& url : metadataUrls(issuer_)) {
    auto text = fetch_(url, std::nullopt);
    if (!text.ok()) {
      problems += (problems.empty() ? "" : "; ") + text.error();
      continue;
    }
    boost::system::error_code error;
    boost::json::value document = boost::json::parse(text.value(), error);
    if (error || !document.is_object()) {
      problems += (problems.empty() ? "" : "; ") + url + " is not a JSON object";
      continue;
    }
    const auto& object = document.get_object();
    // RFC 8414 section 3.3: the metadata must name the issuer it was
    // fetched for, or another server could speak for it.
    if (stringMember(object, "issuer") != issuer_) {
      problems += (problems.empty() ? "" : "; ") + url + " names another issuer";
      continue;
    }
    Metadata metadata{stringMember(object, "jwks_uri"),
                      stringMember(object, "introspection_endpoint")};
    for (std::string* endpoint : {&metadata.jwksUri, &metadata.introspectionEndpoint}) {
      // An unusable endpoint is emptied instead of failing the document, so a bad jwks_uri does
      // not stop introspection, or the reverse. Users of the metadata test for empty.
      if (!endpoint->empty() && !checkServiceUrl(*endpoint, "endpoint").ok()) endpoint->clear();
    }
    return metadata;
  }
  return fail("cannot read the metadata of the authorization server " + issuer_ + ": " + problems);
}

Result<AuthorizationServer::Metadata, std::string> AuthorizationServer::metadata() {
  {
    std::lock_guard lock(stateMutex_);
    if (metadata_) return *metadata_;
  }
  // Runs without the lock, so two threads may both discover; the later result is kept. A failure
  // is not kept, and the next call tries again.
  auto found = discover();
  if (!found.ok()) return found;
  std::lock_guard lock(stateMutex_);
  metadata_ = found.value();
  return found;
}

void AuthorizationServer::fetchKeys() {
  {
    std::lock_guard lock(stateMutex_);
    // Noted before the attempt, so a failed fetch also counts towards the refetch interval.
    lastFetch_ = Clock::now();
    ++fetches_;
  }
  auto found = metadata();
  // On this and the later failures keys_ is left alone, and an older set goes on serving.
  if (!found.ok()) return complain_(found.error());
  if (found->jwksUri.empty()) {
    return complain_("the authorization server " + issuer_ + " publishes no usable jwks_uri");
  }
  auto text = fetch_(found->jwksUri, std::nullopt);
  if (!text.ok()) return complain_(text.error());
  auto keys = SigningKeys::parse(text.value());
  if (!keys.ok()) return complain_(found->jwksUri + ": " + keys.error());
  std::lock_guard lock(stateMutex_);
  // Replaces the pointer, not the set behind it: threads still verifying with the old set keep it
  // alive through their own shared_ptr.
  keys_ = std::make_shared<const SigningKeys>(std::move(keys).value());
}

std::shared_ptr<const SigningKeys> AuthorizationServer::keys() {
  {
    std::lock_guard lock(stateMutex_);
    if (keys_) return keys_;
  }
  return refetchKeys();
}

std::shared_ptr<const SigningKeys> AuthorizationServer::refetchKeys() {
  unsigned seen = 0;
  std::shared_ptr<const SigningKeys> kept;
  {
    std::lock_guard lock(stateMutex_);
    // Remembered before any wait for fetchMutex_, to tell afterwards whether another fetch has
    // started since.
    seen = fetches_;
    kept = keys_;
  }
  std::unique_lock fetching(fetchMutex_, std::defer_lock);
  if (kept) {
    // Another thread is fetching already: the keys kept serve meanwhile.
    if (!fetching.try_lock()) return kept;
  } else {
    fetching.lock();
  }
  std::unique_lock lock(stateMutex_);
  // Another thread fetched while this one waited: its keys are as fresh.
  const bool fetchedMeanwhile = fetches_ != seen;
  // With an interval of 10 seconds, a call 4 seconds after the last fetch began gets what is kept,
  // which is null if that fetch failed and none were kept before.
  const bool tooSoon = lastFetch_ && Clock::now() - *lastFetch_ < refetchInterval_;
  if (fetchedMeanwhile || tooSoon) return keys_;
  // Fetch without holding the state lock, so that known keys keep serving.
  lock.unlock();
  // fetchKeys() locks stateMutex_ itself, and a std::mutex cannot be locked twice by one thread,
  // so the unlock above must come first.
  fetchKeys();
  lock.lock();
  return keys_;
}

// A failure is both reported and returned. Answers are not kept, so each call asks the endpoint
// anew.
Result<std::string, std::string> AuthorizationServer::introspect(std::string_view token) {
  auto answer = askIntrospection(token);
  if (!answer.ok()) complain_(answer.error());
  return answer;
}

Result<std::string, std::string> AuthorizationServer::askIntrospection(std::string_view token) {
  if (!introspection_) return fail(std::string("no introspection client is set"));
  auto found = metadata();
  if (!found.ok()) return fail(std::move(found).error());
  if (found->introspectionEndpoint.empty()) {
    return fail("the authorization server " + issuer_ +
                " publishes no usable introspection_endpoint");
  }
  // The token is encoded because a "&", "=" or "+" in it would otherwise change the form's fields.
  FormPost form{"token=" + formEncode(token) + "&token_type_hint=access_token", introspection_->id,
                introspection_->secret};
  return fetch_(found->introspectionEndpoint, form);
}

}  // namespace orvane::server
