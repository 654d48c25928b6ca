/*
 * Carries out searches, lookups, listings and edits of the memory library against the record
 * database. Reading operations pass over the zone through readInTurn() or readAheadShared(), which
 * check the account first and hand pages to visitors that collect into locals; a restart callback
 * empties what was collected when a pass begins again. Writes validate their input, check the
 * account, then work on a single record and answer from the record the database returned.
 */
#include "store/cloudkit_memory_store.h"

#include <chrono>
#include <utility>

#include "cloud/library_zone.h"
#include "common/json_read.h"
#include "common/json_writer.h"
#include "common/text.h"
#include "common/uuid.h"
#include "store/categories_and_lists.h"
#include "store/memory_record.h"
#include "store/memory_search.h"
#include "store/memory_update.h"
#include "store/new_note.h"

namespace orvane::store {
namespace {

// Seconds from the Unix epoch to 2001-01-01 00:00:00 UTC.
constexpr double kReferenceDateOffset = 978307200.0;

// Null when the database reported an error for this one record; visitors skip such an entry and go
// on with the page.
const cloud::Record* recordOf(const cloud::RecordResult& result) {
  return std::get_if<cloud::Record>(&result.outcome);
}

// Only serverRecordChanged becomes a conflict; other errors pass through unchanged. Serves both
// the error of a whole save and that of one record in it.
OperationError conflictOr(cloud::CloudError error) {
  if (error.code == cloud::ErrorCode::serverRecordChanged) return StoreError::conflict();
  return error;
}

}  // namespace

// Moves the epoch from 1970 to 2001: a system clock at 978307260 seconds gives 60.0.
double currentTime() {
  auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration<double>(sinceEpoch).count() - kReferenceDateOffset;
}

CloudKitMemoryStore::CloudKitMemoryStore(cloud::RecordDatabase& container,
                                         const text::TextLocale& locale, SecondsNow secondsNow)
    : container_(container),
      zoneID_(cloud::libraryZoneID()),
      recordType_(cloud::kMemoryRecordType),
      folding_(locale),
      comparison_(locale),
      readerComparison_(locale),
      secondsNow_(std::move(secondsNow)) {}

// --- Loading

StoreResult<Done> CloudKitMemoryStore::requireAvailableAccount() {
  auto status = container_.accountStatus();
  if (!status.ok()) return fail(status.error());
  if (status.value() != cloud::AccountStatus::available) {
    return fail(StoreError::iCloudUnavailable());
  }
  return Done{};
}

// Checks the account on every pass, so no page is asked for when it cannot be used. The restart
// callback must undo all that the visitor collected, or records of an abandoned pass would appear
// twice.
StoreResult<Done> CloudKitMemoryStore::readInTurn(const PageVisitor& visit,
                                                  const std::function<void()>& restart,
                                                  int* pageReads) {
  if (auto account = requireAvailableAccount(); !account.ok()) return account;
  ZoneReader reader(container_, zoneID_);
  auto read = reader.readInTurn(visit, restart);
  // Counted before the result is looked at, so a failed pass still shows its page reads.
  if (pageReads != nullptr) *pageReads += reader.pageReads();
  if (!read.ok()) return fail(std::move(read).error());
  return Done{};
}

// The two visitors run on different threads, so they must not write to the same object;
// searchMemories() gives each a search of its own. The restart callback must reset both sides.
StoreResult<Done> CloudKitMemoryStore::readAheadShared(const ShareVisitor& visit,
                                                       const ShareVisitor& readerVisit,
                                                       const std::function<void()>& restart,
                                                       int& pageReads) {
  if (auto account = requireAvailableAccount(); !account.ok()) return account;
  ZoneReader reader(container_, zoneID_);
  auto read = reader.readAheadShared(reader_, visit, readerVisit, restart);
  pageReads += reader.pageReads();
  if (!read.ok()) return fail(std::move(read).error());
  return Done{};
}

StoreResult<std::vector<cloud::Record>> CloudKitMemoryStore::fetchAllRecords() {
  std::vector<cloud::Record> records;
  auto read = readInTurn(
      [&](std::vector<cloud::RecordResult>& page) {
        for (auto& result : page) {
          if (auto* record = std::get_if<cloud::Record>(&result.outcome)) {
            records.push_back(std::move(*record));
          }
        }
      },
      [&] { records.clear(); });
  if (!read.ok()) return fail(std::move(read).error());
  return records;
}

StoreResult<std::vector<boost::json::object>> CloudKitMemoryStore::loadMemories() {
  std::vector<boost::json::object> memories;
  auto read = readInTurn(
      [&](std::vector<cloud::RecordResult>& page) {
        for (const auto& result : page) {
          const auto* record = recordOf(result);
          if (record == nullptr) continue;
          // Drops records that are no memories, such as the categories record, whose name is no
          // UUID.
          if (auto payload = memoryPayload(*record)) memories.push_back(std::move(*payload));
        }
      },
      [&] { memories.clear(); });
  if (!read.ok()) return fail(std::move(read).error());
  return memories;
}

// --- Reading

StoreResult<boost::json::array> CloudKitMemoryStore::searchMemories(
    std::string_view query, std::optional<std::string_view> category, std::int64_t limit) {
  // The scan finds the results without decoding the library; in the rare
  // case that one of them does not hold up when decoded (a payload that only
  // the scanner can read), the search is done again the plain way.
  // The scan keeps both threads busy: each searches a share of every page,
  // and the two searches are merged at the end.
  lastSearch_ = {};
  {
    using Reading = LibrarySearch::Reading;
    // One search per thread, each with its own comparison and alike in query, category and limit,
    // so that their partial results can be merged.
    LibrarySearch search(folding_, comparison_, query, category, limit, Reading::scan);
    LibrarySearch readerSearch(folding_, readerComparison_, query, category, limit, Reading::scan);
    auto read = readAheadShared(
        [&](const PageShare& share) {
          search.addRecords(share.records, share.begin, share.end, share.position);
        },
        [&](const PageShare& share) {
          readerSearch.addRecords(share.records, share.begin, share.end, share.position);
        },
        [&] {
          // Both searches start over together: each page is split between them, so resetting one
          // alone would mix two passes.
          search.restart();
          readerSearch.restart();
        },
        lastSearch_.pageReads);
    if (!read.ok()) return fail(std::move(read).error());
    search.merge(readerSearch);
    auto results = search.finish();
    lastSearch_.payloadsDecoded += search.payloadsDecoded();
    // Without results, control leaves the block, which frees both scanning searches before the
    // decoding pass begins.
    if (results) return std::move(*results);
  }
  ++lastSearch_.decodeFallbacks;
  LibrarySearch search(folding_, comparison_, query, category, limit,
                       LibrarySearch::Reading::decode);
  // Adds to the same counter: a library of 5 pages that needs both passes, without restarts,
  // reports 10 page reads.
  auto read = readInTurn([&](std::vector<cloud::RecordResult>& page) { search.addPage(page); },
                         [&] { search.restart(); }, &lastSearch_.pageReads);
  if (!read.ok()) return fail(std::move(read).error());
  auto results = search.finish();
  lastSearch_.payloadsDecoded += search.payloadsDecoded();
  // A decoding search always finishes.
  return results ? std::move(*results) : boost::json::array{};
}

// Parsing comes first so that a malformed id costs no database call. The visitor returns nothing
// that could stop the pass, so after a match the remaining records are merely skipped.
StoreResult<boost::json::object> CloudKitMemoryStore::getMemory(std::string_view id) {
  auto uuid = Uuid::parse(id);
  if (!uuid) return fail(StoreError::notFound());
  const std::string key = uuid->lowerText();
  std::optional<boost::json::object> match;
  auto read = readInTurn(
      [&](std::vector<cloud::RecordResult>& page) {
        for (const auto& result : page) {
          const auto* record = recordOf(result);
          // A memory's "id" names its record, so only a record of that name
          // can hold the memory: no other payload needs decoding.
          if (match || record == nullptr ||
              !text::equalsIgnoringAsciiCase(record->recordID.recordName, key)) {
            continue;
          }
          auto payload = memoryPayload(*record);
          if (payload && carriesId(*payload, key)) match = std::move(payload);
        }
      },
      [&] { match.reset(); });
  if (!read.ok()) return fail(std::move(read).error());
  // A locked memory takes the same exit as a missing one, so the answer does not tell that it
  // exists.
  if (!match || isLockedMemory(*match)) return fail(StoreError::notFound());
  return modelView(*match);
}

StoreResult<std::vector<std::string>> CloudKitMemoryStore::listCategories() {
  std::optional<cloud::Record> categories;
  auto read = readInTurn(
      [&](std::vector<cloud::RecordResult>& page) {
        for (auto& result : page) {
          auto* record = std::get_if<cloud::Record>(&result.outcome);
          // The first categories record wins; after that the rest of the zone is passed over.
          if (categories || record == nullptr) continue;
          if (isCategoriesRecord(record->recordID.recordName)) categories = std::move(*record);
        }
      },
      [&] { categories.reset(); });
  if (!read.ok()) return fail(std::move(read).error());
  // No categories record gives an empty list, not an error, just as an unreadable one does below.
  if (!categories) return std::vector<std::string>{};
  std::vector<std::string> names = categoryNames(*categories);
  sortNames(names, comparison_);
  return names;
}

StoreResult<boost::json::array> CloudKitMemoryStore::listLists() {
  std::vector<boost::json::object> lists;
  auto read = readInTurn(
      [&](std::vector<cloud::RecordResult>& page) {
        for (const auto& result : page) {
          const auto* record = recordOf(result);
          if (record == nullptr || !isListRecord(record->recordID.recordName)) continue;
          if (auto summary = listSummary(*record)) lists.push_back(std::move(*summary));
        }
      },
      [&] { lists.clear(); });
  if (!read.ok()) return fail(std::move(read).error());
  sortListsByName(lists, comparison_);
  boost::json::array sorted;
  sorted.reserve(lists.size());
  for (auto& list : lists) sorted.emplace_back(std::move(list));
  return sorted;
}

// --- Writing

StoreResult<boost::json::object> CloudKitMemoryStore::createMemory(std::string_view title,
                                                                   std::string_view text,
                                                                   std::string_view category) {
  // Checks the text before the account, so bad input never reaches the database. From here on the
  // note is what checkNoteText() returned, not the raw arguments.
  auto checked = checkNoteText(title, text);
  if (!checked.ok()) return fail(checked.error());
  const NoteText& note = checked.value();
  if (auto account = requireAvailableAccount(); !account.ok()) {
    return fail(std::move(account).error());
  }

  // The upper-case form is the one updateMemory() builds from an id to fetch the record, so the
  // two must stay alike.
  const std::string recordName = Uuid::random().upperText();
  // Read once, so that the payload and the record carry the same time.
  const double now = secondsNow_();
  boost::json::object payload =
      newNotePayload(recordName, note.title, note.text, noteCategory(category), now);
  auto bytes = json::write(payload, json::Style::stored);
  if (!bytes.ok()) return fail(JsonWriterError{bytes.error().text});

  cloud::Record record{{recordName, zoneID_}, recordType_, std::move(bytes).value(), now, {}};
  auto saved = container_.saveRecord(record);
  if (!saved.ok()) return fail(saved.error());
  // Answers from the record the database returned, not from the payload sent. A failure to decode
  // it is therefore reported after the save was accepted.
  auto stored = decodePayload(saved.value());
  if (!stored) return fail(StoreError::invalidRecord());
  return modelView(*stored);
}

StoreResult<boost::json::object> CloudKitMemoryStore::updateMemory(
    std::string_view id, const boost::json::object& changes) {
  auto uuid = Uuid::parse(id);
  if (!uuid) return fail(StoreError::notFound());
  auto selection = selectChanges(changes);
  if (!selection.ok()) return fail(selection.error());
  if (auto account = requireAvailableAccount(); !account.ok()) {
    return fail(std::move(account).error());
  }

  // Either letter case of an id leads to one record name: an id containing "ab12" is fetched with
  // "AB12" in its place.
  const cloud::RecordID recordID{uuid->upperText(), zoneID_};
  auto fetched = container_.fetchRecord(recordID);
  if (!fetched.ok()) {
    // No such record, or no library at all: told exactly like a locked
    // memory, so that no caller can learn which ids exist.
    const cloud::ErrorCode code = fetched.error().code;
    if (code == cloud::ErrorCode::unknownItem || code == cloud::ErrorCode::zoneNotFound) {
      return fail(StoreError::notFound());
    }
    return fail(fetched.error());
  }
  cloud::Record record = std::move(fetched).value();
  auto payload = decodePayload(record);
  // Decided on the fetched record, before anything is changed. If the memory gets locked elsewhere
  // after this, the conditional save below is refused.
  if (!payload || isLockedMemory(*payload)) return fail(StoreError::notFound());

  const SelectedChanges& selected = selection.value();
  // Changes the decoded tree only; the text to store is made below from the original payload text,
  // with the same changes and time.
  mergeChanges(selected, *payload);
  const double now = secondsNow_();
  (*payload)["updatedAt"] = now;
  auto bytes = updatedPayloadText(*record.payload, selected, now, *payload);
  if (!bytes.ok()) return fail(JsonWriterError{bytes.error().text});
  record.payload = std::move(bytes).value();
  record.updatedAt = now;

  // Sends back the fetched record with its payload and date replaced, to be saved only if the
  // server's copy has not changed since the fetch.
  auto modified = container_.modifyRecords({record}, cloud::SavePolicy::ifServerRecordUnchanged);
  if (!modified.ok()) return fail(conflictOr(modified.error()));
  for (const auto& entry : modified->saveResults) {
    if (entry.recordID != recordID) continue;
    if (const auto* error = std::get_if<cloud::CloudError>(&entry.outcome)) {
      return fail(conflictOr(*error));
    }
    auto saved = decodePayload(std::get<cloud::Record>(entry.outcome));
    if (!saved) return fail(StoreError::invalidRecord());
    return modelView(*saved);
  }
  // Reached when the answer has no entry for this record: without one, nothing shows that the
  // update was stored.
  return fail(StoreError::invalidRecord());
}

}  // namespace orvane::store
