/*
 * Turns a key set's JSON into cjose keys and picks the ones that fit a token's header. parse()
 * filters and imports once; candidates() then compares the stored texts without touching cjose. It
 * checks no signature itself.
 */
#include "server/signing_keys.h"

#include <cjose/jwk.h>

#include <boost/json.hpp>

#include "server/json_members.h"

namespace orvane::server {

std::string_view keyTypeFor(std::string_view algorithm) {
  if (algorithm == "RS256") return "RSA";
  if (algorithm == "ES256") return "EC";
  return {};
}

Result<SigningKeys, std::string> SigningKeys::parse(std::string_view jwks) {
  boost::system::error_code error;
  boost::json::value document = boost::json::parse(jwks, error);
  if (error || !document.is_object()) return fail(std::string("the key set is not a JSON object"));
  const auto* keys = document.get_object().if_contains("keys");
  if (keys == nullptr || !keys->is_array()) {
    return fail(std::string("the key set has no \"keys\" array"));
  }
  SigningKeys set;
  for (const auto& entry : keys->get_array()) {
    // An unusable entry is skipped rather than failing the set, so the result may hold no keys at
    // all.
    if (!entry.is_object()) continue;
    const auto& object = entry.get_object();
    SigningKey key;
    key.type = stringMember(object, "kty");
    if (key.type != "RSA" && key.type != "EC") continue;
    // A key without "use" is kept.
    if (object.contains("use") && stringMember(object, "use") != "sig") continue;
    key.kid = stringMember(object, "kid");
    key.algorithm = stringMember(object, "alg");
    const std::string text = boost::json::serialize(entry);
    cjose_err failure{};
    cjose_jwk_t* imported = cjose_jwk_import(text.data(), text.size(), &failure);
    if (imported == nullptr) continue;  // a key cjose cannot read signs nothing here
    // The deleter ties cjose's release call to the last copy of the SigningKey.
    key.key.reset(imported, [](cjose_jwk_t* jwk) { cjose_jwk_release(jwk); });
    set.keys_.push_back(std::move(key));
  }
  return set;
}

std::vector<const SigningKey*> SigningKeys::candidates(std::string_view kid,
                                                       std::string_view algorithm) const {
  std::vector<const SigningKey*> found;
  // An algorithm other than RS256 or ES256 gives an empty type, which no stored key has, so
  // nothing is found.
  const std::string_view type = keyTypeFor(algorithm);
  for (const auto& key : keys_) {
    if (key.type != type) continue;
    if (!key.algorithm.empty() && key.algorithm != algorithm) continue;
    if (!kid.empty() && key.kid != kid) continue;
    // The pointers lead into keys_ and are valid only while this set lives unchanged.
    found.push_back(&key);
  }
  return found;
}

}  // namespace orvane::server
