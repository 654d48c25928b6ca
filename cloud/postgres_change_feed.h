// The change feed of a zone, streamed: the zone's records in change order
// come out of binary COPY statements, read as the pages are asked for and
// handed out in pages of the size asked for, all in one snapshot.
#ifndef ORVANE_CLOUD_POSTGRES_CHANGE_FEED_H_
#define ORVANE_CLOUD_POSTGRES_CHANGE_FEED_H_

#include <cstdint>

#include "cloud/postgres_session.h"
#include "cloud/record_database.h"
#include "common/result.h"

namespace orvane::cloud::postgres {

// Records per COPY statement. Each statement is bounded by the statement
// timeout, and a read that hands its pages to a slow caller spans several;
// the next one costs one round trip.
inline constexpr std::int64_t kStreamRows = 10000;

// Reads the change feed that `request` asks for into `page` inside the read
// transaction the caller began: at most `request.rows` records (nothing:
// all of them), keeping the stream open in the session for the next page.
// `continues` tells that the read was open with this page as its next: the
// rows then come from where the last page stopped; otherwise the stream
// starts anew after `request.after`.
CloudResult<Done> readChanges(PostgresSession& session, const PageRequest& request, bool continues,
                              ZoneChangesPage& page);

}  // namespace orvane::cloud::postgres

#endif  // ORVANE_CLOUD_POSTGRES_CHANGE_FEED_H_
