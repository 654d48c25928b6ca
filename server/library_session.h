// A thread's way into the library: its own database connection and the
// store over it, opened when the first tool call needs them.
//
// The library a server serves is named once (its location and locale); the
// standard-input server has one session, the network server one per worker
// thread, so that workers read side by side, each through a connection of
// its own, and never share a store (a store serves one thread at a time).
//
// On a PostgreSQL library shared by several people, a session also keeps a
// store for each person's role it served: that role's requests run as the
// role, in its own schema (cloud::openLibraryDatabase with a role).
#ifndef ORVANE_SERVER_LIBRARY_SESSION_H_
#define ORVANE_SERVER_LIBRARY_SESSION_H_

#include <map>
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

  // The handler of the requests that run as `role`, a person's PostgreSQL
  // role; empty: as the connecting role (and on a library file).
  RequestHandler& handler(const std::string& role = {});

 private:
  // The library as one role sees it.
  class View {
   public:
    View(const LibrarySource& source, std::string role);
    View(const View&) = delete;
    View& operator=(const View&) = delete;
    RequestHandler& handler() { return handler_; }

   private:
    store::CloudKitMemoryStore& store();

    const LibrarySource& source_;
    const std::string role_;
    std::unique_ptr<cloud::RecordDatabase> database_;
    std::unique_ptr<store::CloudKitMemoryStore> store_;
    ToolDispatcher tools_;
    RequestHandler handler_;
  };

  const LibrarySource& source_;
  std::map<std::string, std::unique_ptr<View>> views_;
};

}  // namespace orvane::server

#endif  // ORVANE_SERVER_LIBRARY_SESSION_H_
