// The command line of the network server: orvane-mcp --http HOST:PORT and
// the options that go with it.
#ifndef ORVANE_SERVER_HTTP_OPTIONS_H_
#define ORVANE_SERVER_HTTP_OPTIONS_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace orvane::server {

// Sign-in through an OAuth authorization server (server/oauth_authenticator.h).
struct OAuthOptions {
  // The authorization server's issuer URL.
  std::string issuer;
  // This server's canonical resource URI: the audience its tokens carry.
  std::string resource;
  // The subjects (people) who may use the library.
  std::vector<std::string> allowedSubjects;
  // The claim that names the person.
  std::string subjectClaim = "sub";
  // On a PostgreSQL library shared by several people, instead of the
  // allowed subjects: the roles file (lines SUBJECT ROLE), or the claim
  // that names the person's role.
  std::optional<std::string> rolesFile;
  std::optional<std::string> roleClaim;
  // The client this server asks the introspection endpoint as, and the file
  // that holds its secret; none: opaque tokens are refused.
  std::optional<std::string> introspectionClient;
  std::optional<std::string> introspectionSecretFile;
};

struct HttpOptions {
  // An IP address (IPv6 in brackets on the command line, without them here)
  // or "localhost", and the port (0: any free one).
  std::string host;
  std::uint16_t port = 0;
  std::optional<std::string> tlsCertificate;
  std::optional<std::string> tlsKey;
  // A proxy in front terminates TLS: plain HTTP on a non-loopback address.
  bool behindProxy = false;
  // Every caller is let in (loopback addresses only).
  bool noAuth = false;
  // The keys file (else the default place, see keysPath()).
  std::optional<std::string> keysFile;
  // Origins allowed beside the server's own, as "scheme://host[:port]".
  std::vector<std::string> allowedOrigins;
  // Worker threads; 0: one per core.
  unsigned workers = 0;
  std::size_t maxBody = 16 * 1024 * 1024;
  std::size_t maxHeader = 16 * 1024;
  std::size_t maxConnections = 512;
  // How long a request may take to arrive whole, and how long an idle
  // kept-alive connection stays open.
  std::chrono::milliseconds readTimeout = std::chrono::seconds(30);
  // How long requests in flight may run on after SIGTERM or SIGINT.
  std::chrono::milliseconds grace = std::chrono::seconds(10);
  // No access log.
  bool quiet = false;
  // Access tokens of an authorization server, beside the keys.
  std::optional<OAuthOptions> oauth;
};

// The value of an environment variable, or nothing when it is unset.
using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

// Whether the arguments ask for the network server: one of them is
// "--http" or starts with "--http=".
bool asksForHttp(int argc, char** argv);

// The options in `args` (the arguments after the program's name), checked
// together: both TLS files or none; a non-loopback address only with TLS or
// --behind-proxy; --no-auth only on a loopback address; --oauth-issuer,
// --resource and one of --allow-subject, --roles or --role-claim together, the URLs https:// or on
// a loopback address. The sign-in options not given on the command line come from `environment`
// (ORVANE_OAUTH_ISSUER, ORVANE_RESOURCE, ORVANE_ALLOW_SUBJECTS: blank-separated,
// ORVANE_SUBJECT_CLAIM, ORVANE_ROLES, ORVANE_ROLE_CLAIM, ORVANE_INTROSPECTION_CLIENT,
// ORVANE_INTROSPECTION_SECRET_FILE). The error is a sentence for standard error.
Result<HttpOptions, std::string> parseHttpOptions(const std::vector<std::string_view>& args,
                                                  const EnvironmentLookup& environment = {});

// Whether `host` (as in HttpOptions) is a loopback address or "localhost".
bool isLoopbackHost(std::string_view host);

}  // namespace orvane::server

#endif  // ORVANE_SERVER_HTTP_OPTIONS_H_
