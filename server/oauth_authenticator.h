// Access by OAuth access token, as the MCP authorization profile asks: the
// network server is a protected resource that trusts one authorization
// server and issues no tokens itself.
//
// A token is checked locally when it is a JWT (server/access_token.h)
// against the keys the authorization server publishes, or, when an
// introspection client is set, by asking its introspection endpoint. Keys
// of the keys file keep working beside tokens. The token is never logged,
// kept or passed on: only its subject goes into the access log.
#ifndef ORVANE_SERVER_OAUTH_AUTHENTICATOR_H_
#define ORVANE_SERVER_OAUTH_AUTHENTICATOR_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "server/access_token.h"
#include "server/authenticator.h"
#include "server/authorization_server.h"
#include "server/person_roles.h"
#include "server/protected_resource.h"

namespace orvane::server {

// Who may use the library, and as which PostgreSQL role: the subjects
// allowed on a library of one person, or, on a PostgreSQL library shared by
// several, each person's role from the roles file or from the token's role
// claim (TokenExpectations::roleClaim).
struct PeopleAllowed {
  std::vector<std::string> subjects;
  std::optional<PersonRoles> roles;
  bool roleFromClaim = false;

  bool shared() const { return roles.has_value() || roleFromClaim; }
};

class OAuthAuthenticator final : public Authenticator {
 public:
  // Seconds since the epoch; replaceable in tests.
  using Now = std::function<std::int64_t()>;

  // `keys`: the keys file's check, or null. Anyone `people` does not allow
  // gets 403 with a good token; so does a key on a shared library, where a
  // key names no person.
  OAuthAuthenticator(ProtectedResource resource, TokenExpectations expected, PeopleAllowed people,
                     std::unique_ptr<Authenticator> keys,
                     std::shared_ptr<AuthorizationServer> server, Now now);

  // 401 without a token or with a bad one (a challenge naming the metadata
  // and the scopes); 403 for a good token of a person not allowed here, or
  // with neither scope; allowed otherwise, with the token's scopes.
  CallerCheck check(std::string_view authorization) override;
  std::string scopeChallenge(std::string_view scope) override;

 private:
  Result<TokenGrant, TokenRefusal> verifyJwt(std::string_view token);
  Result<TokenGrant, TokenRefusal> introspect(std::string_view token);
  CallerCheck refuse(const TokenRefusal& refusal) const;

  const ProtectedResource resource_;
  const TokenExpectations expected_;
  const std::set<std::string, std::less<>> allowedSubjects_;
  const std::optional<PersonRoles> roles_;
  const bool roleFromClaim_;
  const std::unique_ptr<Authenticator> keys_;
  const std::shared_ptr<AuthorizationServer> server_;
  const Now now_;
};

// `subject` as it may stand in the access log: printable ASCII without
// blanks; anything else becomes '?'.
std::string loggableSubject(std::string_view subject);

}  // namespace orvane::server

#endif  // ORVANE_SERVER_OAUTH_AUTHENTICATOR_H_
