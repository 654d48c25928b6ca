// orvane-mcp: the MCP server over the user's memory library, speaking
// JSON-RPC on standard input and output. Wires the layers together; the
// library is opened only when the first tool call needs it.
#include <malloc.h>

#include <csignal>
#include <memory>

#include "cloud/library_location.h"
#include "cloud/sqlite_record_database.h"
#include "cloud/unreachable_record_database.h"
#include "common/text_locale.h"
#include "server/message_loop.h"
#include "server/request_handler.h"
#include "server/tool_dispatcher.h"
#include "store/cloudkit_memory_store.h"

namespace {

std::unique_ptr<orvane::cloud::RecordDatabase> openLibrary() {
  auto path = orvane::cloud::libraryPathFromEnvironment();
  if (!path.ok()) return std::make_unique<orvane::cloud::UnreachableRecordDatabase>(path.error());
  return std::make_unique<orvane::cloud::SqliteRecordDatabase>(path.value());
}

}  // namespace

int main() {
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
