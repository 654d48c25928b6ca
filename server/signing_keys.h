// The public keys an authorization server signs its access tokens with: its
// JSON Web Key Set (RFC 7517), read by cjose.
#ifndef ORVANE_SERVER_SIGNING_KEYS_H_
#define ORVANE_SERVER_SIGNING_KEYS_H_

#include <cjose/jwk.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace orvane::server {

struct SigningKey {
  std::string kid;  // empty when the set gives none
  // "RSA" or "EC".
  std::string type;
  // The "alg" the set ties the key to; empty when it ties it to none.
  std::string algorithm;
  std::shared_ptr<cjose_jwk_t> key;
};

class SigningKeys {
 public:
  // The signing keys of a JWKS document. Keys marked for encryption ("use":
  // "enc") and of types that cannot sign with an allowed algorithm ("oct",
  // "OKP") are left out. Fails when the text is not a key set.
  static Result<SigningKeys, std::string> parse(std::string_view jwks);

  // The keys that may have signed a token with header `kid` (empty: none in
  // the header) and `algorithm`: the key named by the kid, or, without a kid,
  // every key of the right type.
  std::vector<const SigningKey*> candidates(std::string_view kid, std::string_view algorithm) const;

  std::size_t size() const { return keys_.size(); }

 private:
  std::vector<SigningKey> keys_;
};

// The key type an allowed algorithm needs ("RSA" for RS256, "EC" for ES256);
// empty for every other algorithm.
std::string_view keyTypeFor(std::string_view algorithm);

}  // namespace orvane::server

#endif  // ORVANE_SERVER_SIGNING_KEYS_H_
