/*
 * Reads a zone's changes page by page from a COPY stream that stays open in the session between
 * pages. readChanges() either starts the stream through startStream(), which checks library,
 * format version, zone and token first, or continues where the previous page stopped. nextRow()
 * supplies the rows, opening a further COPY when one statement reaches its row limit. The stream's
 * position, its row count and one row read ahead live in the session's StreamPosition, so a
 * continued page needs the same session, with `request.after` at the last change delivered.
 */
#include "cloud/postgres_change_feed.h"

#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "cloud/change_sequence.h"
#include "cloud/postgres_binary.h"
#include "cloud/postgres_errors.h"
#include "cloud/postgres_library_check.h"
#include "cloud/postgres_record_database.h"
#include "cloud/postgres_statements.h"
#include "cloud/save_rules.h"

namespace orvane::cloud::postgres {
namespace {

using Fields = std::span<std::optional<std::string_view>>;

// Checks the library and the zone, then starts the stream after
// `request.after`.
CloudResult<Done> startStream(PostgresSession& session, const PageRequest& request) {
  auto presence = inspectLibrary(session);
  if (!presence.ok()) return fail(std::move(presence).error());
  if (*presence == LibraryPresence::none) return fail(zoneNotFoundError(request.zone.zoneName));
  auto result = session.exec(Sql::zoneState,
                             Params().text(request.zone.zoneName).text(request.zone.ownerName));
  if (!result.ok()) {
    // The library can disappear between the inspection above and this query; that is reported as a
    // missing zone too.
    if (meansNoLibrary(session.lastSqlState())) {
      return fail(zoneNotFoundError(request.zone.zoneName));
    }
    return fail(std::move(result).error());
  }
  Rows rows(result->get());
  if (!rows.shaped({kInt4Oid, kInt8Oid, kInt8Oid})) return fail(unexpectedColumns(session));
  if (rows.count() != 1 || rows.isNull(0, ZoneStateColumn::version)) {
    return fail(missingVersion(session));
  }
  // Tested before the zone, so a library in a newer format is reported as such even when it lacks
  // the zone.
  if (rows.int4(0, ZoneStateColumn::version) > PostgresRecordDatabase::kSchemaVersion) {
    return fail(postgresNewerFormatError(session.location(), rows.int4(0, ZoneStateColumn::version),
                                         PostgresRecordDatabase::kSchemaVersion));
  }
  if (rows.isNull(0, ZoneStateColumn::zone)) return fail(zoneNotFoundError(request.zone.zoneName));
  // A token equal to the last change is valid and leads to an empty page; only one beyond it
  // cannot have come from this zone.
  if (request.after > rows.int8(0, ZoneStateColumn::lastChange)) return fail(foreignTokenError());
  StreamPosition& stream = session.stream();
  // Replaces whatever an earlier stream left behind, such as a held row or its row count.
  stream = StreamPosition();
  stream.zone = rows.int8(0, ZoneStateColumn::zone);
  stream.reader.restart();
  return session.startCopyOut(session.statements().zoneCopy(stream.zone, request.after, kStreamRows,
                                                            request.payload, request.updatedAt));
}

// The next row of the stream into `fields` (views into the session's copy
// buffer, valid until the next row is read); false when the zone has no
// more. A COPY that gave all the rows it could is followed by the next,
// after `last`.
CloudResult<bool> nextRow(PostgresSession& session, const PageRequest& request, ChangeSequence last,
                          Fields fields) {
  StreamPosition& stream = session.stream();
  // The held row was read, and counted in statementRows, while filling the previous page. Its
  // views are still good because the copy buffer has not been read since.
  if (stream.holding) {
    stream.holding = false;
    std::copy(stream.held.begin(), stream.held.end(), fields.begin());
    return true;
  }
  for (;;) {
    auto message = session.copyData();
    if (!message.ok()) return fail(std::move(message).error());
    if (!*message) {
      // Fewer rows than the limit means the statement reached the end of the zone. Exactly
      // kStreamRows leaves that open, so another COPY starts after `last`; if the zone ended
      // there, it gives no rows and the loop stops here with a count of 0.
      if (stream.statementRows < kStreamRows) return false;
      stream.statementRows = 0;
      stream.reader.restart();
      auto started = session.startCopyOut(session.statements().zoneCopy(
          stream.zone, last, kStreamRows, request.payload, request.updatedAt));
      if (!started.ok()) return fail(std::move(started).error());
      continue;
    }
    switch (stream.reader.read(**message, fields)) {
      case CopyOutReader::Step::row:
        ++stream.statementRows;
        return true;
      // Neither message carries a row. The end is taken from copyData() giving no message, not
      // from the trailer.
      case CopyOutReader::Step::nothing:
      case CopyOutReader::Step::trailer:
        continue;
      case CopyOutReader::Step::malformed:
        return fail(unexpectedColumns(session));
    }
  }
}

// Whether `fields` hold a record as the stream's statement selects it.
bool wellFormed(const std::array<std::optional<std::string_view>, StreamField::count>& fields) {
  // COPY rows carry no column types, so sizes are checked here: the sequence and updatedAt are
  // later read as 8 bytes. Only payload and updatedAt may be NULL.
  return fields[StreamField::sequence] && fields[StreamField::sequence]->size() == 8 &&
         fields[StreamField::name] && fields[StreamField::type] &&
         (!fields[StreamField::updatedAt] || fields[StreamField::updatedAt]->size() == 8);
}

}  // namespace

CloudResult<Done> readChanges(PostgresSession& session, const PageRequest& request, bool continues,
                              ZoneChangesPage& page) {
  if (!continues) {
    if (auto started = startStream(session, request); !started.ok()) {
      if (meansNoLibrary(session.lastSqlState())) {
        return fail(zoneNotFoundError(request.zone.zoneName));
      }
      return started;
    }
  }
  std::array<std::optional<std::string_view>, StreamField::count> fields;
  std::vector<RecordResult>& results = page.modificationResults;
  ChangeSequence last = request.after;
  std::size_t delivered = 0;
  bool more = false;
  for (;;) {
    auto row = nextRow(session, request, last, fields);
    if (!row.ok()) return fail(std::move(row).error());
    if (!*row) break;
    if (!wellFormed(fields)) return fail(unexpectedColumns(session));
    // The limit is tested after reading a row, so moreComing is exact. With 2 rows asked and
    // changes 3, 5 and 9, the page holds 3 and 5, its token encodes 5 and 9 is held; without the
    // 9, nextRow() returns false and moreComing stays false.
    if (request.rows && delivered == static_cast<std::size_t>(*request.rows)) {
      // One row past the page: more is coming. It opens the next page.
      StreamPosition& stream = session.stream();
      stream.held = fields;
      stream.holding = true;
      more = true;
      break;
    }
    // Entries already in the page are overwritten in place, so their strings can reuse memory; new
    // ones are added only past the end.
    if (delivered == results.size()) results.emplace_back();
    RecordResult& entry = results[delivered];
    entry.recordID.recordName.assign(*fields[StreamField::name]);
    // The zone is the same on every record of a page: copied only when the
    // reused record holds another.
    if (!(entry.recordID.zoneID == request.zone)) entry.recordID.zoneID = request.zone;
    auto* record = std::get_if<Record>(&entry.outcome);
    if (record == nullptr) record = &entry.outcome.emplace<Record>();
    record->recordID.recordName.assign(entry.recordID.recordName);
    if (!(record->recordID.zoneID == request.zone)) record->recordID.zoneID = request.zone;
    if (record->recordType != *fields[StreamField::type]) {
      record->recordType.assign(*fields[StreamField::type]);
    }
    // The reset matters because a reused record may still hold the payload of an earlier page.
    if (request.payload && fields[StreamField::payload]) {
      assignPayload(record->payload, *fields[StreamField::payload]);
    } else {
      record->payload.reset();
    }
    record->updatedAt =
        request.updatedAt && fields[StreamField::updatedAt]
            ? std::optional<double>(bitsDouble(readUint(fields[StreamField::updatedAt]->data(), 8)))
            : std::nullopt;
    // Moves only once the row is in the page, so a COPY opened by nextRow() resumes after the last
    // delivered change and skips none.
    last = static_cast<ChangeSequence>(readUint(fields[StreamField::sequence]->data(), 8));
    record->changeTag = changeTagFor(last);
    ++delivered;
  }
  // Drops entries left from a longer earlier page. With no rows delivered, the token below encodes
  // `request.after` again.
  results.resize(delivered);
  page.moreComing = more;
  page.changeToken = encodeChangeToken(last);
  return Done{};
}

}  // namespace orvane::cloud::postgres
