#include "server/authorization_server.h"

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace orvane::server {
namespace {

constexpr char kKeys[] = R"({"keys":[{"kty":"EC","crv":"P-256","kid":"sig",
    "x":"f83OJ3D2xF1Bg8vub9tLe1gHMzV76e8Tus9uPHvRVEU",
    "y":"x_FEzRu9m36HLN_tue659LNpXW6pCyStikYjKIWI5a0"}]})";

// An authorization server's answers by URL; records what was fetched.
struct FakeWeb {
  std::map<std::string, std::string> pages;
  std::vector<std::string> fetched;
  std::vector<std::string> complaints;

  AuthorizationServer server(const std::string& issuer, std::chrono::milliseconds interval) {
    return AuthorizationServer(
        issuer, std::nullopt,
        [this](const std::string& url,
               const std::optional<FormPost>&) -> Result<std::string, std::string> {
          fetched.push_back(url);
          auto page = pages.find(url);
          if (page == pages.end()) return fail(url + " answered HTTP 404");
          return page->second;
        },
        [this](const std::string& text) { complaints.push_back(text); }, interval);
  }
};

TEST(AuthorizationServerTest, MetadataPlaces) {
  EXPECT_EQ(metadataUrls("https://id.example"),
            (std::vector<std::string>{"https://id.example/.well-known/oauth-authorization-server",
                                      "https://id.example/.well-known/openid-configuration"}));
  EXPECT_EQ(metadataUrls("https://id.example:8443/realms/home/"),
            (std::vector<std::string>{
                "https://id.example:8443/.well-known/oauth-authorization-server/realms/home",
                "https://id.example:8443/realms/home/.well-known/openid-configuration"}));
}

TEST(AuthorizationServerTest, FindsTheKeysThroughOpenIdDiscoveryAndKeepsThem) {
  FakeWeb web;
  web.pages["https://id.example/realms/home/.well-known/openid-configuration"] =
      R"({"issuer":"https://id.example/realms/home","jwks_uri":"https://id.example/certs"})";
  web.pages["https://id.example/certs"] = kKeys;
  auto server = web.server("https://id.example/realms/home", std::chrono::hours(1));
  auto keys = server.keys();
  ASSERT_NE(keys, nullptr);
  EXPECT_EQ(keys->size(), 1U);
  EXPECT_EQ(server.keys(), keys);
  // An unknown kid within the interval fetches nothing.
  EXPECT_EQ(server.refetchKeys(), keys);
  EXPECT_EQ(web.fetched.size(), 3U);  // RFC 8414's place, OpenID's, the keys
  EXPECT_TRUE(web.complaints.empty());
}

TEST(AuthorizationServerTest, RefetchesAfterTheInterval) {
  FakeWeb web;
  web.pages["https://id.example/.well-known/oauth-authorization-server"] =
      R"({"issuer":"https://id.example","jwks_uri":"https://id.example/jwks"})";
  web.pages["https://id.example/jwks"] = R"({"keys":[]})";
  auto server = web.server("https://id.example", std::chrono::milliseconds(0));
  auto first = server.keys();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->size(), 0U);
  web.pages["https://id.example/jwks"] = kKeys;
  auto second = server.refetchKeys();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->size(), 1U);
  // The metadata is read once; the keys twice.
  EXPECT_EQ(web.fetched,
            (std::vector<std::string>{"https://id.example/.well-known/oauth-authorization-server",
                                      "https://id.example/jwks", "https://id.example/jwks"}));
}

TEST(AuthorizationServerTest, RefusesMetadataThatSpeaksForAnotherIssuerOrPointsOffHttps) {
  struct Case {
    const char* metadata;
    const char* complaint;
  };
  const Case cases[] = {
      {R"({"issuer":"https://evil.example","jwks_uri":"https://id.example/jwks"})",
       "names another issuer"},
      {R"({"issuer":"https://id.example","jwks_uri":"http://id.example/jwks"})",
       "no usable jwks_uri"},
      {R"({"issuer":"https://id.example"})", "no usable jwks_uri"},
      {"not json", "not a JSON object"},
  };
  for (const auto& test : cases) {
    FakeWeb web;
    web.pages["https://id.example/.well-known/openid-configuration"] = test.metadata;
    web.pages["https://id.example/jwks"] = kKeys;
    web.pages["http://id.example/jwks"] = kKeys;
    auto server = web.server("https://id.example", std::chrono::hours(1));
    EXPECT_EQ(server.keys(), nullptr) << test.metadata;
    ASSERT_EQ(web.complaints.size(), 1U) << test.metadata;
    EXPECT_NE(web.complaints[0].find(test.complaint), std::string::npos) << web.complaints[0];
  }
}

TEST(AuthorizationServerTest, AKeptKeySetServesWhileAnotherThreadFetches) {
  std::promise<void> fetching;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  int keyFetches = 0;
  AuthorizationServer server(
      "https://id.example", std::nullopt,
      [&](const std::string& url,
          const std::optional<FormPost>&) -> Result<std::string, std::string> {
        if (url.ends_with("openid-configuration")) {
          return std::string(
              R"({"issuer":"https://id.example","jwks_uri":"https://id.example/jwks"})");
        }
        if (url.ends_with("/jwks") && ++keyFetches == 2) {
          fetching.set_value();
          released.wait();
        }
        if (url.ends_with("/jwks")) return std::string(kKeys);
        return fail(url + " answered HTTP 404");
      },
      [](const std::string&) {}, std::chrono::milliseconds(0));
  auto kept = server.keys();
  ASSERT_NE(kept, nullptr);
  std::thread slow([&] { (void)server.refetchKeys(); });
  fetching.get_future().wait();
  // The second refetch neither waits for the slow one nor fetches itself.
  EXPECT_EQ(server.refetchKeys(), kept);
  EXPECT_EQ(keyFetches, 2);
  release.set_value();
  slow.join();
}

}  // namespace
}  // namespace orvane::server
