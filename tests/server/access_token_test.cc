#include "server/access_token.h"

#include <cjose/header.h>
#include <cjose/jwk.h>
#include <cjose/jws.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cstring>
#include <memory>
#include <string>

namespace orvane::server {
namespace {

constexpr std::int64_t kNow = 1'800'000'000;
constexpr char kIssuer[] = "https://id.example";
constexpr char kResource[] = "https://memories.example/mcp";

using Key = std::shared_ptr<cjose_jwk_t>;

Key rsaKey(const char* kid) {
  static const std::uint8_t kExponent[] = {0x01, 0x00, 0x01};
  cjose_err error{};
  Key key(cjose_jwk_create_RSA_random(2048, kExponent, sizeof kExponent, &error),
          [](cjose_jwk_t* jwk) { cjose_jwk_release(jwk); });
  cjose_jwk_set_kid(key.get(), kid, std::strlen(kid), &error);
  return key;
}

Key ecKey(const char* kid) {
  cjose_err error{};
  Key key(cjose_jwk_create_EC_random(CJOSE_JWK_EC_P_256, &error),
          [](cjose_jwk_t* jwk) { cjose_jwk_release(jwk); });
  cjose_jwk_set_kid(key.get(), kid, std::strlen(kid), &error);
  return key;
}

// The public half of `keys` as a JWKS document.
std::string keySet(std::initializer_list<Key> keys) {
  boost::json::array entries;
  for (const auto& key : keys) {
    cjose_err error{};
    char* text = cjose_jwk_to_json(key.get(), false, &error);
    entries.push_back(boost::json::parse(text));
    std::free(text);  // NOLINT(cppcoreguidelines-no-malloc): cjose's allocation
  }
  return boost::json::serialize(boost::json::object{{"keys", entries}});
}

std::string sign(const Key& key, const char* algorithm, const boost::json::object& claims,
                 bool withKid = true) {
  cjose_err error{};
  cjose_header_t* header = cjose_header_new(&error);
  cjose_header_set(header, CJOSE_HDR_ALG, algorithm, &error);
  if (withKid)
    cjose_header_set(header, CJOSE_HDR_KID, cjose_jwk_get_kid(key.get(), &error), &error);
  const std::string payload = boost::json::serialize(claims);
  cjose_jws_t* jws =
      cjose_jws_sign(key.get(), header, reinterpret_cast<const std::uint8_t*>(payload.data()),
                     payload.size(), &error);
  cjose_header_release(header);
  EXPECT_NE(jws, nullptr) << error.message;
  const char* compact = nullptr;
  cjose_jws_export(jws, &compact, &error);
  std::string token(compact);
  cjose_jws_release(jws);
  return token;
}

boost::json::object goodClaims() {
  return {{"iss", kIssuer},    {"aud", kResource}, {"sub", "alice"},
          {"exp", kNow + 300}, {"iat", kNow},      {"scope", "memories:read memories:write"}};
}

class AccessTokenTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    rsa_ = new Key(rsaKey("r1"));  // NOLINT(cppcoreguidelines-owning-memory)
    ec_ = new Key(ecKey("e1"));    // NOLINT(cppcoreguidelines-owning-memory)
  }
  static void TearDownTestSuite() {
    delete rsa_;  // NOLINT(cppcoreguidelines-owning-memory)
    delete ec_;   // NOLINT(cppcoreguidelines-owning-memory)
  }

  void SetUp() override {
    auto parsed = SigningKeys::parse(keySet({*rsa_, *ec_}));
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    keys_ = std::move(parsed).value();
    expected_.issuer = kIssuer;
    expected_.audience = kResource;
  }

  Result<TokenGrant, TokenRefusal> verify(const std::string& token) {
    return verifyAccessToken(token, keys_, expected_, kNow);
  }

  static Key* rsa_;
  static Key* ec_;
  SigningKeys keys_;
  TokenExpectations expected_;
};

Key* AccessTokenTest::rsa_ = nullptr;
Key* AccessTokenTest::ec_ = nullptr;

TEST_F(AccessTokenTest, GoodTokensOfEachAllowedAlgorithm) {
  for (const auto& [key, algorithm] : {std::pair{*rsa_, "RS256"}, std::pair{*ec_, "ES256"}}) {
    auto grant = verify(sign(key, algorithm, goodClaims()));
    ASSERT_TRUE(grant.ok()) << algorithm << ": " << grant.error().reason;
    EXPECT_EQ(grant->subject, "alice");
    EXPECT_TRUE(grant->read);
    EXPECT_TRUE(grant->write);
  }
  // Without a kid, the key of the right type is tried.
  EXPECT_TRUE(verify(sign(*rsa_, "RS256", goodClaims(), false)).ok());
}

TEST_F(AccessTokenTest, ClaimsTable) {
  struct Case {
    const char* name;
    boost::json::object changes;
    const char* erase;
    const char* refusal;  // nullptr: accepted
    bool read = true;
    bool write = true;
  };
  const Case cases[] = {
      {"audience among several",
       {{"aud", boost::json::array{"other", kResource}}},
       nullptr,
       nullptr},
      {"another audience", {{"aud", "https://other.example/mcp"}}, nullptr, "another service"},
      {"audience only as a prefix",
       {{"aud", "https://memories.example/mcp/x"}},
       nullptr,
       "another service"},
      {"no audience", {}, "aud", "another service"},
      {"another issuer", {{"iss", "https://evil.example"}}, nullptr, "not issued"},
      {"no issuer", {}, "iss", "not issued"},
      {"expired", {{"exp", kNow - 31}}, nullptr, "expired"},
      {"expired within the leeway", {{"exp", kNow - 29}}, nullptr, nullptr},
      {"no expiry", {}, "exp", "no expiry"},
      {"expiry not a number", {{"exp", "soon"}}, nullptr, "no expiry"},
      {"not yet valid", {{"nbf", kNow + 31}}, nullptr, "not valid yet"},
      {"valid within the leeway", {{"nbf", kNow + 29}}, nullptr, nullptr},
      {"whole-number times as doubles",
       {{"exp", kNow + 300.5}, {"nbf", kNow - 0.5}},
       nullptr,
       nullptr},
      {"no subject", {}, "sub", "names no person"},
      {"empty subject", {{"sub", ""}}, nullptr, "names no person"},
      {"read only", {{"scope", "openid memories:read"}}, nullptr, nullptr, true, false},
      {"scp as an array",
       {{"scope", "x"}, {"scp", boost::json::array{"memories:write"}}},
       nullptr,
       nullptr,
       false,
       true},
      {"a scope's prefix is not the scope",
       {{"scope", "memories:readx memories"}},
       nullptr,
       nullptr,
       false,
       false},
  };
  for (const auto& test : cases) {
    boost::json::object claims = goodClaims();
    for (const auto& [name, value] : test.changes) claims[name] = value;
    if (test.erase != nullptr) claims.erase(test.erase);
    auto grant = verify(sign(*rsa_, "RS256", claims));
    if (test.refusal == nullptr) {
      ASSERT_TRUE(grant.ok()) << test.name << ": " << grant.error().reason;
      EXPECT_EQ(grant->read, test.read) << test.name;
      EXPECT_EQ(grant->write, test.write) << test.name;
    } else {
      ASSERT_FALSE(grant.ok()) << test.name;
      EXPECT_EQ(grant.error().kind, TokenRefusal::Kind::invalid) << test.name;
      EXPECT_NE(grant.error().reason.find(test.refusal), std::string::npos)
          << test.name << ": " << grant.error().reason;
    }
  }
}

TEST_F(AccessTokenTest, SubjectFromAnotherClaim) {
  expected_.subjectClaim = "email";
  boost::json::object claims = goodClaims();
  claims["email"] = "alice@example.org";
  auto grant = verify(sign(*rsa_, "RS256", claims));
  ASSERT_TRUE(grant.ok()) << grant.error().reason;
  EXPECT_EQ(grant->subject, "alice@example.org");
}

TEST_F(AccessTokenTest, SignaturesAndAlgorithms) {
  const std::string good = sign(*rsa_, "RS256", goodClaims());
  auto kindOf = [&](const std::string& token) {
    auto grant = verify(token);
    EXPECT_FALSE(grant.ok());
    return grant.ok() ? TokenRefusal::Kind::invalid : grant.error().kind;
  };
  // A key the set does not hold: worth fetching the set again.
  EXPECT_EQ(kindOf(sign(rsaKey("r2"), "RS256", goodClaims())), TokenRefusal::Kind::unknownKey);
  // A signature of other claims.
  boost::json::object other = goodClaims();
  other["sub"] = "mallory";
  const std::string forged = sign(*rsa_, "RS256", other);
  const std::string spliced = forged.substr(0, forged.rfind('.')) + good.substr(good.rfind('.'));
  EXPECT_EQ(kindOf(spliced), TokenRefusal::Kind::invalid);
  // HMAC, keyed with anything, and no signature at all are never accepted.
  cjose_err error{};
  const std::string publicKey = keySet({*rsa_});
  Key hmac(cjose_jwk_create_oct_spec(reinterpret_cast<const std::uint8_t*>(publicKey.data()),
                                     publicKey.size(), &error),
           [](cjose_jwk_t* jwk) { cjose_jwk_release(jwk); });
  cjose_jwk_set_kid(hmac.get(), "r1", 2, &error);
  EXPECT_EQ(kindOf(sign(hmac, "HS256", goodClaims())), TokenRefusal::Kind::malformed);
  const std::string payload = good.substr(good.find('.') + 1, good.rfind('.') - good.find('.') - 1);
  EXPECT_EQ(kindOf("eyJhbGciOiJub25lIn0." + payload + "."), TokenRefusal::Kind::malformed);
  for (const char* garbage : {"", "abc", "a.b", "a.b.c", "....", "\xff.\xfe.\xfd"}) {
    EXPECT_EQ(kindOf(garbage), TokenRefusal::Kind::malformed) << garbage;
  }
}

TEST(SigningKeysTest, KeepsOnlySigningKeysOfAllowedTypes) {
  auto keys = SigningKeys::parse(R"({"keys":[
      {"kty":"oct","k":"c2VjcmV0","kid":"h"},
      {"kty":"OKP","crv":"Ed25519","x":"11qYAYKxCrfVS_7TyWQHOg7hcvPapiMlrwIaaPcHURo","kid":"o"},
      {"kty":"EC","use":"enc","crv":"P-256","kid":"enc",
       "x":"f83OJ3D2xF1Bg8vub9tLe1gHMzV76e8Tus9uPHvRVEU",
       "y":"x_FEzRu9m36HLN_tue659LNpXW6pCyStikYjKIWI5a0"},
      {"kty":"EC","crv":"P-256","kid":"sig",
       "x":"f83OJ3D2xF1Bg8vub9tLe1gHMzV76e8Tus9uPHvRVEU",
       "y":"x_FEzRu9m36HLN_tue659LNpXW6pCyStikYjKIWI5a0"},
      {"kty":"EC","crv":"P-256","kid":"broken","x":"AA","y":"AA"},
      "not a key"]})");
  ASSERT_TRUE(keys.ok()) << keys.error();
  EXPECT_EQ(keys->size(), 1U);
  EXPECT_EQ(keys->candidates("sig", "ES256").size(), 1U);
  EXPECT_TRUE(keys->candidates("sig", "RS256").empty());
  EXPECT_TRUE(keys->candidates("enc", "ES256").empty());
  EXPECT_TRUE(keys->candidates("h", "HS256").empty());
  for (const char* bad : {"", "[]", "{}", R"({"keys":{}})", "{"}) {
    EXPECT_FALSE(SigningKeys::parse(bad).ok()) << bad;
  }
}

}  // namespace
}  // namespace orvane::server
