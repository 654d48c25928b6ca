// The write-ahead log ("-wal") and rollback journal ("-journal") that SQLite
// keeps beside a library file, and whether they belong to it.
//
// SQLite applies what it finds beside a database when it opens it: it
// replays the committed frames of a write-ahead log as the newest version of
// the pages they hold, and it copies the pages of a hot rollback journal back
// into the file, truncating the file to the size the journal names. Neither
// file records which database it was written for, so a log or journal of
// another database that ends up beside a library (a copy made without its
// companions, another library's files moved over it) is applied to the wrong
// pages and ruins the library at the first read.
//
// This check reads the companions and the library's header and tells what
// they say about each other, before SQLite is allowed to see them. It reads
// only: no file is created, changed or locked. A log or journal that SQLite
// itself would ignore (empty, an unfinished header, no committed frame) is
// not looked at further, and neither is a journal that a live writer holds.
//
// A log is refused when it has committed frames and
//   - the library file is empty, holds no SQLite header, or is not in
//     write-ahead-log mode (the log could never have been started for it);
//   - its page size is not the library's;
//   - one of its images of page 1 is not a header of this library's kind;
//   - the database sizes its commits record do not continue the library's
//     size, or disagree with the size in its own latest image of page 1.
// A hot journal is refused when
//   - its header is not a journal header, or its page or sector size is
//     unusable or not the library's page size;
//   - its copy of page 1 is neither the library's page 1 nor the page 1 the
//     library's was written from (the change counter one behind);
//   - it holds no copy of page 1 and would truncate the library.
// These are what the files tell: a log written for a copy of the same
// library, or by a library of the same size that has rewritten all of its
// pages, cannot be told from the library's own.
#ifndef ORVANE_CLOUD_SQLITE_COMPANION_FILES_H_
#define ORVANE_CLOUD_SQLITE_COMPANION_FILES_H_

#include <cstdint>
#include <string>

#include "common/result.h"

namespace orvane::cloud {

// A companion file that does not belong to its library.
struct ForeignCompanion {
  std::string file;    // the path of the log or journal
  std::string kind;    // "write-ahead log" or "rollback journal"
  std::string reason;  // what gives it away, a clause without final stop
};

// The log last found to belong to a library, so that it is not read again
// while it only grows: its header (whose salts change whenever the log
// starts over), its size, and the library file it was judged against.
struct AcceptedLog {
  std::string header;
  std::int64_t size = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

// Checks the companions of the library file at `path`: fails with the first
// one that does not belong to it. A file that cannot be read counts as
// absent here: SQLite reports it when it opens the library.
//
// A log that another process is writing while it is read can look foreign
// for a moment; such a reading is taken again a few times (a few
// milliseconds apart) before the log is refused. `accepted` remembers the
// log that was last found to belong: while it keeps its header and only
// grows (a writer appending to it), it is not read again.
Result<Done, ForeignCompanion> checkCompanions(const std::string& path, AcceptedLog& accepted);

}  // namespace orvane::cloud

#endif  // ORVANE_CLOUD_SQLITE_COMPANION_FILES_H_
