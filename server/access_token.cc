/*
 * Turns the text of a JWT, or claims that were already vouched for, into a TokenGrant or a
 * TokenRefusal. verifyAccessToken() works from the outside in: shape, parsing, allowed algorithm,
 * matching keys, signature, and only then the claims, which go to checkClaims(). readTokenHeader()
 * shares the first three steps but checks no signature, so its result merely says which key is
 * needed. No state is kept between calls, and the current time is passed in.
 */
#include "server/access_token.h"

#include <cjose/header.h>
#include <cjose/jws.h>

#include <algorithm>
#include <boost/json.hpp>
#include <memory>
#include <optional>

namespace orvane::server {
namespace {

using Jws = std::unique_ptr<cjose_jws_t, decltype(&cjose_jws_release)>;

Failure<TokenRefusal> refuse(TokenRefusal::Kind kind, std::string reason) {
  return fail(TokenRefusal{kind, std::move(reason)});
}

Failure<TokenRefusal> invalid(std::string reason) {
  return refuse(TokenRefusal::Kind::invalid, std::move(reason));
}

// The length is passed along, so the view need not end in a null byte. On success the caller owns
// the parsed token, and what cjose hands out from it lives only as long.
Result<Jws, TokenRefusal> importJws(std::string_view token) {
  cjose_err error{};
  Jws jws(cjose_jws_import(token.data(), token.size(), &error), &cjose_jws_release);
  if (!jws) return refuse(TokenRefusal::Kind::malformed, "the token is not a signed JWT");
  return jws;
}

// Copies the value out, since cjose's pointer belongs to the token. A missing header gives an
// empty string, so a token without "kid" reaches the key lookup with an empty kid.
std::string headerString(cjose_jws_t* jws, const char* name) {
  cjose_err error{};
  cjose_header_t* header = cjose_jws_get_protected(jws);
  if (header == nullptr) return {};
  const char* value = cjose_header_get(header, name, &error);
  return value == nullptr ? std::string() : std::string(value);
}

// A NumericDate (RFC 7519): seconds since the epoch, whole or not.
std::optional<std::int64_t> seconds(const boost::json::value& value) {
  if (value.is_int64()) return value.get_int64();
  if (value.is_uint64()) {
    // Clamped, because a value above INT64_MAX would turn negative in the cast and a far future
    // time would become a past one.
    return static_cast<std::int64_t>(std::min<std::uint64_t>(value.get_uint64(), INT64_MAX));
  }
  if (value.is_double()) {
    const double number = value.get_double();
    if (number != number) return std::nullopt;  // NaN
    // Casting a double outside the int64 range is undefined. INT64_MAX is about 9.22e18, so
    // stopping at 9.0e18 keeps the cast below in range; it drops the fraction, 1000.9 becoming
    // 1000.
    if (number >= 9.0e18) return INT64_MAX;
    if (number <= -9.0e18) return INT64_MIN;
    return static_cast<std::int64_t>(number);
  }
  return std::nullopt;
}

// The expected URI must match a string, or one string entry of an array, exactly. Entries of other
// types are passed over, and an empty array holds nothing.
bool audienceHolds(const boost::json::value& audience, std::string_view expected) {
  if (audience.is_string()) return audience.get_string() == expected;
  if (!audience.is_array()) return false;
  return std::any_of(audience.get_array().begin(), audience.get_array().end(),
                     [&](const boost::json::value& entry) {
                       return entry.is_string() && entry.get_string() == expected;
                     });
}

// The scopes granted: "scope" as a space-separated string (RFC 9068), or
// "scp" as an array or a string, as some servers write it.
void readScopes(const boost::json::object& claims, TokenGrant& grant) {
  auto take = [&](std::string_view scope) {
    if (scope == kReadScope) grant.read = true;
    if (scope == kWriteScope) grant.write = true;
  };
  // Splits at single spaces. For "memories:read memories:write" (28 characters) the pieces are 0
  // to 13 and 14 to 28, then start becomes 29 and the loop ends. Doubled or trailing spaces give
  // empty pieces, which match no scope.
  auto takeList = [&](std::string_view list) {
    std::size_t start = 0;
    while (start <= list.size()) {
      std::size_t end = list.find(' ', start);
      if (end == std::string_view::npos) end = list.size();
      take(list.substr(start, end - start));
      start = end + 1;
    }
  };
  // Both claims are read and their scopes add up, as take() only sets flags. Array entries are
  // compared whole, not split at spaces.
  for (const char* name : {"scope", "scp"}) {
    const auto* value = claims.if_contains(name);
    if (value == nullptr) continue;
    if (value->is_string()) takeList(value->get_string());
    if (value->is_array()) {
      for (const auto& entry : value->get_array()) {
        if (entry.is_string()) take(entry.get_string());
      }
    }
  }
}

// Runs before any key is looked up, so the token's own "alg" can choose only among the algorithms
// keyTypeFor() knows.
Result<TokenHeader, TokenRefusal> headerOf(cjose_jws_t* jws) {
  TokenHeader header{headerString(jws, CJOSE_HDR_ALG), headerString(jws, "kid")};
  if (keyTypeFor(header.algorithm).empty()) {
    return refuse(TokenRefusal::Kind::malformed,
                  "the token is signed with an algorithm this server does not accept");
  }
  return header;
}

}  // namespace

bool looksLikeJwt(std::string_view token) {
  return std::count(token.begin(), token.end(), '.') == 2;
}

Result<TokenHeader, TokenRefusal> readTokenHeader(std::string_view token) {
  if (!looksLikeJwt(token)) {
    return refuse(TokenRefusal::Kind::malformed, "the token is not a signed JWT");
  }
  auto jws = importJws(token);
  if (!jws.ok()) return fail(std::move(jws).error());
  return headerOf(jws->get());
}

Result<TokenGrant, TokenRefusal> verifyAccessToken(std::string_view token, const SigningKeys& keys,
                                                   const TokenExpectations& expected,
                                                   std::int64_t now) {
  if (!looksLikeJwt(token)) {
    return refuse(TokenRefusal::Kind::malformed, "the token is not a signed JWT");
  }
  auto jws = importJws(token);
  if (!jws.ok()) return fail(std::move(jws).error());
  auto header = headerOf(jws->get());
  if (!header.ok()) return fail(std::move(header).error());
  const auto candidates = keys.candidates(header->kid, header->algorithm);
  // Kept apart from a bad signature, so that the caller can fetch the key set again and retry.
  if (candidates.empty()) {
    return refuse(TokenRefusal::Kind::unknownKey,
                  "the token is signed by a key the authorization server does not publish");
  }
  // Several keys may fit the kid and algorithm; one that verifies is enough. A failure with one
  // key only moves on to the next, so its error is dropped.
  const bool verified = std::any_of(candidates.begin(), candidates.end(), [&](const auto* key) {
    cjose_err error{};
    return cjose_jws_verify(jws->get(), key->key.get(), &error);
  });
  if (!verified) return invalid("the token's signature does not verify");
  cjose_err error{};
  std::uint8_t* plaintext = nullptr;
  std::size_t length = 0;
  // The plaintext buffer belongs to the token object: it is not freed here, and `jws` must outlive
  // the parsing below.
  if (!cjose_jws_get_plaintext(jws->get(), &plaintext, &length, &error)) {
    return invalid("the token carries no claims");
  }
  boost::system::error_code parseError;
  boost::json::value claims = boost::json::parse(
      std::string_view(reinterpret_cast<const char*>(plaintext), length), parseError);
  if (parseError || !claims.is_object()) return invalid("the token's claims are not a JSON object");
  return checkClaims(claims.get_object(), expected, now);
}

Result<TokenGrant, TokenRefusal> checkClaims(const boost::json::object& claims,
                                             const TokenExpectations& expected, std::int64_t now,
                                             bool issuerRequired) {
  const auto* issuer = claims.if_contains("iss");
  // An issuer that is present must match even when it is not required: an introspection answer
  // without "iss" passes, one naming another issuer is refused.
  if (issuer != nullptr || issuerRequired) {
    if (issuer == nullptr || !issuer->is_string() || issuer->get_string() != expected.issuer) {
      return invalid("the token was not issued by this server's authorization server");
    }
  }
  const auto* audience = claims.if_contains("aud");
  if (audience == nullptr || !audienceHolds(*audience, expected.audience)) {
    return invalid("the token is meant for another service");
  }
  const std::int64_t leeway = expected.leeway.count();
  const auto* expires = claims.if_contains("exp");
  // A missing "exp" and one that is not a number both end up as no expiry, which is refused.
  const auto expiry = expires == nullptr ? std::nullopt : seconds(*expires);
  if (!expiry) return invalid("the token has no expiry time");
  // With exp 1000 and a leeway of 30, now 1029 passes and 1030 is refused. The first test keeps
  // the sum from overflowing; an expiry that close to INT64_MAX counts as not reached.
  if (*expiry < INT64_MAX - leeway && now >= *expiry + leeway) {
    return invalid("the token has expired");
  }
  // "nbf" may be absent, but one that is present has to be a number.
  if (const auto* notBefore = claims.if_contains("nbf")) {
    const auto start = seconds(*notBefore);
    if (!start) return invalid("the token's nbf is not a time");
    // The mirror of the expiry test: with nbf 1000 and a leeway of 30, now 969 is refused and 970
    // passes. The first test keeps the subtraction from overflowing.
    if (*start > INT64_MIN + leeway && now < *start - leeway) {
      return invalid("the token is not valid yet");
    }
  }
  TokenGrant grant;
  const auto* subject = claims.if_contains(expected.subjectClaim);
  if (subject == nullptr || !subject->is_string() || subject->get_string().empty()) {
    return invalid("the token names no person in its \"" + expected.subjectClaim + "\" claim");
  }
  grant.subject = std::string(subject->get_string());
  // Unlike the subject, a role claim that is absent or not a string does not refuse the token; the
  // role stays empty.
  if (!expected.roleClaim.empty()) {
    const auto* role = claims.if_contains(expected.roleClaim);
    if (role != nullptr && role->is_string()) grant.role = std::string(role->get_string());
  }
  // Cannot fail: a token with neither scope still gets a grant, with read and write both false, so
  // the caller has to look at the flags.
  readScopes(claims, grant);
  return grant;
}

}  // namespace orvane::server
