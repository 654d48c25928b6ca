#include "store/memory_search.h"

#include <utility>

#include "common/json_read.h"
#include "common/uuid.h"
#include "store/memory_record.h"
#include "store/model_view.h"

namespace orvane::store {
namespace {

// Payloads that LibrarySearch tests before it decides whether testing pays.
constexpr std::size_t kPrefilterTrial = 100;

}  // namespace

LibrarySearch::LibrarySearch(const text::SearchFolding& folding,
                             const text::LocalizedComparison& comparison, std::string_view query,
                             std::optional<std::string_view> category, std::int64_t limit,
                             Reading reading)
    : query_(folding, query), prefilter_(query_), reading_(reading), top_(limit) {
  if (category) category_.emplace(comparison, *category);
}

void LibrarySearch::addPage(std::vector<cloud::RecordResult>& page) {
  addRecords(page, 0, page.size(), position_);
}

void LibrarySearch::addRecords(std::vector<cloud::RecordResult>& page, std::size_t begin,
                               std::size_t end, std::uint64_t position) {
  position_ = position;
  for (std::size_t i = begin; i < end; ++i, ++position_) {
    if (auto* record = std::get_if<cloud::Record>(&page[i].outcome)) addRecord(*record);
  }
}

void LibrarySearch::merge(LibrarySearch& other) {
  top_.merge(other.top_);
  payloadsDecoded_ += other.payloadsDecoded_;
  other.payloadsDecoded_ = 0;
}

void LibrarySearch::restart() {
  top_.clear();
  position_ = 0;
}

void LibrarySearch::addRecord(cloud::Record& record) {
  if (!record.payload) return;
  if (reading_ == Reading::scan) {
    if (prefilter() && !prefilter_.mayMatch(*record.payload)) {
      ++prefilterRejected_;
      return;
    }
    if (scanRecord(record)) return;
  }
  if (auto evaluation = evaluate(record)) {
    top_.offer(evaluation->score, evaluation->savedAt, position_, record);
  }
}

bool LibrarySearch::scanRecord(cloud::Record& record) {
  switch (scanner_.scanInPlace(*record.payload, query_.hasWords())) {
    case PayloadScanner::Outcome::read:
      break;
    case PayloadScanner::Outcome::notAnObject:
      return true;
    case PayloadScanner::Outcome::unreadable:
      return false;
  }
  const std::string& name = record.recordID.recordName;
  const MemoryFields& fields = scanner_.fields();
  if (!fields.id || !idNamesRecord(*fields.id, name)) return true;
  if (fields.isLocked == true) return true;
  if (category_ && !category_->accepts(fields.category)) return true;
  // A memory that would not be kept even with the best score there is
  // needs no matching: once the results are full, that is most of them.
  if (!top_.wouldKeep(query_.bestScore(), fields.savedAt)) return true;
  if (!query_.matches(scanner_.strings())) return true;
  const std::int64_t score = query_.scoreFor(fields.title);
  // Whether the record name is a UUID matters only for a memory that would
  // be kept; most are not, and parsing the name costs more than the rest of
  // these checks.
  if (!top_.wouldKeep(score, fields.savedAt) || !Uuid::parse(name)) return true;
  top_.offer(score, fields.savedAt, position_, record);
  return true;
}

bool LibrarySearch::prefilter() {
  if (!query_.hasWords() || !prefiltering_) return false;
  // Testing a payload costs about a third of scanning it and matching its
  // strings (measured on libraries of prose in five languages), so the test
  // pays while it turns away more than a third of the payloads.
  if (++prefiltered_ == kPrefilterTrial && 3 * prefilterRejected_ < prefiltered_) {
    prefiltering_ = false;
  }
  return true;
}

std::optional<LibrarySearch::Evaluation> LibrarySearch::evaluate(const cloud::Record& record) {
  ++payloadsDecoded_;
  auto payload = memoryPayload(record);
  if (!payload || isLockedMemory(*payload)) return std::nullopt;
  if (category_ && !category_->accepts(json::textMember(*payload, "category"))) {
    return std::nullopt;
  }
  boost::json::object model = modelView(*payload);
  auto score = query_.score(model);
  if (!score) return std::nullopt;
  const double savedAt = savedAtOf(model);
  return Evaluation{*score, savedAt, std::move(model)};
}

std::optional<boost::json::array> LibrarySearch::finish() {
  std::vector<TopResults::Entry> best = top_.take();
  boost::json::array results;
  results.reserve(best.size());
  for (auto& entry : best) {
    auto evaluation = evaluate(entry.record);
    if (!evaluation || evaluation->score != entry.score || evaluation->savedAt != entry.savedAt) {
      return std::nullopt;
    }
    results.emplace_back(std::move(evaluation->model));
  }
  return results;
}

}  // namespace orvane::store
