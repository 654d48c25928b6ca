#include "server/http_options.h"

#include <gtest/gtest.h>

#include <map>

namespace orvane::server {
namespace {

Result<HttpOptions, std::string> parse(std::vector<std::string_view> args) {
  return parseHttpOptions(args);
}

TEST(HttpOptionsTest, Defaults) {
  auto options = parse({"--http", "127.0.0.1:8080"});
  ASSERT_TRUE(options.ok()) << options.error();
  EXPECT_EQ(options->host, "127.0.0.1");
  EXPECT_EQ(options->port, 8080);
  EXPECT_EQ(options->maxBody, 16U * 1024 * 1024);
  EXPECT_EQ(options->maxHeader, 16U * 1024);
  EXPECT_FALSE(options->noAuth);
  EXPECT_FALSE(options->quiet);
  EXPECT_EQ(options->workers, 0U);
}

TEST(HttpOptionsTest, EveryOption) {
  auto options = parse({"--http=[::1]:0",
                        "--tls-cert",
                        "c.pem",
                        "--tls-key=k.pem",
                        "--keys",
                        "keys",
                        "--no-auth",
                        "--allow-origin",
                        "https://a.example",
                        "--allow-origin=http://b.example:81",
                        "--workers",
                        "3",
                        "--max-body",
                        "100",
                        "--max-connections=7",
                        "--read-timeout",
                        "2",
                        "--grace",
                        "0",
                        "--quiet"});
  ASSERT_TRUE(options.ok()) << options.error();
  EXPECT_EQ(options->host, "::1");
  EXPECT_EQ(options->port, 0);
  EXPECT_EQ(options->tlsCertificate, "c.pem");
  EXPECT_EQ(options->tlsKey, "k.pem");
  EXPECT_EQ(options->keysFile, "keys");
  EXPECT_TRUE(options->noAuth);
  EXPECT_EQ(options->allowedOrigins,
            (std::vector<std::string>{"https://a.example", "http://b.example:81"}));
  EXPECT_EQ(options->workers, 3U);
  EXPECT_EQ(options->maxBody, 100U);
  EXPECT_EQ(options->maxConnections, 7U);
  EXPECT_EQ(options->readTimeout, std::chrono::seconds(2));
  EXPECT_EQ(options->grace, std::chrono::seconds(0));
  EXPECT_TRUE(options->quiet);
}

TEST(HttpOptionsTest, Refusals) {
  struct Case {
    std::vector<std::string_view> args;
    std::string_view says;
  };
  const Case cases[] = {
      {{}, "--http HOST:PORT is needed"},
      {{"--http"}, "--http needs HOST:PORT"},
      {{"--http", "8080"}, "give HOST:PORT"},
      {{"--http", "127.0.0.1:99999"}, "port"},
      {{"--http", "127.0.0.1:"}, "port"},
      {{"--http", "example.org:80"}, "IP address"},
      {{"--http", "::1:80"}, "IP address"},
      {{"--http", "0.0.0.0:8443"}, "refusing to serve plain HTTP"},
      {{"--http", "192.0.2.1:80", "--tls-cert", "c"}, "go together"},
      {{"--http", "0.0.0.0:80", "--behind-proxy", "--no-auth"}, "--no-auth is only allowed"},
      {{"--http", "127.0.0.1:1", "--workers", "0"}, "above 0"},
      {{"--http", "127.0.0.1:1", "--max-body", "-5"}, "above 0"},
      {{"--http", "127.0.0.1:1", "--read-timeout", "x"}, "above 0"},
      {{"--http", "127.0.0.1:1", "--allow-origin", "example.org"}, "an origin"},
      {{"--http", "127.0.0.1:1", "--allow-origin", "https://a.example/path"}, "an origin"},
      {{"--http", "127.0.0.1:1", "--quiet=yes"}, "takes no value"},
      {{"--http", "127.0.0.1:1", "--tls-key"}, "needs a file"},
      {{"--http", "127.0.0.1:1", "--verbose"}, "unknown option --verbose"},
  };
  for (const Case& c : cases) {
    auto options = parse(c.args);
    ASSERT_FALSE(options.ok()) << c.says;
    EXPECT_NE(options.error().find(c.says), std::string::npos) << options.error();
  }
  // Accepted: plain HTTP elsewhere behind a proxy, TLS anywhere, IPv6.
  EXPECT_TRUE(parse({"--http", "0.0.0.0:80", "--behind-proxy"}).ok());
  EXPECT_TRUE(parse({"--http", "0.0.0.0:443", "--tls-cert", "c", "--tls-key", "k"}).ok());
  EXPECT_TRUE(parse({"--http", "localhost:1", "--no-auth"}).ok());
  EXPECT_TRUE(parse({"--http", "[::1]:1", "--no-auth"}).ok());
}

TEST(HttpOptionsTest, SignIn) {
  auto options = parse({"--http", "0.0.0.0:443", "--tls-cert", "c", "--tls-key", "k",
                        "--oauth-issuer", "https://id.example/realms/home", "--resource",
                        "https://memories.example/mcp", "--allow-subject", "alice",
                        "--allow-subject=bob", "--subject-claim", "preferred_username"});
  ASSERT_TRUE(options.ok()) << options.error();
  ASSERT_TRUE(options->oauth.has_value());
  EXPECT_EQ(options->oauth->issuer, "https://id.example/realms/home");
  EXPECT_EQ(options->oauth->resource, "https://memories.example/mcp");
  EXPECT_EQ(options->oauth->allowedSubjects, (std::vector<std::string>{"alice", "bob"}));
  EXPECT_EQ(options->oauth->subjectClaim, "preferred_username");
  EXPECT_FALSE(options->oauth->introspectionClient.has_value());
  EXPECT_FALSE(parse({"--http", "127.0.0.1:1"})->oauth.has_value());
  options = parse({"--http", "127.0.0.1:1", "--oauth-issuer", "http://localhost:9000", "--resource",
                   "http://[::1]:1/mcp", "--roles", "/etc/orvane/roles"});
  ASSERT_TRUE(options.ok()) << options.error();
  EXPECT_EQ(options->oauth->rolesFile, "/etc/orvane/roles");
  EXPECT_TRUE(options->oauth->allowedSubjects.empty());
  options = parse({"--http", "127.0.0.1:1", "--oauth-issuer", "http://127.0.0.2:9000", "--resource",
                   "http://127.0.0.1:1/mcp", "--role-claim", "db_role"});
  ASSERT_TRUE(options.ok()) << options.error();
  EXPECT_EQ(options->oauth->roleClaim, "db_role");
}

TEST(HttpOptionsTest, SignInFromTheEnvironmentUnlessGiven) {
  const std::map<std::string, std::string> variables = {
      {"ORVANE_OAUTH_ISSUER", "http://127.0.0.1:9000"},
      {"ORVANE_RESOURCE", "http://127.0.0.1:8080/mcp"},
      {"ORVANE_ALLOW_SUBJECTS", " alice\tbob  carol "},
      {"ORVANE_INTROSPECTION_CLIENT", "orvane"},
      {"ORVANE_INTROSPECTION_SECRET_FILE", "/etc/orvane/secret"},
  };
  EnvironmentLookup environment = [&](const char* name) -> std::optional<std::string> {
    auto found = variables.find(name);
    if (found == variables.end()) return std::nullopt;
    return found->second;
  };
  auto options =
      parseHttpOptions({"--http", "127.0.0.1:8080", "--allow-subject", "dave"}, environment);
  ASSERT_TRUE(options.ok()) << options.error();
  EXPECT_EQ(options->oauth->issuer, "http://127.0.0.1:9000");
  EXPECT_EQ(options->oauth->allowedSubjects, (std::vector<std::string>{"dave"}));
  EXPECT_EQ(options->oauth->subjectClaim, "sub");
  EXPECT_EQ(options->oauth->introspectionClient, "orvane");
  options = parseHttpOptions({"--http", "127.0.0.1:8080"}, environment);
  ASSERT_TRUE(options.ok()) << options.error();
  EXPECT_EQ(options->oauth->allowedSubjects, (std::vector<std::string>{"alice", "bob", "carol"}));
}

TEST(HttpOptionsTest, SignInRefusals) {
  struct Case {
    std::vector<std::string_view> args;
    std::string says;
  };
  const std::vector<std::string_view> base = {"--http", "127.0.0.1:1"};
  const Case cases[] = {
      {{"--oauth-issuer", "https://id.example", "--allow-subject", "a"}, "both --oauth-issuer"},
      {{"--resource", "https://m.example/mcp", "--allow-subject", "a"}, "both --oauth-issuer"},
      {{"--oauth-issuer", "https://id.example", "--resource", "https://m.example/mcp"},
       "--allow-subject SUBJECT"},
      {{"--oauth-issuer", "http://id.example", "--resource", "https://m.example/mcp",
        "--allow-subject", "a"},
       "http:// only on a loopback address"},
      {{"--oauth-issuer", "https://id.example", "--resource", "http://192.0.2.1/mcp",
        "--allow-subject", "a"},
       "http:// only on a loopback address"},
      {{"--oauth-issuer", "id.example", "--resource", "https://m.example/mcp", "--allow-subject",
        "a"},
       "not an absolute URL"},
      {{"--oauth-issuer", "https://id.example", "--resource", "https://m.example/mcp#x",
        "--allow-subject", "a"},
       "#fragment"},
      {{"--oauth-issuer", "https://id.example", "--resource", "https://m.example/mcp?x=1",
        "--allow-subject", "a"},
       "query"},
      {{"--oauth-issuer", "https://id.example", "--resource", "https://m.example/mcp",
        "--allow-subject", "a", "--introspection-client", "c"},
       "go together"},
      {{"--oauth-issuer", "https://id.example", "--resource", "https://m.example/mcp",
        "--allow-subject", "a", "--no-auth"},
       "exclude each other"},
      {{"--allow-subject"}, "needs a subject"},
      {{"--oauth-issuer", "https://id.example", "--resource", "https://m.example/mcp",
        "--allow-subject", "a", "--roles", "roles"},
       "only one of --allow-subject, --roles and --role-claim"},
      {{"--oauth-issuer", "https://id.example", "--resource", "https://m.example/mcp", "--roles",
        "roles", "--role-claim", "db_role"},
       "only one of"},
  };
  for (const Case& c : cases) {
    std::vector<std::string_view> args = base;
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto options = parse(args);
    ASSERT_FALSE(options.ok()) << c.says;
    EXPECT_NE(options.error().find(c.says), std::string::npos) << options.error();
  }
}

}  // namespace
}  // namespace orvane::server
