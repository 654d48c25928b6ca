// Reading every record of the library zone, page by page: the loop under
// every operation of the store that reads the whole library.
#ifndef ORVANE_STORE_ZONE_READER_H_
#define ORVANE_STORE_ZONE_READER_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cloud/record_database.h"
#include "store/background_worker.h"

namespace orvane::store {

// The records asked for per page when a zone is read whole.
inline constexpr int kRecordsPerPage = 200;

// A visitor of one page's records. It may take records out of the page
// (move them away, or swap in records it no longer needs): the page is
// overwritten by the next read.
using PageVisitor = std::function<void(std::vector<cloud::RecordResult>&)>;

// Records [begin, end) of a page, the first of which is at `position` in the
// pass (counted in records from 0).
struct PageShare {
  std::vector<cloud::RecordResult>& records;
  std::size_t begin;
  std::size_t end;
  std::uint64_t position;
};
// A visitor of a share of a page. It may take records of its share out of
// the page, as a PageVisitor may.
using ShareVisitor = std::function<void(const PageShare&)>;

// One pass over the zone, from no change token until the database has no
// more to deliver, asking for the payload alone in pages of kRecordsPerPage records.
//
// Both readings deliver the same pages in the same order and end the same
// way: after the last page without error; at the first page that fails,
// with its error (the pages visited before it are to be dropped); and when
// the zone does not exist, without error, calling `restart` first when
// pages were already delivered (the library is empty, whatever they held).
//
// Not for sharing between threads: one reader per operation. The database
// must outlive the reader.
class ZoneReader {
 public:
  ZoneReader(cloud::RecordDatabase& database, cloud::RecordZoneID zone);
  ZoneReader(const ZoneReader&) = delete;
  ZoneReader& operator=(const ZoneReader&) = delete;

  // Reads a page, visits it, then reads the next into the same page, whose
  // records keep their memory from page to page. Cheapest when the visit is
  // quick (a lookup, a listing).
  cloud::CloudResult<Done> readInTurn(const PageVisitor& visit,
                                      const std::function<void()>& restart);

  // Reads the next page on `worker` while the current one is visited, and
  // shares out the visit of each page between the two threads: the caller
  // visits the first records of the page with `visit` while the worker, once
  // it has read the next page, visits the rest with `workerVisit`, so that a
  // visit that costs about as much as the read or more (a search) keeps both
  // threads busy. The two visits run at the same time on distinct records of
  // the same page: each must keep to its own records and its own state.
  // Where a page is cut moves from page to page with the time each side
  // took, so that both sides finish together; every record is visited once,
  // by one side, and the shares of one side come in the order of the pass.
  // The worker uses the database only while this call runs. An exception
  // thrown by a visit or by the read on the worker leaves this call after
  // the worker has finished with the pages.
  cloud::CloudResult<Done> readAheadShared(BackgroundWorker& worker, const ShareVisitor& visit,
                                           const ShareVisitor& workerVisit,
                                           const std::function<void()>& restart);

  // The pages asked of the database so far, failed ones included.
  int pageReads() const { return pageReads_; }

 private:
  // Asks the database for the page after `token` into `page`.
  cloud::CloudResult<Done> read(const std::optional<std::string>& token,
                                cloud::ZoneChangesPage& page);
  // How a pass ends on the failed read `error`.
  static cloud::CloudResult<Done> failedRead(cloud::CloudError error, bool delivered,
                                             const std::function<void()>& restart);

  cloud::RecordDatabase& database_;
  const cloud::RecordZoneID zone_;
  int pageReads_ = 0;
};

}  // namespace orvane::store

#endif  // ORVANE_STORE_ZONE_READER_H_
