/*
 * Exercises the pure string rules applied to HTTP request headers and targets: which origins count
 * as the server's own, which Host and Origin values pass, which Accept and Content-Type values are
 * usable, and where a target's path ends. The functions share no state, so the tests are
 * independent and can run in any order. Most near misses differ from a good value by a suffix or a
 * port, which catches a rule weakened to a prefix match.
 */
#include "server/http_rules.h"

#include <gtest/gtest.h>

namespace orvane::server {
namespace {

TEST(HttpRulesTest, OwnOrigins) {
  EXPECT_EQ(ownOrigins(true, false, 8080),
            (std::vector<std::string>{"http://localhost:8080", "http://127.0.0.1:8080",
                                      "http://[::1]:8080"}));
  EXPECT_EQ(ownOrigins(true, true, 443)[0], "https://localhost:443");
  // A false first argument empties the list even though the second flag and the port are the same
  // as in the check above.
  EXPECT_TRUE(ownOrigins(false, true, 443).empty());
}

TEST(HttpRulesTest, LoopbackHostHeaders) {
  struct Case {
    std::string_view host;
    bool loopback;
  };
  const Case cases[] = {
      {"localhost", true},
      {"localhost:8080", true},
      {"LocalHost:1", true},
      {"127.0.0.1", true},
      {"127.0.0.1:80", true},
      {"127.8.9.10:80", true},
      {"[::1]", true},
      {"[::1]:8080", true},
      {"evil.example", false},
      {"evil.example:8080", false},
      {"localhost.evil.com", false},
      {"128.0.0.1", false},
      {"10.0.0.1:80", false},
      {"", false},
      {"[::1", false},
      {"[::1]x", false},
      {"[::2]:80", false},
      {"127.0.0.1.nip.io", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isLoopbackHostHeader(c.host), c.loopback) << c.host;
}

TEST(HttpRulesTest, Origins) {
  const std::vector<std::string> allowed = {"http://localhost:8080", "https://app.example"};
  EXPECT_TRUE(isAllowedOrigin("http://localhost:8080", allowed));
  EXPECT_TRUE(isAllowedOrigin("HTTPS://APP.EXAMPLE", allowed));
  EXPECT_FALSE(isAllowedOrigin("http://localhost:8081", allowed));
  // The whole origin must match, so a listed origin followed by more text is refused.
  EXPECT_FALSE(isAllowedOrigin("https://app.example.evil", allowed));
  EXPECT_FALSE(isAllowedOrigin("null", allowed));
  EXPECT_FALSE(isAllowedOrigin("", allowed));
}

TEST(HttpRulesTest, AcceptMustListBothTypes) {
  struct Case {
    std::string_view accept;
    bool ok;
  };
  const Case cases[] = {
      {"application/json, text/event-stream", true},
      {"text/event-stream,application/json", true},
      {"application/json;q=0.9, text/event-stream; q=1", true},
      {"Application/JSON, Text/Event-Stream", true},
      {"application/json", false},
      {"text/event-stream", false},
      {"*/*", false},
      {"", false},
      {"application/jsonx, text/event-stream", false},
  };
  for (const Case& c : cases) EXPECT_EQ(acceptsJsonAndEventStream(c.accept), c.ok) << c.accept;
}

TEST(HttpRulesTest, JsonContentType) {
  EXPECT_TRUE(isJsonContentType("application/json"));
  EXPECT_TRUE(isJsonContentType("application/json; charset=utf-8"));
  EXPECT_TRUE(isJsonContentType("APPLICATION/JSON"));
  EXPECT_FALSE(isJsonContentType("text/plain"));
  EXPECT_FALSE(isJsonContentType("application/json-patch+json"));
  EXPECT_FALSE(isJsonContentType(""));
}

TEST(HttpRulesTest, TargetPath) {
  EXPECT_EQ(targetPath("/mcp"), "/mcp");
  EXPECT_EQ(targetPath("/mcp?key=secret"), "/mcp");
  EXPECT_EQ(targetPath("/"), "/");
}

}  // namespace
}  // namespace orvane::server
