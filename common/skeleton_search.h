// Looking for a word of ASCII in the ASCII skeleton of a text without
// building the skeleton.
#ifndef ORVANE_COMMON_SKELETON_SEARCH_H_
#define ORVANE_COMMON_SKELETON_SEARCH_H_

#include <cstdint>
#include <string_view>

#include "common/ascii_skeleton.h"
#include "common/word_finder.h"

namespace orvane::text {

// What the search can tell.
enum class SkeletonFind : uint8_t {
  found,   // the skeleton holds the word
  absent,  // it does not
  unsure,  // only the skeleton itself can tell: build it and look
};

// Whether the ASCII skeleton of `text` holds `word`, told from the bytes
// of `text` without building the skeleton, as far as they can tell. The
// word must be ASCII without upper-case letters, as a folded word is.
//
// Each occurrence of the word in the skeleton has its anchor byte (the
// one that `word` looks for first) either from an ASCII byte of the text,
// in either case, or from a character that is not ASCII whose skeleton
// holds that byte; the second are few, and found by their first bytes.
// Around each, the skeleton is compared with the word character by
// character, from the table, without building the skeleton of the whole
// text. Only a skeleton too long for the table, or ill-formed bytes just
// before a possible occurrence, leave the answer to the skeleton itself.
SkeletonFind findInAsciiSkeleton(const AsciiSkeleton& skeleton, std::string_view text,
                                 const WordFinder& word);

// findInAsciiSkeleton() of the raw text of JSON, which also tells in the
// same pass whether `json` holds a backslash directly followed by 'u' (as
// a \u escape starts, which may stand for any character).
struct JsonSkeletonFind {
  SkeletonFind find;
  // When `find` is not `found`, the whole text has been read and this says
  // whether it holds a \u escape; after `found` it is false, unknown.
  bool unicodeEscapes;
};
JsonSkeletonFind findInAsciiSkeletonOfJson(const AsciiSkeleton& skeleton, std::string_view json,
                                           const WordFinder& word);

// Whether a character whose UTF-8 form starts with `leadByte` may have a
// skeleton that holds ASCII (or one too long to know). False for ASCII.
bool skeletonMayHoldAscii(uint8_t leadByte);

}  // namespace orvane::text

#endif  // ORVANE_COMMON_SKELETON_SEARCH_H_
