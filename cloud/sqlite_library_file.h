// The library file on disk, apart from SQLite: whether it may be written,
// the URI that names it, its companions, and creating it (with its folders,
// under a lock of the folder, after removing stale logs). Used by the SQLite
// record database; nothing here opens the file as a database.
#ifndef ORVANE_CLOUD_SQLITE_LIBRARY_FILE_H_
#define ORVANE_CLOUD_SQLITE_LIBRARY_FILE_H_

#include <string>

#include "cloud/cloud_error.h"
#include "cloud/sqlite_companion_files.h"
#include "common/result.h"

namespace orvane::cloud {

// The system's description of `error` (an errno value).
std::string systemReason(int error);

// Whether the write-ahead log or its index is beside the library at `path`.
bool companionsPresent(const std::string& path);

// Whether a connection to the library at `path` may write: the file, and
// the folder where the write-ahead log and its index live. A connection that
// may not is opened read-only, which SQLite can serve without creating them.
bool isWritable(const std::string& path);

// Whether the folder of the library at `path` has room for the index of its
// write-ahead log (32 KiB, and some to spare).
bool hasRoomForIndex(const std::string& path);

// The URI that names exactly the file at `path` (made absolute), every byte
// but the unreserved ones and "/" percent-encoded. SQLite is always handed
// this URI: it reads a plain name such as ":memory:" or "file:x?mode=memory"
// as a URI or a name of its own, and would then use another database than
// the file at `path`.
std::string fileUri(const std::string& path);

// badContainer: the library at `path` cannot be opened, for `reason`.
CloudError openError(const std::string& path, const std::string& reason);

// badDatabase for a log or journal beside the library that is not its own.
CloudError foreignCompanionError(const std::string& path, const ForeignCompanion& foreign);

// Creates an empty library file at `path` (mode 0600, missing folders 0700)
// unless one exists. Errors: permissionFailure, quotaExceeded or
// internalError, with the path and the system's reason; the folders it made
// are removed again.
//
// A library deleted without its write-ahead log leaves that log behind, and
// SQLite would replay it into a new file of the same name; so the stale
// companions go first, before the file appears. Creators lock the folder, so
// that no process can have begun to use the new file's log while another one
// removes it.
CloudResult<Done> createLibraryFile(const std::string& path);

}  // namespace orvane::cloud

#endif  // ORVANE_CLOUD_SQLITE_LIBRARY_FILE_H_
