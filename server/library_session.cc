/*
 * Opens a store per role on first use and keeps it for later requests of that role.
 */
#include "server/library_session.h"

#include "cloud/library_database.h"
#include "cloud/unreachable_record_database.h"

namespace orvane::server {

LibrarySession::LibrarySession(const LibrarySource& source) : source_(source) {}

RequestHandler& LibrarySession::handler(const std::string& role) {
  auto& view = views_[role];
  if (!view) view = std::make_unique<View>(source_, role);
  return view->handler();
}

// The lambda captures this, so a View must stay at its address; the map holds it by pointer.
LibrarySession::View::View(const LibrarySource& source, std::string role)
    : source_(source),
      role_(std::move(role)),
      tools_([this]() -> store::CloudKitMemoryStore& { return store(); }),
      handler_(tools_) {}

store::CloudKitMemoryStore& LibrarySession::View::store() {
  if (!store_) {
    if (source_.location.ok()) {
      database_ = cloud::openLibraryDatabase(source_.location.value(), role_);
    } else {
      database_ = std::make_unique<cloud::UnreachableRecordDatabase>(source_.location.error());
    }
    // The store works on *database_, which is declared before it and so destroyed after it.
    store_ = std::make_unique<store::CloudKitMemoryStore>(*database_, source_.locale);
  }
  return *store_;
}

}  // namespace orvane::server
