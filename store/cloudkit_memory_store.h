// CloudKitMemoryStore: every operation on the user's memory library.
//
// The store reads the library afresh for every operation (it keeps no copy
// between calls), hides locked memories from every operation, never shows
// the internal payload keys, and never overwrites a memory that changed
// elsewhere since it was read.
#ifndef ORVANE_STORE_CLOUDKIT_MEMORY_STORE_H_
#define ORVANE_STORE_CLOUDKIT_MEMORY_STORE_H_

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/record_database.h"
#include "common/localized_comparison.h"
#include "common/search_folding.h"
#include "common/text_locale.h"
#include "store/background_worker.h"
#include "store/model_view.h"
#include "store/store_error.h"
#include "store/zone_reader.h"

namespace orvane::store {

// A function that tells the current time in seconds since 2001-01-01
// 00:00:00 UTC, with fraction: the time unit of payloads and record dates.
using SecondsNow = std::function<double()>;
// The SecondsNow of the system clock.
double currentTime();

// What the latest search cost, for tests and benchmarks.
struct SearchStats {
  // Pages read from the database, over every pass.
  int pageReads = 0;
  // Passes done again decoding every payload, because a result of the scan
  // did not hold up when decoded (0 or 1).
  int decodeFallbacks = 0;
  // Payloads decoded into a value tree, over every pass: those the scanner
  // could not read, and the results.
  std::size_t payloadsDecoded = 0;
};

class CloudKitMemoryStore {
 public:
  // Creating the store does not contact the database. `container` must
  // outlive the store. `locale` decides case folding and collation;
  // `secondsNow` stamps creations and updates.
  CloudKitMemoryStore(cloud::RecordDatabase& container, const text::TextLocale& locale,
                      SecondsNow secondsNow = currentTime);

  CloudKitMemoryStore(const CloudKitMemoryStore&) = delete;
  CloudKitMemoryStore& operator=(const CloudKitMemoryStore&) = delete;

  // --- Operations behind the tools. Each returns its value or one error.

  // The model views of the unlocked memories (of `category`, compared
  // case-insensitively under the locale, when given) whose searchable text
  // contains every word of `query`, best first, at most `limit` of them.
  StoreResult<boost::json::array> searchMemories(std::string_view query,
                                                 std::optional<std::string_view> category,
                                                 std::int64_t limit);

  // The model view of the unlocked memory with this id (a canonical UUID in
  // either letter case). notFound for a malformed id (without contacting the
  // database), a missing memory and a locked one alike.
  StoreResult<boost::json::object> getMemory(std::string_view id);

  // Saves a new written note and returns the model view of what was stored.
  StoreResult<boost::json::object> createMemory(std::string_view title, std::string_view text,
                                                std::string_view category);

  // Changes up to seven plain fields of an unlocked memory; `changes` is the
  // whole argument object of the tool call. Validates everything before it
  // contacts the database; notFound for a malformed id, a locked memory and
  // an id that no record carries alike (other errors of the read are passed
  // on); conflict when the memory changed elsewhere between the read and the
  // write (the other version stays). Every byte of the stored payload outside
  // the changed members and "updatedAt" stays as it was.
  StoreResult<boost::json::object> updateMemory(std::string_view id,
                                                const boost::json::object& changes);

  // The names in the companion app's categories record, sorted.
  StoreResult<std::vector<std::string>> listCategories();

  // {"id", "name"} of every list record, sorted by name.
  StoreResult<boost::json::array> listLists();

  // --- The steps the operations are made of, public for tests.

  // Returns when the account can be used; iCloudUnavailable for any other
  // status; the database's error when the status cannot be asked.
  StoreResult<Done> requireAvailableAccount();

  // Every record of the zone, page by page (payload only). A missing zone is
  // an empty library; any other failure drops what was read and is reported.
  StoreResult<std::vector<cloud::Record>> fetchAllRecords();

  // The payload objects of all valid memory records (locked ones included),
  // in delivery order: the reference reading of the library. No operation
  // calls it: each reads the pages in a way of its own (a search scans the
  // payload texts and decodes only its results, a lookup decodes only the
  // record its id names), and the equivalence tests hold every operation to
  // what this plain reading gives.
  StoreResult<std::vector<boost::json::object>> loadMemories();

  const cloud::RecordZoneID& zoneID() const { return zoneID_; }

  // What the latest searchMemories() call cost (all zeros before the first).
  const SearchStats& lastSearchStatsForTesting() const { return lastSearch_; }

 private:
  // requireAvailableAccount(), then one pass over the zone, read in turn or
  // ahead, the visit of each page shared out between this thread and the
  // reader (ZoneReader says how each goes). Each adds the pages it read to
  // `pageReads` (readInTurn() only when given one).
  StoreResult<Done> readInTurn(const PageVisitor& visit, const std::function<void()>& restart,
                               int* pageReads = nullptr);
  StoreResult<Done> readAheadShared(const ShareVisitor& visit, const ShareVisitor& readerVisit,
                                    const std::function<void()>& restart, int& pageReads);

  cloud::RecordDatabase& container_;
  const cloud::RecordZoneID zoneID_;
  const std::string recordType_;
  text::SearchFolding folding_;
  text::LocalizedComparison comparison_;
  // The comparison of the reader's share of a search (a comparison serves
  // one thread at a time).
  text::LocalizedComparison readerComparison_;
  SecondsNow secondsNow_;
  // Reads pages ahead during searches, and searches a share of each; the
  // only other thread that touches container_, and only while
  // readAheadShared() waits for it.
  BackgroundWorker reader_;
  SearchStats lastSearch_;
};

}  // namespace orvane::store

#endif  // ORVANE_STORE_CLOUDKIT_MEMORY_STORE_H_
