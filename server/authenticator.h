// Who may call the network server: the check every request to /mcp passes
// before it is served.
#ifndef ORVANE_SERVER_AUTHENTICATOR_H_
#define ORVANE_SERVER_AUTHENTICATOR_H_

#include <string>
#include <string_view>
#include <utility>

namespace orvane::server {

// The outcome of one request's check.
struct CallerCheck {
  bool allowed = false;
  // Who called, for the access log: a key's name, never a secret. "-" for
  // an anonymous caller.
  std::string caller = "-";
  // For a refusal: the HTTP status (401 or 403), the WWW-Authenticate value
  // (none when empty) and a sentence for the body.
  int status = 401;
  std::string challenge = "Bearer";
  std::string message;
  // What an allowed caller may do: the scopes memories:read and
  // memories:write of a token; a key may do both.
  bool mayRead = true;
  bool mayWrite = true;
  // The PostgreSQL role the caller's requests run as; empty: the connecting
  // role itself.
  std::string role;

  static CallerCheck allow(std::string caller) {
    CallerCheck check;
    check.allowed = true;
    check.caller = std::move(caller);
    return check;
  }
  static CallerCheck refuse(std::string message, std::string challenge = "Bearer") {
    CallerCheck check;
    check.message = std::move(message);
    check.challenge = std::move(challenge);
    return check;
  }
};

class Authenticator {
 public:
  Authenticator() = default;
  Authenticator(const Authenticator&) = delete;
  Authenticator& operator=(const Authenticator&) = delete;
  virtual ~Authenticator() = default;

  // Checks the request's Authorization header (empty when absent). Called
  // from every worker thread at once.
  virtual CallerCheck check(std::string_view authorization) = 0;

  // The WWW-Authenticate value of a 403 for a caller that lacks `scope`.
  virtual std::string scopeChallenge(std::string_view scope) {
    return "Bearer error=\"insufficient_scope\", scope=\"" + std::string(scope) + "\"";
  }
};

// Lets everyone in: for --no-auth on a loopback address.
class OpenAccess final : public Authenticator {
 public:
  CallerCheck check(std::string_view) override { return CallerCheck::allow("-"); }
};

// The credentials of "Authorization: Bearer TOKEN" (the scheme in any letter
// case, RFC 7235), or nothing for any other header.
std::string_view bearerToken(std::string_view authorization);

}  // namespace orvane::server

#endif  // ORVANE_SERVER_AUTHENTICATOR_H_
