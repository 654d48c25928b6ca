// What checking who calls costs the network server per request, with the
// authorization server's keys already kept: a JWT access token signed with
// RS256 (2048-bit key) or ES256, checked by OAuthAuthenticator exactly as a
// request is (signature, claims, subject, scopes), beside a key of the keys
// file. Run: build/bench/orvane-token-check-bench.
#include <benchmark/benchmark.h>
#include <cjose/header.h>
#include <cjose/jwk.h>
#include <cjose/jws.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>

#include "server/access_keys.h"
#include "server/key_authenticator.h"
#include "server/oauth_authenticator.h"

namespace orvane::server {
namespace {

// The issuer and resource go both into the token's claims and into what the authenticator expects,
// so the two sides agree only while they share these constants. The metadata in authenticator()
// repeats the issuer and the keys URL as literal text and must change along with them.
constexpr char kIssuer[] = "https://id.example";
constexpr char kResource[] = "https://memories.example/mcp";
constexpr char kKeysUrl[] = "https://id.example/jwks";

using Key = std::shared_ptr<cjose_jwk_t>;

// Makes a fresh signing key, so its bytes differ from run to run. The exponent bytes 01 00 01 are
// big-endian 65537. The key ID "k" is the one signToken() puts in the token header, which ties a
// token to its entry in the published set.
Key makeKey(bool rsa) {
  static const std::uint8_t kExponent[] = {0x01, 0x00, 0x01};
  cjose_err error{};
  cjose_jwk_t* raw = rsa ? cjose_jwk_create_RSA_random(2048, kExponent, sizeof kExponent, &error)
                         : cjose_jwk_create_EC_random(CJOSE_JWK_EC_P_256, &error);
  cjose_jwk_set_kid(raw, "k", 1, &error);
  return {raw, [](cjose_jwk_t* jwk) { cjose_jwk_release(jwk); }};
}

// Wraps the one key as a JWK set. The false argument leaves the private part out, as a real
// authorization server would.
std::string publicSet(const Key& key) {
  cjose_err error{};
  char* text = cjose_jwk_to_json(key.get(), false, &error);
  std::string set = std::string("{\"keys\":[") + text + "]}";
  std::free(text);  // NOLINT(cppcoreguidelines-no-malloc): cjose's allocation
  return set;
}

std::string signToken(const Key& key, bool rsa) {
  // One reading of the clock serves both iat and exp, so the token lasts exactly 3600 seconds from
  // its making.
  const auto now = static_cast<std::int64_t>(std::time(nullptr));
  const std::string payload =
      boost::json::serialize(boost::json::object{{"iss", kIssuer},
                                                 {"aud", kResource},
                                                 {"sub", "alice"},
                                                 {"iat", now},
                                                 {"exp", now + 3600},
                                                 {"scope", "memories:read memories:write"}});
  cjose_err error{};
  cjose_header_t* header = cjose_header_new(&error);
  cjose_header_set(header, CJOSE_HDR_ALG, rsa ? "RS256" : "ES256", &error);
  cjose_header_set(header, CJOSE_HDR_KID, "k", &error);
  cjose_jws_t* jws =
      cjose_jws_sign(key.get(), header, reinterpret_cast<const std::uint8_t*>(payload.data()),
                     payload.size(), &error);
  cjose_header_release(header);
  const char* compact = nullptr;
  cjose_jws_export(jws, &compact, &error);
  // The compact text belongs to the JWS object, so it is copied before the release below.
  std::string token = compact;
  cjose_jws_release(jws);
  return token;
}

// Builds an authenticator that works without a network: the fetch callback answers from memory.
// Only the keys URL gets the key set; any other URL gets metadata whose jwks_uri leads back to
// that URL. The set is captured by value because the callback outlives this call.
std::unique_ptr<OAuthAuthenticator> authenticator(const std::string& keySet) {
  auto server = std::make_shared<AuthorizationServer>(
      kIssuer, std::nullopt,
      [keySet](const std::string& url,
               const std::optional<FormPost>&) -> Result<std::string, std::string> {
        if (url == kKeysUrl) return keySet;
        return std::string(
            R"({"issuer":"https://id.example","jwks_uri":"https://id.example/jwks"})");
      },
      [](const std::string&) {});
  TokenExpectations expected;
  expected.issuer = kIssuer;
  expected.audience = kResource;
  PeopleAllowed people;
  people.subjects = {"alice"};
  return std::make_unique<OAuthAuthenticator>(
      ProtectedResource(kResource, kIssuer), expected, std::move(people), nullptr,
      std::move(server), [] { return static_cast<std::int64_t>(std::time(nullptr)); });
}

// Argument 0 measures RS256 and 1 measures ES256. Key making and signing stay outside the timed
// loop.
void BM_TokenCheck(benchmark::State& state) {
  const bool rsa = state.range(0) == 0;
  const Key key = makeKey(rsa);
  auto check = authenticator(publicSet(key));
  const std::string header = "Bearer " + signToken(key, rsa);
  // This first check proves that the loop will time accepted tokens rather than a quick refusal,
  // and it takes any first-use work out of the timing. After SkipWithError the loop below runs no
  // iterations.
  if (!check->check(header).allowed) state.SkipWithError("the token was refused");
  for (auto _ : state) benchmark::DoNotOptimize(check->check(header));
  state.SetLabel(rsa ? "RS256" : "ES256");
}
BENCHMARK(BM_TokenCheck)->Arg(0)->Arg(1);

// A token the server must refuse before any signature work: the cost an
// unauthenticated flood imposes.
void BM_TokenRefusedEarly(benchmark::State& state) {
  // The key only fills the published set; the token below has an empty signature part and was
  // never signed with it.
  const Key key = makeKey(true);
  auto check = authenticator(publicSet(key));
  const std::string header = "Bearer eyJhbGciOiJub25lIn0.eyJzdWIiOiJhbGljZSJ9.";  // alg none
  for (auto _ : state) benchmark::DoNotOptimize(check->check(header));
}
BENCHMARK(BM_TokenRefusedEarly);

void BM_KeyCheck(benchmark::State& state) {
  // mkdtemp() overwrites the X characters in place, so this must be a writable array. The key is
  // added before the file is opened, and the file is unlinked before rmdir(), which removes only
  // empty folders.
  char folder[] = "/tmp/orvane-token-bench-XXXXXX";
  if (mkdtemp(folder) == nullptr) return state.SkipWithError("no temporary folder");
  const std::string path = std::string(folder) + "/keys";
  auto added = addKey(path, "laptop");
  if (!added.ok()) return state.SkipWithError(added.error().c_str());
  auto keys = KeyAuthenticator::open(path, [](const std::string&) {});
  if (!keys.ok()) return state.SkipWithError(keys.error().c_str());
  const std::string header = "Bearer " + added.value();
  for (auto _ : state) benchmark::DoNotOptimize((*keys)->check(header));
  ::unlink(path.c_str());
  ::rmdir(folder);
}
BENCHMARK(BM_KeyCheck);

}  // namespace
}  // namespace orvane::server

BENCHMARK_MAIN();
