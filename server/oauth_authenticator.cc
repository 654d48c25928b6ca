/*
 * Decides whether the bearer of an Authorization header may use the library, and with which scopes
 * and role. check tries the optional keys first, then has the token verified by verifyJwt or
 * introspect, and only then asks whether the person is allowed and a scope was granted. Both
 * verifiers give a TokenGrant or a TokenRefusal, which refuse turns into a challenge.
 */
#include "server/oauth_authenticator.h"

#include <boost/json.hpp>

namespace orvane::server {

std::string loggableSubject(std::string_view subject) {
  std::string shown;
  for (char c : subject.substr(0, 200)) {
    // Where char is signed, bytes from 0x80 up would be negative; the cast makes them compare as
    // 128 to 255.
    const auto byte = static_cast<unsigned char>(c);
    shown += byte > 0x20 && byte < 0x7f ? c : '?';
  }
  return shown.empty() ? "?" : shown;
}

OAuthAuthenticator::OAuthAuthenticator(ProtectedResource resource, TokenExpectations expected,
                                       PeopleAllowed people, std::unique_ptr<Authenticator> keys,
                                       std::shared_ptr<AuthorizationServer> server, Now now)
    : resource_(std::move(resource)),
      expected_(std::move(expected)),
      allowedSubjects_(people.subjects.begin(), people.subjects.end()),
      roles_(std::move(people.roles)),
      roleFromClaim_(people.roleFromClaim),
      keys_(std::move(keys)),
      server_(std::move(server)),
      now_(std::move(now)) {}

// The reason goes into both the message and the challenge, so the wording in a TokenRefusal
// reaches the client.
CallerCheck OAuthAuthenticator::refuse(const TokenRefusal& refusal) const {
  CallerCheck check =
      CallerCheck::refuse("Unauthorized: " + refusal.reason,
                          resource_.challenge("invalid_token", refusal.reason, kAllScopes));
  return check;
}

Result<TokenGrant, TokenRefusal> OAuthAuthenticator::verifyJwt(std::string_view token) {
  if (!looksLikeJwt(token)) {
    return fail(TokenRefusal{TokenRefusal::Kind::malformed, "the token is not a signed JWT"});
  }
  auto keys = server_->keys();
  if (!keys) {
    return fail(TokenRefusal{TokenRefusal::Kind::invalid,
                             "the authorization server's keys cannot be had now"});
  }
  auto grant = verifyAccessToken(token, *keys, expected_, now_());
  if (grant.ok() || grant.error().kind != TokenRefusal::Kind::unknownKey) return grant;
  // A key the kept set lacks: perhaps the authorization server rotated its
  // keys since they were fetched.
  auto fresh = server_->refetchKeys();
  // The very same key set would only fail again, and without a fresh one the first unknownKey
  // refusal stands. The token is verified twice at most, with one refetch between.
  if (!fresh || fresh == keys) return grant;
  return verifyAccessToken(token, *fresh, expected_, now_());
}

Result<TokenGrant, TokenRefusal> OAuthAuthenticator::introspect(std::string_view token) {
  auto answer = server_->introspect(token);
  if (!answer.ok()) {
    return fail(TokenRefusal{TokenRefusal::Kind::invalid,
                             "the authorization server cannot be asked about the token now"});
  }
  boost::system::error_code error;
  boost::json::value document = boost::json::parse(answer.value(), error);
  if (error || !document.is_object()) {
    return fail(TokenRefusal{TokenRefusal::Kind::invalid,
                             "the authorization server's answer about the token is not JSON"});
  }
  const auto& claims = document.get_object();
  const auto* active = claims.if_contains("active");
  // Only a JSON true passes; a missing "active" or the string "true" is refused.
  if (active == nullptr || !active->is_bool() || !active->get_bool()) {
    return fail(TokenRefusal{TokenRefusal::Kind::invalid, "the token is not active"});
  }
  return checkClaims(claims, expected_, now_(), false);
}

CallerCheck OAuthAuthenticator::check(std::string_view authorization) {
  const std::string_view token = bearerToken(authorization);
  if (token.empty()) {
    return CallerCheck::refuse(
        "Unauthorized: sign in, and send the access token as "
        "'Authorization: Bearer TOKEN'",
        resource_.challenge({}, {}, kAllScopes));
  }
  // A key that matches settles the matter here, with access or with a 403. One that does not match
  // is no refusal yet, since the same header may carry an access token.
  if (keys_) {
    CallerCheck byKey = keys_->check(authorization);
    if (byKey.allowed && (roles_ || roleFromClaim_)) {
      CallerCheck check = CallerCheck::refuse(
          "Forbidden: a key names no person on this shared library; sign in instead", "");
      check.status = 403;
      check.caller = byKey.caller;
      return check;
    }
    if (byKey.allowed) return byKey;
  }
  // Without introspection every token goes to verifyJwt, which refuses one that is not a JWT as
  // malformed, without fetching keys.
  Result<TokenGrant, TokenRefusal> grant =
      looksLikeJwt(token) || !server_->introspects() ? verifyJwt(token) : introspect(token);
  if (!grant.ok()) return refuse(grant.error());
  std::string role;
  if (roles_) role = roles_->roleOf(grant->subject).value_or("");
  // The claim replaces what the roles file gave, even when it is empty: "alice_memories" from the
  // file and "" from the claim leave no role, hence a 403.
  if (roleFromClaim_) role = grant->role;
  // On a shared library an empty role means not allowed and the subject list is not consulted;
  // otherwise the list alone decides.
  const bool allowed =
      roles_ || roleFromClaim_ ? !role.empty() : allowedSubjects_.contains(grant->subject);
  if (!allowed) {
    CallerCheck check = CallerCheck::refuse(
        "Forbidden: this account may not use this library; the server's administrator "
        "can allow it",
        "");
    check.status = 403;
    check.caller = loggableSubject(grant->subject);
    return check;
  }
  // One scope is enough to get in; mayRead and mayWrite below carry which of them were granted.
  if (!grant->read && !grant->write) {
    CallerCheck check = CallerCheck::refuse(
        "Forbidden: the token grants neither memories:read nor memories:write",
        resource_.challenge("insufficient_scope", "the token grants no scope of this server",
                            kAllScopes));
    check.status = 403;
    check.caller = loggableSubject(grant->subject);
    return check;
  }
  CallerCheck check = CallerCheck::allow(loggableSubject(grant->subject));
  check.mayRead = grant->read;
  check.mayWrite = grant->write;
  check.role = std::move(role);
  return check;
}

// Names just the one scope the tool needs, where the challenges in check name all of them.
std::string OAuthAuthenticator::scopeChallenge(std::string_view scope) {
  return resource_.challenge("insufficient_scope", "the tool needs the scope " + std::string(scope),
                             scope);
}

}  // namespace orvane::server
