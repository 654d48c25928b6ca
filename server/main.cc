// orvane-mcp: the MCP server over the user's memory library, speaking
// JSON-RPC on standard input and output, or, with --http, MCP's Streamable
// HTTP transport on the network. Wires the layers together; the library is
// opened only when the first tool call needs it.
//
// Clients start it without arguments. "--help", "-h" or "--version" given
// as the only argument print to standard output and exit. With "--http"
// among the arguments they are the network server's options (see kHelp);
// without it any other arguments are ignored and the server runs.
#include <malloc.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/library_location.h"
#include "common/text_locale.h"
#include "server/access_keys.h"
#include "server/authenticator.h"
#include "server/http_options.h"
#include "server/http_server.h"
#include "server/key_authenticator.h"
#include "server/library_session.h"
#include "server/message_loop.h"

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
    "  --quiet                 No access log.\n";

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

// The network server: exit status 0 after SIGTERM or SIGINT, 1 when it
// cannot start, 2 for a bad command line.
int serveNetwork(int argc, char** argv, const orvane::server::LibrarySource& library) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  auto options = orvane::server::parseHttpOptions(args);
  if (!options.ok()) {
    std::fprintf(stderr, "orvane-mcp: %s\n", options.error().c_str());
    return kUsageError;
  }
  std::unique_ptr<orvane::server::Authenticator> authenticator;
  if (options->noAuth) {
    authenticator = std::make_unique<orvane::server::OpenAccess>();
  } else {
    auto path = options->keysFile ? orvane::server::KeysResult<std::string>(*options->keysFile)
                                  : orvane::server::keysPathFromEnvironment();
    if (!path.ok()) {
      std::fprintf(stderr, "orvane-mcp: %s\n", path.error().c_str());
      return 1;
    }
    auto keys = orvane::server::KeyAuthenticator::open(path.value(), [](const std::string& text) {
      std::fprintf(stderr, "orvane-mcp: %s\n", text.c_str());
    });
    if (!keys.ok()) {
      std::fprintf(stderr, "orvane-mcp: %s\n", keys.error().c_str());
      return 1;
    }
    authenticator = std::move(keys).value();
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
  if (orvane::server::asksForHttp(argc, argv)) return serveNetwork(argc, argv, library);
  orvane::server::LibrarySession session(library);
  orvane::server::runMessageLoop(0, 1, session.handler());
  return 0;
}
