// The checks an access token passes before it lets anyone in: a JWT access
// token (RFC 9068) signed by the authorization server, or the answer of its
// introspection endpoint (RFC 7662) for an opaque one.
//
// Signatures are checked by cjose against the server's published keys, with
// the algorithms allowed here only (RS256, ES256): never "none", never an
// HMAC algorithm, which would take a public key for a shared secret. The
// claims must name the authorization server (iss) and this server's
// canonical resource URI among the audiences (aud, RFC 8707), and the time
// must lie within nbf and exp, give or take a small leeway.
#ifndef ORVANE_SERVER_ACCESS_TOKEN_H_
#define ORVANE_SERVER_ACCESS_TOKEN_H_

#include <boost/json/object.hpp>
#include <chrono>
#include <string>
#include <string_view>

#include "common/result.h"
#include "server/signing_keys.h"

namespace orvane::server {

inline constexpr char kReadScope[] = "memories:read";
inline constexpr char kWriteScope[] = "memories:write";

// What the token says about its bearer, once checked.
struct TokenGrant {
  std::string subject;
  // The value of the role claim, when one is set and the token carries it.
  std::string role;
  bool read = false;   // memories:read
  bool write = false;  // memories:write
};

struct TokenRefusal {
  enum class Kind {
    // Not a JWS in compact form, or not signed with an allowed algorithm.
    malformed,
    // Signed by a key that is not in the key set: worth fetching it again.
    unknownKey,
    // A bad signature, or claims that do not hold.
    invalid,
  };
  Kind kind = Kind::invalid;
  // A sentence for the error_description of the answer; never holds any
  // part of the token.
  std::string reason;
};

struct TokenExpectations {
  std::string issuer;
  std::string audience;  // the canonical resource URI
  std::string subjectClaim = "sub";
  // The claim naming the person's PostgreSQL role; empty: none.
  std::string roleClaim;
  std::chrono::seconds leeway{30};
};

// The algorithm and key id of a compact JWS's protected header, read without
// checking anything else; fails for what is not one.
struct TokenHeader {
  std::string algorithm;
  std::string kid;
};
Result<TokenHeader, TokenRefusal> readTokenHeader(std::string_view token);

// Checks a JWT access token's signature against `keys` and its claims against
// `expected` at time `now` (seconds since the epoch).
Result<TokenGrant, TokenRefusal> verifyAccessToken(std::string_view token, const SigningKeys& keys,
                                                   const TokenExpectations& expected,
                                                   std::int64_t now);

// Checks the claims of a token, from a verified JWT or an introspection
// answer. `issuerRequired`: false for introspection, where iss is optional.
Result<TokenGrant, TokenRefusal> checkClaims(const boost::json::object& claims,
                                             const TokenExpectations& expected, std::int64_t now,
                                             bool issuerRequired = true);

// Whether `token` has the form of a JWS in compact form (three parts).
bool looksLikeJwt(std::string_view token);

}  // namespace orvane::server

#endif  // ORVANE_SERVER_ACCESS_TOKEN_H_
