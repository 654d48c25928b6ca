// A quick test of a payload's raw JSON text against the words of a query,
// to turn away most payloads that cannot match before they are parsed.
#ifndef ORVANE_STORE_RAW_TEXT_PREFILTER_H_
#define ORVANE_STORE_RAW_TEXT_PREFILTER_H_

#include <string>
#include <string_view>
#include <vector>

#include "common/word_finder.h"
#include "store/search_query.h"

namespace orvane::store {

// The invariant: mayMatch(json) says "cannot match" (false) only when the
// decoder's answer for that payload is "no match": the text is no JSON
// object that json::parseDocument() accepts, or the searchable strings of
// the model view of that object lack one of the query's words. It may say
// "may match" (true) of a payload that does not match; the caller then
// reads the payload to find out. It never looks at keys, values or
// structure: only at whether each word occurs somewhere in the folded text.
//
// How: a string without escapes is its raw bytes, and the quotes around it
// are places where folding may cut the text, so the folding of every string
// is part of the folding of the whole text, and its ASCII skeleton part of
// the skeleton of the whole. A word missing from the folded whole (or, for
// a word of ASCII that JSON never escapes, from the skeleton of the whole)
// is missing from every string. Texts with escapes are judged only where
// the escapes cannot hide a word.
//
// Not to be shared between threads: mayMatch() reuses a buffer of the
// prefilter. One prefilter per search.
class RawTextPrefilter {
 public:
  // `query` must outlive the prefilter.
  explicit RawTextPrefilter(const SearchQuery& query);
  RawTextPrefilter(const RawTextPrefilter&) = delete;
  RawTextPrefilter& operator=(const RawTextPrefilter&) = delete;

  // False only when no payload with this raw text can match (see above).
  // Always true for a query without words.
  bool mayMatch(std::string_view json) const;

 private:
  // Whether a word can be looked for in the ASCII skeleton of raw JSON
  // text: ASCII that JSON never has to escape.
  static bool inAsciiSkeleton(std::string_view word);
  // False only when the skeleton of `json` lacks a word of skeletonWords_
  // and `json` holds no \u escape, which could stand for the word.
  bool skeletonMayMatch(std::string_view json) const;

  const SearchQuery& query_;
  // The query's words, split into those that inAsciiSkeleton() takes and
  // the rest.
  std::vector<const text::WordFinder*> skeletonWords_;
  std::vector<const text::WordFinder*> otherWords_;
  mutable std::string text_;
};

}  // namespace orvane::store

#endif  // ORVANE_STORE_RAW_TEXT_PREFILTER_H_
