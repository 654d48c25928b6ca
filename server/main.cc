// orvane-mcp: the MCP server over the user's memory library, speaking
// JSON-RPC on standard input and output. Wires the layers together; the
// library is opened only when the first tool call needs it.
//
// Clients start it without arguments. "--help", "-h" or "--version" given
// as the only argument print to standard output and exit; any other
// arguments are ignored and the server runs.
#include <malloc.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <string_view>

#include "cloud/library_database.h"
#include "cloud/library_location.h"
#include "cloud/unreachable_record_database.h"
#include "common/text_locale.h"
#include "server/message_loop.h"
#include "server/request_handler.h"
#include "server/tool_dispatcher.h"
#include "store/cloudkit_memory_store.h"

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
    "     file, or a postgresql:// (or postgres://) connection URI; libpq reads the\n"
    "     URI and the PG... variables (PGPASSWORD, PGPASSFILE, ...) fill in the rest.\n"
    "  2. $XDG_DATA_HOME/orvane/library.sqlite3, when XDG_DATA_HOME is an absolute\n"
    "     path.\n"
    "  3. $HOME/.local/share/orvane/library.sqlite3.\n"
    "A library file that does not exist yet is an empty library; the first write\n"
    "creates it. 'orvane-library status', run with the same environment, shows\n"
    "which library that is, why, and what it holds. Search and sorting follow the\n"
    "locale (LC_ALL, LC_CTYPE, LC_COLLATE, LANG).\n"
    "\n"
    "  --help     Show this help.\n"
    "  --version  Show the version.\n";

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

std::unique_ptr<orvane::cloud::RecordDatabase> openLibrary() {
  auto path = orvane::cloud::libraryPathFromEnvironment();
  if (!path.ok()) return std::make_unique<orvane::cloud::UnreachableRecordDatabase>(path.error());
  return orvane::cloud::openLibraryDatabase(path.value());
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

  const orvane::text::TextLocale locale = orvane::text::TextLocale::fromEnvironment();
  std::unique_ptr<orvane::cloud::RecordDatabase> database;
  std::unique_ptr<orvane::store::CloudKitMemoryStore> store;
  orvane::server::ToolDispatcher tools([&]() -> orvane::store::CloudKitMemoryStore& {
    if (!store) {
      database = openLibrary();
      store = std::make_unique<orvane::store::CloudKitMemoryStore>(*database, locale);
    }
    return *store;
  });
  orvane::server::RequestHandler handler(tools);
  orvane::server::runMessageLoop(0, 1, handler);
  return 0;
}
