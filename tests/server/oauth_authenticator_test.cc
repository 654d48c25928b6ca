/*
 * Checks the authenticator that accepts signed bearer tokens and falls back to a plain key check.
 * The fixture creates an RSA key pair, serves its public half through a fake fetcher, and signs
 * tokens with the private half, so signature checking runs for real without a network. make()
 * builds an authenticator for a given set of allowed people, and bearer() builds the header value
 * to pass to its check(). The tests then look at who is let in, with which rights, as which role,
 * and with what status and challenge when refused.
 */
#include "server/oauth_authenticator.h"

#include <cjose/header.h>
#include <cjose/jwk.h>
#include <cjose/jws.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cstdlib>
#include <memory>

namespace orvane::server {
namespace {

// The authenticator is given this as its clock, so a token expiring at kNow + 60 has a minute left
// whenever the tests run.
constexpr std::int64_t kNow = 1'800'000'000;
constexpr char kIssuer[] = "https://id.example";
constexpr char kResource[] = "https://memories.example/mcp";

// A stand-in for a keys file's check: "Bearer the-key" is the key "laptop".
class OneKey final : public Authenticator {
 public:
  CallerCheck check(std::string_view authorization) override {
    if (bearerToken(authorization) == "the-key") return CallerCheck::allow("laptop");
    return CallerCheck::refuse("Unauthorized");
  }
};

class OAuthAuthenticatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static const std::uint8_t kExponent[] = {0x01, 0x00, 0x01};
    cjose_err error{};
    // The custom deleter is needed because a cjose key is released through the library, not with
    // delete.
    key_.reset(cjose_jwk_create_RSA_random(2048, kExponent, sizeof kExponent, &error),
               [](cjose_jwk_t* jwk) { cjose_jwk_release(jwk); });
    // The key id has to equal the one bearer() puts in the token header, as that is how a token
    // names its key within the set.
    cjose_jwk_set_kid(key_.get(), "k", 1, &error);
    // Passing false leaves the private parts out, so the served set holds only what a verifier
    // needs.
    char* text = cjose_jwk_to_json(key_.get(), false, &error);
    keySet_ = std::string("{\"keys\":[") + text + "]}";
    std::free(text);  // NOLINT(cppcoreguidelines-no-malloc): cjose's allocation
  }

  std::unique_ptr<OAuthAuthenticator> make(PeopleAllowed people, std::string roleClaim = {}) {
    // The fetcher captures the fixture and reads keySet_ when called, so the authenticator must
    // not outlive the fixture.
    auto server = std::make_shared<AuthorizationServer>(
        kIssuer, std::nullopt,
        [this](const std::string& url,
               const std::optional<FormPost>&) -> Result<std::string, std::string> {
          ++fetches_;
          // A URL other than the key set's gets the metadata, whose jwks_uri leads back to this
          // branch. A first token check thus costs two fetches.
          if (url.ends_with("/jwks")) return keySet_;
          return std::string(
              R"({"issuer":"https://id.example","jwks_uri":"https://id.example/jwks"})");
        },
        [](const std::string&) {});
    TokenExpectations expected;
    expected.issuer = kIssuer;
    expected.audience = kResource;
    expected.roleClaim = std::move(roleClaim);
    return std::make_unique<OAuthAuthenticator>(ProtectedResource(kResource, kIssuer), expected,
                                                std::move(people), std::make_unique<OneKey>(),
                                                std::move(server), [] { return kNow; });
  }

  std::string bearer(boost::json::object claims) {
    // These claims suit the expectations set in make() except that no subject is named, so each
    // test supplies its own "sub".
    boost::json::object base{{"iss", kIssuer},
                             {"aud", kResource},
                             {"exp", kNow + 60},
                             {"scope", "memories:read memories:write"}};
    // A claim given by the test replaces the default of the same name or is added, so passing
    // "scope" narrows the rights and leaves the rest valid.
    for (auto& [name, value] : claims) base[name] = value;
    const std::string payload = boost::json::serialize(base);
    cjose_err error{};
    cjose_header_t* header = cjose_header_new(&error);
    cjose_header_set(header, CJOSE_HDR_ALG, "RS256", &error);
    cjose_header_set(header, CJOSE_HDR_KID, "k", &error);
    cjose_jws_t* jws =
        cjose_jws_sign(key_.get(), header, reinterpret_cast<const std::uint8_t*>(payload.data()),
                       payload.size(), &error);
    cjose_header_release(header);
    const char* compact = nullptr;
    cjose_jws_export(jws, &compact, &error);
    // The exported text belongs to the signature object, so it has to be copied before the release
    // below.
    std::string token = std::string("Bearer ") + compact;
    cjose_jws_release(jws);
    return token;
  }

  std::shared_ptr<cjose_jwk_t> key_;
  std::string keySet_;
  int fetches_ = 0;
};

TEST_F(OAuthAuthenticatorTest, OnePersonsLibrary) {
  PeopleAllowed people;
  people.subjects = {"alice"};
  auto check = make(people);
  CallerCheck alice = check->check(bearer({{"sub", "alice"}, {"scope", "memories:read"}}));
  ASSERT_TRUE(alice.allowed) << alice.message;
  EXPECT_EQ(alice.caller, "alice");
  EXPECT_TRUE(alice.mayRead);
  EXPECT_FALSE(alice.mayWrite);
  EXPECT_EQ(alice.role, "");
  // The keys are fetched once (metadata, then keys) and kept.
  EXPECT_TRUE(check->check(bearer({{"sub", "alice"}})).allowed);
  EXPECT_EQ(fetches_, 2);

  CallerCheck bob = check->check(bearer({{"sub", "bob"}}));
  EXPECT_FALSE(bob.allowed);
  EXPECT_EQ(bob.status, 403);
  // The caller is named even when refused, here with 403 because the token is valid but its
  // subject is not on the list.
  EXPECT_EQ(bob.caller, "bob");
  CallerCheck key = check->check("Bearer the-key");
  ASSERT_TRUE(key.allowed);
  EXPECT_EQ(key.caller, "laptop");
  // The key carries no scopes, yet it may write: its rights come from the fallback check and not
  // from a token.
  EXPECT_TRUE(key.mayWrite);

  CallerCheck none = check->check("");
  // With no credentials the answer is 401 and a challenge saying where the metadata is. A valid
  // token that lacks a usable scope gets 403 instead.
  EXPECT_EQ(none.status, 401);
  EXPECT_EQ(none.challenge,
            "Bearer resource_metadata=\"https://memories.example/.well-known/"
            "oauth-protected-resource/mcp\", scope=\"memories:read memories:write\"");
  CallerCheck noScope = check->check(bearer({{"sub", "alice"}, {"scope", "openid"}}));
  EXPECT_EQ(noScope.status, 403);
  EXPECT_NE(noScope.challenge.find("insufficient_scope"), std::string::npos);
  // A subject that could forge an access-log line is shown harmlessly.
  CallerCheck odd = check->check(bearer({{"sub", "eve\n2026 1.2.3.4 POST /mcp 200"}}));
  // The newline and each space become "?", so the name stays one field on one line.
  EXPECT_EQ(odd.caller, "eve?2026?1.2.3.4?POST?/mcp?200");
}

TEST_F(OAuthAuthenticatorTest, SharedLibraryRunsEachPersonAsTheirRole) {
  PeopleAllowed byFile;
  byFile.roles = PersonRoles::parse("alice alice_memories\n").value();
  auto check = make(std::move(byFile));
  CallerCheck alice = check->check(bearer({{"sub", "alice"}}));
  ASSERT_TRUE(alice.allowed);
  EXPECT_EQ(alice.role, "alice_memories");
  EXPECT_EQ(check->check(bearer({{"sub", "bob"}})).status, 403);
  // A key names no person here.
  CallerCheck key = check->check("Bearer the-key");
  EXPECT_FALSE(key.allowed);
  EXPECT_EQ(key.status, 403);

  PeopleAllowed byClaim;
  byClaim.roleFromClaim = true;
  // Replaces the first authenticator with one that takes the role from the "db_role" claim, with
  // no roles file behind it.
  check = make(std::move(byClaim), "db_role");
  CallerCheck claimed = check->check(bearer({{"sub", "carol"}, {"db_role", "carol_memories"}}));
  ASSERT_TRUE(claimed.allowed);
  EXPECT_EQ(claimed.role, "carol_memories");
  EXPECT_EQ(check->check(bearer({{"sub", "carol"}})).status, 403);
  // A role claim must be a string: the number 7 is refused just like the missing claim above.
  EXPECT_EQ(check->check(bearer({{"sub", "carol"}, {"db_role", 7}})).status, 403);
}

}  // namespace
}  // namespace orvane::server
