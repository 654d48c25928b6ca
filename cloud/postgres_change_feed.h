// The change feed of a zone read in pages, each with one statement over the
// index on (zone, change sequence), resuming after the token's sequence
// number, and taken in binary form.
#ifndef ORVANE_CLOUD_POSTGRES_CHANGE_FEED_H_
#define ORVANE_CLOUD_POSTGRES_CHANGE_FEED_H_

#include <cstdint>

#include "cloud/postgres_session.h"
#include "cloud/record_database.h"
#include "common/result.h"

namespace orvane::cloud::postgres {

// Records per statement when a read has no limit; all of them are read in
// one snapshot.
inline constexpr std::int64_t kChunkRows = 1000;

// Reads the change feed that `request` asks for into `page`, in pages of
// at most its rows less one record each, inside the read transaction the
// caller began. With `wholeFeed`, reads page after page until nothing more
// is coming, all of them into `page`; otherwise one page, keeping the read
// open for the next. Each next page is asked for before the one in hand is
// copied, so the server works on it meanwhile, in the same snapshot.
CloudResult<Done> readChanges(PostgresSession& session, PageRequest request, bool wholeFeed,
                              ZoneChangesPage& page);

}  // namespace orvane::cloud::postgres

#endif  // ORVANE_CLOUD_POSTGRES_CHANGE_FEED_H_
