#include "store/raw_text_prefilter.h"

#include <algorithm>

namespace orvane::store {

RawTextPrefilter::RawTextPrefilter(const SearchQuery& query) : query_(query) {
  for (const text::WordFinder& word : query.words()) {
    (inAsciiSkeleton(word.word()) ? skeletonWords_ : otherWords_).push_back(&word);
  }
}

bool RawTextPrefilter::inAsciiSkeleton(std::string_view word) {
  // JSON may write '"', '\\' and '/' (and control characters) escaped, so a
  // word holding one may be missing from the raw text of a payload that
  // holds it.
  return std::all_of(word.begin(), word.end(), [](char c) {
    return c > 0x20 && c < 0x7F && c != '"' && c != '\\' && c != '/';
  });
}

bool RawTextPrefilter::mayMatch(std::string_view json) const {
  const text::SearchFolding& folding = query_.folding();
  // Escapes other than \u only stand for characters that no word of
  // skeletonWords_ holds.
  if (!skeletonWords_.empty() && json.find("\\u") == std::string_view::npos) {
    text_.clear();
    if (folding.appendAsciiSkeleton(json, text_)) {
      for (const text::WordFinder* word : skeletonWords_) {
        if (!word->foundIn(text_)) return false;
      }
    }
  }
  if (otherWords_.empty() || json.find('\\') != std::string_view::npos) return true;
  text_.clear();
  folding.appendFolded(json, text_);
  for (const text::WordFinder* word : otherWords_) {
    if (!word->foundIn(text_)) return false;
  }
  return true;
}

}  // namespace orvane::store
