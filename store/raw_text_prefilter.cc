#include "store/raw_text_prefilter.h"

#include <algorithm>

#include "common/skeleton_search.h"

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
  if (!skeletonWords_.empty() && !skeletonMayMatch(json)) return false;
  if (otherWords_.empty() || json.find('\\') != std::string_view::npos) return true;
  text_.clear();
  folding.appendFolded(json, text_);
  for (const text::WordFinder* word : otherWords_) {
    if (!word->foundIn(text_)) return false;
  }
  return true;
}

bool RawTextPrefilter::skeletonMayMatch(std::string_view json) const {
  using Find = text::SkeletonFind;
  const text::AsciiSkeleton& skeleton = query_.skeleton();
  bool built = false;  // whether text_ holds the skeleton of `json`
  for (const text::WordFinder* word : skeletonWords_) {
    // A word found leaves the rest of the text unread; the pass that fails
    // has read it all, and says whether it holds a \u escape. Escapes
    // other than \u only stand for characters that no word of
    // skeletonWords_ holds.
    const text::JsonSkeletonFind find = text::findInAsciiSkeletonOfJson(skeleton, json, *word);
    switch (find.find) {
      case Find::found:
        break;
      case Find::absent:
        return find.unicodeEscapes;
      case Find::unsure:
        if (!built) {
          text_.clear();
          // A skeleton too long for the table to tell: the words may be
          // anywhere.
          if (!skeleton.append(json, text_)) return true;
          built = true;
        }
        if (!word->foundIn(text_)) return find.unicodeEscapes;
        break;
    }
  }
  return true;
}

}  // namespace orvane::store
