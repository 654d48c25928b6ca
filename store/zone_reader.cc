#include "store/zone_reader.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace orvane::store {
namespace {

using Clock = std::chrono::steady_clock;

// Where readAheadShared() cuts the next page: the caller takes the records
// up to the cut, the worker, which first reads the next page, the rest.
// Both visit records at about the same cost each, so the caller takes half
// the page plus the records it can visit while the worker reads.
class PageCut {
 public:
  // The caller's share of a page of `records` records; `reading`: whether
  // the worker reads a page as well.
  std::size_t callerShare(std::size_t records, bool reading) const {
    if (recordCost_ <= 0) return records / 2;
    const double extra = reading ? readTime_ / recordCost_ : 0;
    const double share = (static_cast<double>(records) + extra) / 2;
    return static_cast<std::size_t>(std::clamp(share, 0.0, static_cast<double>(records)));
  }

  // Learns from a page of `records` records that the two sides visited in
  // `visiting` (together), and from a read that took `reading`.
  void learn(std::size_t records, Clock::duration visiting, Clock::duration reading) {
    const double seconds = std::chrono::duration<double>(visiting).count();
    if (records > 0) recordCost_ = average(recordCost_, seconds / static_cast<double>(records));
    readTime_ = average(readTime_, std::chrono::duration<double>(reading).count());
  }

 private:
  // The new estimate leans on the last page but smooths out a slow one.
  static double average(double previous, double latest) {
    return previous <= 0 ? latest : (previous + latest) / 2;
  }

  double recordCost_ = 0;  // seconds
  double readTime_ = 0;    // seconds
};

// The snapshot the pages of one pass are read from, held for the pass.
class SnapshotHold {
 public:
  explicit SnapshotHold(cloud::RecordDatabase& database) : database_(database) {
    database_.holdSnapshot();
  }
  ~SnapshotHold() { database_.releaseSnapshot(); }
  SnapshotHold(const SnapshotHold&) = delete;
  SnapshotHold& operator=(const SnapshotHold&) = delete;

 private:
  cloud::RecordDatabase& database_;
};

}  // namespace

ZoneReader::ZoneReader(cloud::RecordDatabase& database, cloud::RecordZoneID zone)
    : database_(database), zone_(std::move(zone)) {}

cloud::CloudResult<Done> ZoneReader::read(const std::optional<std::string>& token,
                                          cloud::ZoneChangesPage& page) {
  static const std::optional<std::vector<std::string>> kPayloadOnly =
      std::vector<std::string>{"payload"};
  ++pageReads_;
  return database_.recordZoneChangesInto(zone_, token, kPayloadOnly, kRecordsPerPage, page);
}

cloud::CloudResult<Done> ZoneReader::failedRead(cloud::CloudError error, bool delivered,
                                                const std::function<void()>& restart) {
  if (error.code != cloud::ErrorCode::zoneNotFound) return fail(std::move(error));
  // No zone: the library is empty, whatever earlier pages held.
  if (delivered) restart();
  return Done{};
}

cloud::CloudResult<Done> ZoneReader::readInTurn(const PageVisitor& visit,
                                                const std::function<void()>& restart) {
  SnapshotHold hold(database_);
  std::optional<std::string> token;
  cloud::ZoneChangesPage page;
  bool delivered = false;
  for (;;) {
    auto result = read(token, page);
    if (!result.ok()) return failedRead(std::move(result).error(), delivered, restart);
    const bool more = page.moreComing;
    if (more) token = page.changeToken;
    visit(page.modificationResults);
    delivered = true;
    if (!more) return Done{};
  }
}

cloud::CloudResult<Done> ZoneReader::readAheadShared(BackgroundWorker& worker,
                                                     const ShareVisitor& visit,
                                                     const ShareVisitor& workerVisit,
                                                     const std::function<void()>& restart) {
  SnapshotHold hold(database_);
  std::optional<std::string> token;
  cloud::ZoneChangesPage pages[2];
  cloud::CloudResult<Done> result = read(token, pages[0]);
  bool delivered = false;
  std::uint64_t position = 0;
  PageCut cut;
  for (std::size_t current = 0;; current = 1 - current) {
    if (!result.ok()) return failedRead(std::move(result).error(), delivered, restart);
    cloud::ZoneChangesPage& page = pages[current];
    cloud::ZoneChangesPage& next = pages[1 - current];
    const bool more = page.moreComing;
    if (more) token = page.changeToken;
    std::vector<cloud::RecordResult>& records = page.modificationResults;
    const std::size_t share = cut.callerShare(records.size(), more);

    Clock::duration reading{};
    Clock::duration workerVisiting{};
    worker.start([&] {
      const Clock::time_point start = Clock::now();
      if (more) result = read(token, next);
      const Clock::time_point read = Clock::now();
      workerVisit(PageShare{records, share, records.size(), position + share});
      reading = read - start;
      workerVisiting = Clock::now() - read;
    });
    const Clock::time_point start = Clock::now();
    try {
      visit(PageShare{records, 0, share, position});
    } catch (...) {
      worker.wait();  // it reads into `next` and visits `page`
      throw;
    }
    const Clock::duration callerVisiting = Clock::now() - start;
    worker.wait();
    cut.learn(records.size(), callerVisiting + workerVisiting, reading);
    position += records.size();
    delivered = true;
    if (!more) return Done{};
  }
}

}  // namespace orvane::store
