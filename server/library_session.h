// A thread's way into the library: its own database connection and the
// store over it, opened when the first tool call needs them.
//
// The library a server serves is named once (its location and locale); the
// standard-input server has one session, the network server one per worker
// thread, so that workers read side by side, each through a connection of
// its own, and never share a store (a store serves one thread at a time).
#ifndef ORVANE_SERVER_LIBRARY_SESSION_H_
#define ORVANE_SERVER_LIBRARY_SESSION_H_

#include <memory>
#include <string>

#include "cloud/cloud_error.h"
#include "cloud/record_database.h"
#include "common/text_locale.h"
#include "server/request_handler.h"
#include "server/tool_dispatcher.h"
#include "store/cloudkit_memory_store.h"

namespace orvane::server {

// Where the library is and how its text is compared: what every session of
// one library shares. The location is the one libraryPathFromEnvironment()
// gave, or why there is none (every tool call then reports it).
struct LibrarySource {
  cloud::CloudResult<std::string> location;
  text::TextLocale locale;
};

class LibrarySession {
 public:
  // `source` must outlive the session.
  explicit LibrarySession(const LibrarySource& source);
  LibrarySession(const LibrarySession&) = delete;
  LibrarySession& operator=(const LibrarySession&) = delete;

  RequestHandler& handler() { return handler_; }

 private:
  store::CloudKitMemoryStore& store();

  const LibrarySource& source_;
  std::unique_ptr<cloud::RecordDatabase> database_;
  std::unique_ptr<store::CloudKitMemoryStore> store_;
  ToolDispatcher tools_;
  RequestHandler handler_;
};

}  // namespace orvane::server

#endif  // ORVANE_SERVER_LIBRARY_SESSION_H_
