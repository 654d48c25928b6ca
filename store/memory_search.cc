#include "store/memory_search.h"

#include <algorithm>

#include "common/json_read.h"
#include "common/text.h"
#include "common/uuid.h"
#include "store/memory_record.h"
#include "store/model_view.h"

namespace orvane::store {
namespace {

// Categories kept in LibrarySearch's verdicts; a library with more distinct
// category texts than this compares the rest each time.
constexpr std::size_t kMaxCategoryVerdicts = 64;

// Payloads that LibrarySearch tests before it decides whether testing pays.
constexpr std::size_t kPrefilterTrial = 100;

}  // namespace

void searchableStrings(const boost::json::value& value, std::vector<std::string_view>& out) {
  switch (json::kindOf(value)) {
    case json::Kind::text:
      out.push_back(*json::readText(value));
      break;
    case json::Kind::array:
      for (const auto& element : value.get_array()) searchableStrings(element, out);
      break;
    case json::Kind::object:
      searchableStrings(value.get_object(), out);
      break;
    default:
      break;  // numbers (kept ones too), booleans and null hold no text
  }
}

void searchableStrings(const boost::json::object& object, std::vector<std::string_view>& out) {
  for (const auto& member : object) searchableStrings(member.value(), out);
}

SearchQuery::SearchQuery(const text::SearchFolding& folding, std::string_view query)
    : folding_(folding), normalized_(folding.normalizedForSearch(query)) {
  tokens_ = text::queryTokens(normalized_);
  for (std::string_view token : tokens_) {
    finders_.emplace_back(token);
    (inAsciiSkeleton(token) ? skeletonTokens_ : otherTokens_).emplace_back(token);
  }
  matchInSkeleton_ =
      folding.asciiSkeletonIsExact() && std::all_of(tokens_.begin(), tokens_.end(), [](auto token) {
        return std::all_of(token.begin(), token.end(),
                           [](char c) { return static_cast<unsigned char>(c) < 0x80; });
      });
}

bool SearchQuery::inAsciiSkeleton(std::string_view token) {
  // JSON may write '"', '\\' and '/' (and control characters) escaped, so a
  // word holding one may be missing from the raw text of a payload that
  // holds it.
  return std::all_of(token.begin(), token.end(), [](char c) {
    return c > 0x20 && c < 0x7F && c != '"' && c != '\\' && c != '/';
  });
}

std::optional<std::int64_t> SearchQuery::score(const boost::json::object& model) const {
  if (hasWords()) {
    strings_.clear();
    searchableStrings(model, strings_);
    if (!matches(strings_)) return std::nullopt;
  }
  return scoreFor(json::textMember(model, "title"));
}

bool SearchQuery::matches(const std::vector<std::string_view>& strings) const {
  if (!hasWords()) return true;
  // The searchable text is the strings joined by blanks: a word holds no
  // white space, so it can never match across a joint, and each string can
  // be folded and searched on its own, in any order, until every word is
  // found.
  missing_.clear();
  for (const text::WordFinder& finder : finders_) missing_.push_back(&finder);
  for (std::string_view s : strings) {
    text_.clear();
    if (!matchInSkeleton_ || !folding_.appendAsciiSkeleton(s, text_)) {
      text_.clear();
      folding_.appendFolded(s, text_);
    }
    std::erase_if(missing_, [&](const text::WordFinder* word) { return word->foundIn(text_); });
    if (missing_.empty()) return true;
  }
  return false;
}

bool SearchQuery::mayMatchInside(std::string_view json) const {
  if (!hasWords()) return true;
  // A string without escapes is its raw bytes, and the quotes around it are
  // places where folding may cut the text, so the folding of every string
  // is part of the folding of the whole text, and its skeleton part of the
  // skeleton of the whole. Escapes other than \u only stand for characters
  // that no word of skeletonTokens_ holds.
  if (!skeletonTokens_.empty() && json.find("\\u") == std::string_view::npos) {
    text_.clear();
    if (folding_.appendAsciiSkeleton(json, text_)) {
      for (const text::WordFinder& word : skeletonTokens_) {
        if (!word.foundIn(text_)) return false;
      }
    }
  }
  if (otherTokens_.empty() || json.find('\\') != std::string_view::npos) return true;
  text_.clear();
  folding_.appendFolded(json, text_);
  for (const text::WordFinder& word : otherTokens_) {
    if (!word.foundIn(text_)) return false;
  }
  return true;
}

std::int64_t SearchQuery::scoreFor(std::optional<std::string_view> title) const {
  // normalizedForSearch(title), in a buffer that is reused.
  title_.clear();
  if (title) folding_.appendFolded(*title, title_);
  const std::string_view normalizedTitle = text::trim(title_);
  std::int64_t score = kWordScore * static_cast<std::int64_t>(tokens_.size());
  if (normalizedTitle == normalized_) score += kExactTitleScore;
  if (!normalized_.empty() && normalizedTitle.find(normalized_) != std::string_view::npos) {
    score += kPhraseInTitleScore;
  }
  return score;
}

double savedAtOf(const boost::json::object& model) {
  const auto* value = json::member(model, "savedAt");
  return value ? json::readNumber(*value).value_or(0) : 0;
}

TopResults::TopResults(std::int64_t limit)
    : limit_(limit > 0 ? static_cast<std::size_t>(limit) : 0) {}

bool TopResults::better(const Rank& a, const Rank& b) {
  if (a.score != b.score) return a.score > b.score;
  if (a.savedAt != b.savedAt) return a.savedAt > b.savedAt;
  return a.order < b.order;
}

bool TopResults::wouldKeep(std::int64_t score, double savedAt) const {
  if (heap_.size() < limit_) return true;
  if (limit_ == 0) return false;
  // better(offered, worst), without building the entry: an entry offered
  // later loses a tie in score and savedAt.
  const Rank& worst = heap_.front();
  return score != worst.score ? score > worst.score : savedAt > worst.savedAt;
}

void TopResults::offer(std::int64_t score, double savedAt, cloud::Record& record) {
  const std::uint64_t order = nextOrder_++;
  if (!wouldKeep(score, savedAt)) return;
  std::size_t slot = records_.size();
  if (heap_.size() == limit_) {
    std::pop_heap(heap_.begin(), heap_.end(), better);
    slot = heap_.back().slot;
    heap_.pop_back();
  } else {
    records_.emplace_back();
  }
  // The dropped record goes to the caller, who may reuse its memory.
  std::swap(records_[slot], record);
  heap_.push_back(Rank{score, savedAt, order, slot});
  std::push_heap(heap_.begin(), heap_.end(), better);
}

void TopResults::clear() {
  heap_.clear();
  records_.clear();
  nextOrder_ = 0;
}

std::vector<TopResults::Entry> TopResults::take() {
  std::sort_heap(heap_.begin(), heap_.end(), better);
  std::vector<Entry> entries;
  entries.reserve(heap_.size());
  for (const Rank& rank : heap_) {
    entries.push_back(Entry{rank.score, rank.savedAt, rank.order, std::move(records_[rank.slot])});
  }
  clear();
  return entries;
}

LibrarySearch::LibrarySearch(const text::SearchFolding& folding,
                             const text::LocalizedComparison& comparison, std::string_view query,
                             std::optional<std::string_view> category, std::int64_t limit,
                             Reading reading)
    : comparison_(comparison),
      query_(folding, query),
      category_(category),
      reading_(reading),
      top_(limit) {}

void LibrarySearch::addPage(std::vector<cloud::RecordResult>& page) {
  for (auto& result : page) {
    if (auto* record = std::get_if<cloud::Record>(&result.outcome)) addRecord(*record);
  }
}

void LibrarySearch::restart() { top_.clear(); }

void LibrarySearch::addRecord(cloud::Record& record) {
  if (!record.payload) return;
  if (reading_ == Reading::scan) {
    const std::string& name = record.recordID.recordName;
    if (prefilter() && !query_.mayMatchInside(*record.payload)) {
      ++prefilterRejected_;
      return;
    }
    switch (scanner_.scanInPlace(*record.payload, query_.hasWords())) {
      case PayloadScanner::Outcome::read: {
        const MemoryFields& fields = scanner_.fields();
        if (!fields.id || !idNamesRecord(*fields.id, name)) return;
        if (fields.isLocked == true) return;
        if (category_ && !categoryMatches(fields.category)) return;
        if (!query_.matches(scanner_.strings())) return;
        const std::int64_t score = query_.scoreFor(fields.title);
        // Whether the record name is a UUID matters only for a memory that
        // would be kept; most are not, and parsing the name costs more than
        // the rest of these checks.
        if (!top_.wouldKeep(score, fields.savedAt) || !Uuid::parse(name)) return;
        top_.offer(score, fields.savedAt, record);
        return;
      }
      case PayloadScanner::Outcome::notAnObject:
        return;
      case PayloadScanner::Outcome::unreadable:
        break;
    }
  }
  if (auto evaluation = evaluate(record)) {
    top_.offer(evaluation->score, evaluation->savedAt, record);
  }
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
  if (category_) {
    auto memoryCategory = json::textMember(*payload, "category");
    if (!memoryCategory || !comparison_.same(*memoryCategory, *category_)) return std::nullopt;
  }
  boost::json::object model = modelView(*payload);
  auto score = query_.score(model);
  if (!score) return std::nullopt;
  const double savedAt = savedAtOf(model);
  return Evaluation{*score, savedAt, std::move(model)};
}

bool LibrarySearch::categoryMatches(std::optional<std::string_view> memoryCategory) {
  if (!memoryCategory) return false;
  for (const auto& [text, verdict] : categoryVerdicts_) {
    if (text == *memoryCategory) return verdict;
  }
  const bool verdict = comparison_.same(*memoryCategory, *category_);
  if (categoryVerdicts_.size() < kMaxCategoryVerdicts) {
    categoryVerdicts_.emplace_back(*memoryCategory, verdict);
  }
  return verdict;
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
