#include "store/zone_reader.h"

#include <utility>

namespace orvane::store {

ZoneReader::ZoneReader(cloud::RecordDatabase& database, cloud::RecordZoneID zone)
    : database_(database), zone_(std::move(zone)) {}

cloud::CloudResult<Done> ZoneReader::read(const std::optional<std::string>& token,
                                          cloud::ZoneChangesPage& page) {
  static const std::optional<std::vector<std::string>> kPayloadOnly =
      std::vector<std::string>{"payload"};
  ++pageReads_;
  return database_.recordZoneChangesInto(zone_, token, kPayloadOnly, kPageSize, page);
}

std::optional<cloud::CloudError> ZoneReader::failedRead(cloud::CloudError error, bool delivered,
                                                        const std::function<void()>& restart) {
  if (error.code != cloud::ErrorCode::zoneNotFound) return error;
  // No zone: the library is empty, whatever earlier pages held.
  if (delivered) restart();
  return std::nullopt;
}

std::optional<cloud::CloudError> ZoneReader::readInTurn(const PageVisitor& visit,
                                                        const std::function<void()>& restart) {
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
    if (!more) return std::nullopt;
  }
}

std::optional<cloud::CloudError> ZoneReader::readAhead(BackgroundWorker& worker,
                                                       const PageVisitor& visit,
                                                       const std::function<void()>& restart) {
  std::optional<std::string> token;
  // The worker fills one page while `visit` works through the other.
  cloud::ZoneChangesPage pages[2];
  cloud::CloudResult<Done> result = read(token, pages[0]);
  bool delivered = false;
  for (std::size_t current = 0;; current = 1 - current) {
    if (!result.ok()) return failedRead(std::move(result).error(), delivered, restart);
    cloud::ZoneChangesPage& page = pages[current];
    cloud::ZoneChangesPage& next = pages[1 - current];
    const bool more = page.moreComing;
    if (more) {
      token = page.changeToken;
      worker.start([&] { result = read(token, next); });
    }
    try {
      visit(page.modificationResults);
    } catch (...) {
      if (more) worker.wait();  // it writes into `next`
      throw;
    }
    delivered = true;
    if (!more) return std::nullopt;
    worker.wait();
  }
}

}  // namespace orvane::store
