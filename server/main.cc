// orvane-mcp: the MCP server over the user's memory library, speaking
// JSON-RPC on standard input and output, or, with --http, MCP's Streamable
// HTTP transport on the network. Wires the layers together; the library is
// opened only when the first tool call needs it.
//
// Clients start it without arguments. "--help", "-h" or "--version" given
// as the only argument print to standard output and exit. With "--http"
// among the arguments they are the network server's options (see kHelp);
// without it any other arguments are ignored and the server runs.
#include <curl/curl.h>
#include <malloc.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/library_location.h"
#include "common/text_locale.h"
#include "server/access_keys.h"
#include "server/authenticator.h"
#include "server/authorization_server.h"
#include "server/http_options.h"
#include "server/http_server.h"
#include "server/key_authenticator.h"
#include "server/library_session.h"
#include "server/message_loop.h"
#include "server/oauth_authenticator.h"
#include "server/person_roles.h"
#include "server/web_fetch.h"

namespace {

constexpr char kHelp[] =
    "Usage: orvane-mcp\n"
    "\n"
    "An MCP server (JSON-RPC 2.0, one message a line on standard input and output)\n"
    "that lets an AI assistant search, read, create and edit the memories of the\n"
    "Orvane library on this machine. An MCP client starts it without arguments; it\n"
    "serves until its standard input ends and writes nothing to standard error.\n"
    "\n"
    "The library is a SQLite file on this machine or a PostgreSQL database, chosen\n"
    "by the first of these that applies:\n"
    "  1. ORVANE_LIBRARY, when set and not empty: the absolute path of the library\n"
    "     file, a postgresql:// (or postgres://) connection URI, or libpq's\n"
    "     key=value connection string; libpq reads either, and the PG... variables\n"
    "     (PGPASSWORD, PGPASSFILE, ...) fill in the rest.\n"
    "  2. $XDG_DATA_HOME/orvane/library.sqlite3, when XDG_DATA_HOME is an absolute\n"
    "     path.\n"
    "  3. $HOME/.local/share/orvane/library.sqlite3.\n"
    "A library file that does not exist yet is an empty library; the first write\n"
    "creates it. 'orvane-library status', run with the same environment, shows\n"
    "which library that is, why, and what it holds. Search and sorting follow the\n"
    "locale (LC_ALL, LC_CTYPE, LC_COLLATE, LANG).\n"
    "\n"
    "  --help     Show this help.\n"
    "  --version  Show the version.\n"
    "\n"
    "Usage: orvane-mcp --http HOST:PORT [OPTIONS]\n"
    "\n"
    "Serves MCP over Streamable HTTP at http(s)://HOST:PORT/mcp instead, to clients\n"
    "on other machines or in a browser. Every request needs 'Authorization: Bearer\n"
    "KEY' with a key made by 'orvane-library key add NAME'. GET /healthz answers 200\n"
    "without a key. One access-log line per request goes to standard error.\n"
    "\n"
    "  --http HOST:PORT        The address to listen on: an IP address ([::1] for\n"
    "                          IPv6) or localhost, and a port (0: any free one).\n"
    "  --tls-cert FILE         Serve HTTPS with this certificate chain (PEM)...\n"
    "  --tls-key FILE          ...and its private key (PEM). SIGHUP reloads both.\n"
    "  --behind-proxy          Serve plain HTTP on an address that is not loopback,\n"
    "                          because a proxy in front terminates TLS.\n"
    "  --keys FILE             The keys file (default $XDG_CONFIG_HOME/orvane/keys,\n"
    "                          else ~/.config/orvane/keys).\n"
    "  --no-auth               Let every caller in without a key (loopback only).\n"
    "  --allow-origin ORIGIN   Also allow browser pages from ORIGIN, as\n"
    "                          https://example.org (repeatable).\n"
    "  --workers N             Worker threads (default: one per core).\n"
    "  --max-body BYTES        Largest request body (default 16777216); larger: 413.\n"
    "  --max-connections N     Open connections at most (default 512); more: 503.\n"
    "  --read-timeout SECONDS  Time for a request to arrive whole (else 408), and\n"
    "                          for an idle connection to stay open (default 30).\n"
    "  --grace SECONDS         Time the requests in flight get to finish after\n"
    "                          SIGTERM or SIGINT (default 10).\n"
    "  --quiet                 No access log.\n"
    "\n"
    "Sign-in with an OAuth 2.1 authorization server (keys keep working beside it);\n"
    "each option can also be set by the environment variable in brackets:\n"
    "  --oauth-issuer URL      The authorization server's issuer, https:// (http://\n"
    "                          on a loopback address only) [ORVANE_OAUTH_ISSUER].\n"
    "  --resource URL          This server's canonical URI, as clients reach it, as\n"
    "                          https://memories.example.org/mcp: the audience every\n"
    "                          token must carry [ORVANE_RESOURCE].\n"
    "  --allow-subject SUBJECT A person who may use the library, as the token's\n"
    "                          subject claim names them (repeatable)\n"
    "                          [ORVANE_ALLOW_SUBJECTS, blank-separated].\n"
    "  --subject-claim NAME    The claim that names the person (default sub)\n"
    "                          [ORVANE_SUBJECT_CLAIM].\n"
    "  --roles FILE            A PostgreSQL library shared by several people: each\n"
    "                          line 'SUBJECT ROLE' names a person's role, which their\n"
    "                          requests run as; anyone else gets 403 [ORVANE_ROLES].\n"
    "  --role-claim NAME       Or take the person's role from this claim of the token\n"
    "                          [ORVANE_ROLE_CLAIM].\n"
    "  --introspection-client ID, --introspection-secret-file FILE\n"
    "                          Check opaque tokens at the authorization server's\n"
    "                          introspection endpoint as this client; the file holds\n"
    "                          its secret and must not be readable by group or\n"
    "                          others [ORVANE_INTROSPECTION_CLIENT,\n"
    "                          ORVANE_INTROSPECTION_SECRET_FILE].\n"
    "Tools that search, get or list need the scope memories:read; create_memory\n"
    "and update_memory need memories:write.\n";

// Prints `text` for a lone --help or --version; false for anything else.
bool answeredAsCommand(int argc, char** argv) {
  if (argc != 2) return false;
  const std::string_view argument = argv[1];
  const char* text = nullptr;
  if (argument == "--help" || argument == "-h") text = kHelp;
  if (argument == "--version") text = "orvane-mcp " ORVANE_VERSION "\n";
  if (text == nullptr) return false;
  std::fputs(text, stdout);
  return true;
}

constexpr int kUsageError = 2;

void complain(const std::string& text) { std::fprintf(stderr, "orvane-mcp: %s\n", text.c_str()); }

// The keys file's check: the one named by --keys, or the default one;
// with sign-in, a default file that does not exist is no keys at all.
orvane::Result<std::unique_ptr<orvane::server::Authenticator>, std::string> openKeys(
    const orvane::server::HttpOptions& options) {
  auto path = options.keysFile ? orvane::server::KeysResult<std::string>(*options.keysFile)
                               : orvane::server::keysPathFromEnvironment();
  if (!path.ok()) {
    if (options.oauth && !options.keysFile) return std::unique_ptr<orvane::server::Authenticator>();
    return orvane::fail(path.error());
  }
  struct stat status {};
  if (options.oauth && !options.keysFile && ::stat(path->c_str(), &status) != 0) {
    return std::unique_ptr<orvane::server::Authenticator>();
  }
  auto keys = orvane::server::KeyAuthenticator::open(path.value(), complain);
  if (!keys.ok()) return orvane::fail(keys.error());
  return std::unique_ptr<orvane::server::Authenticator>(std::move(keys).value());
}

// The introspection client's secret: the file's first line, from a file that
// group and others cannot read.
orvane::Result<std::string, std::string> readSecret(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return orvane::fail("cannot read " + path);
  if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    return orvane::fail(path + " can be read by others; chmod 600 it");
  }
  std::ifstream file(path);
  std::string secret;
  if (!file || !std::getline(file, secret) || secret.empty()) {
    return orvane::fail(path + " holds no secret");
  }
  while (!secret.empty() && (secret.back() == '\r' || secret.back() == ' ')) secret.pop_back();
  return secret;
}

// Who may use the library: the subjects allowed on a library of one
// person, or each person's role on a PostgreSQL library shared by several.
orvane::Result<orvane::server::PeopleAllowed, std::string> peopleAllowed(
    const orvane::server::OAuthOptions& oauth, const orvane::server::LibrarySource& library) {
  orvane::server::PeopleAllowed people;
  people.subjects = oauth.allowedSubjects;
  people.roleFromClaim = oauth.roleClaim.has_value();
  if (oauth.rolesFile) {
    auto roles = orvane::server::PersonRoles::read(*oauth.rolesFile);
    if (!roles.ok()) return orvane::fail(roles.error());
    people.roles = std::move(roles).value();
  }
  if (people.shared()) {
    bool file = true;
    if (library.location.ok()) {
      auto setting = orvane::cloud::readLibrarySetting(library.location.value(),
                                                       orvane::cloud::kLibraryEnvironmentVariable,
                                                       orvane::cloud::RelativePaths::refuse);
      file = !setting.ok() || setting->kind == orvane::cloud::LibraryKind::file;
    }
    if (file) {
      return orvane::fail(std::string(
          "--roles and --role-claim need a PostgreSQL library, where each person's role holds "
          "their own; a library file serves one person: use --allow-subject"));
    }
  }
  return people;
}

orvane::Result<std::unique_ptr<orvane::server::Authenticator>, std::string> signIn(
    const orvane::server::OAuthOptions& oauth, const orvane::server::LibrarySource& library,
    std::unique_ptr<orvane::server::Authenticator> keys) {
  auto people = peopleAllowed(oauth, library);
  if (!people.ok()) return orvane::fail(people.error());
  std::optional<orvane::server::IntrospectionClient> introspection;
  if (oauth.introspectionClient) {
    auto secret = readSecret(*oauth.introspectionSecretFile);
    if (!secret.ok()) return orvane::fail(secret.error());
    introspection = orvane::server::IntrospectionClient{*oauth.introspectionClient, *secret};
  }
  auto server = std::make_shared<orvane::server::AuthorizationServer>(
      oauth.issuer, std::move(introspection),
      [](const std::string& url, const std::optional<orvane::server::FormPost>& form) {
        return orvane::server::fetchJson(url, orvane::server::FetchLimits{}, form);
      },
      complain);
  // Fetched now so that a wrong issuer shows at once; a server that cannot
  // be reached yet is tried again with the first token.
  server->keys();
  orvane::server::TokenExpectations expected;
  expected.issuer = oauth.issuer;
  expected.audience = oauth.resource;
  expected.subjectClaim = oauth.subjectClaim;
  expected.roleClaim = oauth.roleClaim.value_or("");
  return std::unique_ptr<orvane::server::Authenticator>(
      std::make_unique<orvane::server::OAuthAuthenticator>(
          orvane::server::ProtectedResource(oauth.resource, oauth.issuer), expected,
          std::move(people).value(), std::move(keys), std::move(server),
          [] { return static_cast<std::int64_t>(std::time(nullptr)); }));
}

// The network server: exit status 0 after SIGTERM or SIGINT, 1 when it
// cannot start, 2 for a bad command line.
int serveNetwork(int argc, char** argv, const orvane::server::LibrarySource& library) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  auto options =
      orvane::server::parseHttpOptions(args, [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): before threads
        if (value == nullptr) return std::nullopt;
        return std::string(value);
      });
  if (!options.ok()) {
    std::fprintf(stderr, "orvane-mcp: %s\n", options.error().c_str());
    return kUsageError;
  }
  std::unique_ptr<orvane::server::Authenticator> authenticator;
  if (options->noAuth) {
    authenticator = std::make_unique<orvane::server::OpenAccess>();
  } else {
    auto keys = openKeys(options.value());
    if (!keys.ok()) {
      complain(keys.error());
      return 1;
    }
    authenticator = std::move(keys).value();
    if (options->oauth) {
      auto tokens = signIn(*options->oauth, library, std::move(authenticator));
      if (!tokens.ok()) {
        complain(tokens.error());
        return 1;
      }
      authenticator = std::move(tokens).value();
    }
  }
  auto served = orvane::server::serveHttp(options.value(), *authenticator, [&] {
    return std::make_unique<orvane::server::LibrarySession>(library);
  });
  if (!served.ok()) {
    std::fprintf(stderr, "orvane-mcp: %s\n", served.error().c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (answeredAsCommand(argc, argv)) return std::fflush(stdout) == 0 ? 0 : 1;
  // A client that stops reading must not kill the server: writes then fail
  // and the input is still served to its end.
  std::signal(SIGPIPE, SIG_IGN);
  // Nor may a file size limit (ulimit -f): a write beyond it then fails like
  // a full disk, and the tool reports it.
  std::signal(SIGXFSZ, SIG_IGN);
  // Memory that one large request used goes back to the system when it is
  // freed: big blocks are mapped on their own, and the read-ahead thread
  // shares the main heap instead of reserving one of its own. So a limit on
  // the address space (ulimit -v) refuses the one request that needs too
  // much, and not the small ones after it.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  mallopt(M_ARENA_MAX, 1);

  const orvane::server::LibrarySource library{orvane::cloud::libraryPathFromEnvironment(),
                                              orvane::text::TextLocale::fromEnvironment()};
  if (orvane::server::asksForHttp(argc, argv)) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    return serveNetwork(argc, argv, library);
  }
  orvane::server::LibrarySession session(library);
  orvane::server::runMessageLoop(0, 1, session.handler());
  return 0;
}
