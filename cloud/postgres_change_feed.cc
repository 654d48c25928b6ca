#include "cloud/postgres_change_feed.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "cloud/change_sequence.h"
#include "cloud/postgres_binary.h"
#include "cloud/postgres_errors.h"
#include "cloud/postgres_library_check.h"
#include "cloud/postgres_record_database.h"
#include "cloud/postgres_statements.h"
#include "cloud/save_rules.h"

namespace orvane::cloud::postgres {
namespace {

// What fillPage() delivered: records, whether the result held more than the
// limit, and the sequence of the last record delivered.
struct PageFill {
  std::size_t records = 0;
  bool more = false;
  ChangeSequence last = 0;
};

// Puts the records of a page result into `page` from index `delivered` on,
// at most `limit` of them (nothing: all), reusing the records already there.
// `beforeCopy` learns what will be delivered before the records are copied,
// so that the next page can be asked for meanwhile.
CloudResult<PageFill> fillPage(const PostgresSession& session, const PGresult* result,
                               const PageRequest& request, std::optional<std::int64_t> limit,
                               ZoneChangesPage& page, std::size_t delivered,
                               const std::function<void(const PageFill&)>& beforeCopy = {}) {
  Rows rows(result);
  if (!rows.shaped({kInt4Oid, kInt8Oid, kInt8Oid, kTextOid, kTextOid, kByteaOid, kFloat8Oid})) {
    return fail(unexpectedColumns(session));
  }
  // The row that describes the library, and the records.
  int described = -1;
  std::vector<int> order;
  order.reserve(static_cast<std::size_t>(rows.count()));
  for (int row = 0; row < rows.count(); ++row) {
    if (!rows.isNull(row, PageColumn::sequence)) {
      order.push_back(row);
    } else if (described < 0) {
      described = row;
    }
  }
  if (described < 0 || rows.isNull(described, PageColumn::version)) {
    return fail(missingVersion(session));
  }
  if (rows.int4(described, PageColumn::version) > PostgresRecordDatabase::kSchemaVersion) {
    return fail(postgresNewerFormatError(session.location(),
                                         rows.int4(described, PageColumn::version),
                                         PostgresRecordDatabase::kSchemaVersion));
  }
  if (rows.isNull(described, PageColumn::lastChange))
    return fail(zoneNotFoundError(request.zone.zoneName));
  if (request.after > rows.int8(described, PageColumn::lastChange)) {
    return fail(foreignTokenError());
  }
  auto bySequence = [&](int a, int b) {
    return rows.int8(a, PageColumn::sequence) < rows.int8(b, PageColumn::sequence);
  };
  // The plan delivers the index order; should it ever not, sort.
  if (!std::is_sorted(order.begin(), order.end(), bySequence)) {
    std::sort(order.begin(), order.end(), bySequence);
  }

  PageFill fill;
  fill.last = request.after;
  fill.records = order.size();
  if (limit && order.size() > static_cast<std::size_t>(*limit)) {
    fill.more = true;
    fill.records = static_cast<std::size_t>(*limit);
  }
  if (fill.records > 0) fill.last = rows.int8(order[fill.records - 1], PageColumn::sequence);
  if (beforeCopy) beforeCopy(fill);

  std::vector<RecordResult>& results = page.modificationResults;
  for (std::size_t i = 0; i < fill.records; ++i) {
    const int row = order[i];
    const std::size_t at = delivered + i;
    if (at == results.size()) results.emplace_back();
    RecordResult& entry = results[at];
    rows.assignText(row, PageColumn::name, entry.recordID.recordName);
    entry.recordID.zoneID = request.zone;
    auto* record = std::get_if<Record>(&entry.outcome);
    if (record == nullptr) record = &entry.outcome.emplace<Record>();
    record->recordID = entry.recordID;
    rows.assignText(row, PageColumn::type, record->recordType);
    if (request.payload) {
      rows.assignPayload(row, PageColumn::payload, record->payload);
    } else {
      record->payload.reset();
    }
    record->updatedAt = request.updatedAt ? rows.float8(row, PageColumn::updatedAt) : std::nullopt;
    record->changeTag = changeTagFor(rows.int8(row, PageColumn::sequence));
  }
  return fill;
}

}  // namespace

// Reads the change feed that `request` asks for into `page`, in pages of
// at most its rows less one record each, inside the read transaction the
// caller began. With `wholeFeed`, reads page after page until nothing more
// is coming, all of them into `page`; otherwise one page, keeping the read
// open for the next. Each next page is asked for before the one in hand is
// copied, so the server works on it meanwhile, in the same snapshot.
CloudResult<Done> readChanges(PostgresSession& session, PageRequest request, bool wholeFeed,
                              ZoneChangesPage& page) {
  auto presence = inspectLibrary(session);
  if (!presence.ok()) return fail(std::move(presence).error());
  if (*presence == LibraryPresence::none) return fail(zoneNotFoundError(request.zone.zoneName));
  const std::int64_t perPage = request.rows.value_or(kChunkRows + 1) - 1;
  std::size_t delivered = 0;
  for (;;) {
    auto result = session.page(request);
    if (!result.ok()) {
      if (meansNoLibrary(session.lastSqlState())) {
        return fail(zoneNotFoundError(request.zone.zoneName));
      }
      return fail(std::move(result).error());
    }
    auto fill = fillPage(session, result->get(), request, perPage, page, delivered,
                         [&](const PageFill& coming) {
                           if (!coming.more) return;
                           PageRequest next = request;
                           next.after = coming.last;
                           session.readAhead(next);
                           if (!wholeFeed) session.keepRead(next);
                         });
    if (!fill.ok()) return fail(std::move(fill).error());
    delivered += fill->records;
    request.after = fill->last;
    if (!wholeFeed || !fill->more) {
      page.modificationResults.resize(delivered);
      page.moreComing = fill->more;
      page.changeToken = encodeChangeToken(request.after);
      return Done{};
    }
  }
}

}  // namespace orvane::cloud::postgres
