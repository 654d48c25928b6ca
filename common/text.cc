#include "common/text.h"

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <memory>

namespace orvane::text {
namespace {

constexpr std::size_t kNoLimit = static_cast<std::size_t>(-1);

const uint8_t* bytesOf(std::string_view s) { return reinterpret_cast<const uint8_t*>(s.data()); }

bool isAsciiTrimmable(uint8_t b) { return b == ' ' || (b >= 0x09 && b <= 0x0D); }

// Where a walk over grapheme clusters stopped: `clusters` clusters end at
// byte offset `end`.
struct ClusterWalk {
  std::size_t clusters = 0;
  std::size_t end = 0;
};

// The length of the character at s[i] when it is one that the fast walk
// handles, else 0: ASCII, and the Latin letters U+00C0..U+024F. All of
// these have Grapheme_Cluster_Break Other or Control (or are CR, LF) and
// none is pictographic, so a boundary separates any two of them except
// CR LF (rules GB3 to GB5 and GB999), and no rule looks back across one.
std::size_t fastCharLength(std::string_view s, std::size_t i) {
  const auto lead = static_cast<uint8_t>(s[i]);
  if (lead < 0x80) return 1;
  if (lead < 0xC3 || lead > 0xC9 || i + 1 == s.size()) return 0;
  const auto trail = static_cast<uint8_t>(s[i + 1]);
  if (!U8_IS_TRAIL(trail)) return 0;
  const UChar32 c = ((lead & 0x1F) << 6) | (trail & 0x3F);
  return c <= 0x24F ? 2 : 0;
}

// Walks at most `limit` clusters of s[walk.end, size) with ICU's character
// break iterator (the root rules; grapheme clusters do not vary by locale).
// The walk must start at a cluster boundary that no rule can look back
// across.
void walkIcuClusters(std::string_view s, std::size_t limit, ClusterWalk& walk) {
  const std::string_view rest = s.substr(walk.end);
  UErrorCode status = U_ZERO_ERROR;
  UText textStorage = UTEXT_INITIALIZER;
  // Ill-formed UTF-8 reads as U+FFFD; native indexes stay byte offsets.
  UText* text =
      utext_openUTF8(&textStorage, rest.data(), static_cast<int64_t>(rest.size()), &status);
  std::unique_ptr<UBreakIterator, decltype(&ubrk_close)> breaks(
      ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status), &ubrk_close);
  if (U_SUCCESS(status)) ubrk_setUText(breaks.get(), text, &status);
  if (U_FAILURE(status)) {
    // Without break data, code points are the best approximation there is.
    const uint8_t* bytes = bytesOf(rest);
    std::size_t i = 0;
    while (i < rest.size() && walk.clusters < limit) {
      UChar32 c;
      U8_NEXT(bytes, i, rest.size(), c);
      ++walk.clusters;
    }
    walk.end += i;
  } else {
    std::size_t offset = 0;
    while (walk.clusters < limit) {
      const int32_t next = ubrk_next(breaks.get());
      if (next == UBRK_DONE) break;
      offset = static_cast<std::size_t>(next);
      ++walk.clusters;
    }
    walk.end += offset;
  }
  breaks.reset();
  utext_close(text);
}

// Walks at most `limit` clusters from the start of `s`: fast characters
// here, the rest with ICU.
ClusterWalk walkClusters(std::string_view s, std::size_t limit) {
  ClusterWalk walk;
  std::size_t i = 0;
  std::size_t clusterStart = 0;  // of the last cluster counted
  while (i < s.size()) {
    const std::size_t length = fastCharLength(s, i);
    if (length == 0) {
      // The last fast cluster may still take combining marks or other
      // extensions, so ICU walks on from its start.
      if (walk.clusters > 0) --walk.clusters;
      walk.end = clusterStart;
      walkIcuClusters(s, limit, walk);
      return walk;
    }
    // A fast character ends the cluster before it.
    if (walk.clusters == limit) break;
    clusterStart = i;
    i += (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ? 2 : length;
    ++walk.clusters;
  }
  walk.end = i;
  return walk;
}

}  // namespace

bool isTrimmable(char32_t c) {
  if (c < 0x80) return isAsciiTrimmable(static_cast<uint8_t>(c));
  if (c == 0x85) return true;
  if (c > 0x10FFFF) return false;
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_Z_MASK) != 0;
}

std::string_view trim(std::string_view s) {
  const uint8_t* bytes = bytesOf(s);
  std::size_t begin = 0;
  while (begin < s.size()) {
    if (bytes[begin] < 0x80) {
      if (!isAsciiTrimmable(bytes[begin])) break;
      ++begin;
      continue;
    }
    std::size_t next = begin;
    UChar32 c;
    U8_NEXT(bytes, next, s.size(), c);
    if (c < 0 || !isTrimmable(static_cast<char32_t>(c))) break;
    begin = next;
  }
  std::size_t end = s.size();
  while (end > begin) {
    if (bytes[end - 1] < 0x80) {
      if (!isAsciiTrimmable(bytes[end - 1])) break;
      --end;
      continue;
    }
    // A character takes at most four bytes, so a window of four suffices and
    // keeps ICU's int32_t offsets small.
    const std::size_t window = std::max(begin, end >= 4 ? end - 4 : 0);
    auto offset = static_cast<int32_t>(end - window);
    UChar32 c;
    U8_PREV(bytes + window, 0, offset, c);
    if (c < 0 || !isTrimmable(static_cast<char32_t>(c))) break;
    end = window + static_cast<std::size_t>(offset);
  }
  return s.substr(begin, end - begin);
}

bool isWhiteSpace(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  if (c > 0x10FFFF) return false;
  return u_isUWhiteSpace(static_cast<UChar32>(c));
}

std::vector<std::string_view> splitAtWhiteSpace(std::string_view s) {
  std::vector<std::string_view> pieces;
  const uint8_t* bytes = bytesOf(s);
  std::size_t pieceStart = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t charStart = i;
    bool white;
    if (bytes[i] < 0x80) {
      white = isWhiteSpace(bytes[i]);
      ++i;
    } else {
      UChar32 c;
      U8_NEXT(bytes, i, s.size(), c);
      white = c >= 0 && isWhiteSpace(static_cast<char32_t>(c));
    }
    if (white) {
      if (charStart > pieceStart) pieces.push_back(s.substr(pieceStart, charStart - pieceStart));
      pieceStart = i;
    }
  }
  if (s.size() > pieceStart) pieces.push_back(s.substr(pieceStart));
  return pieces;
}

std::size_t graphemeCount(std::string_view s, std::size_t stopAfter) {
  const std::size_t limit = stopAfter == kNoLimit ? kNoLimit : stopAfter + 1;
  return walkClusters(s, limit).clusters;
}

std::string_view graphemePrefix(std::string_view s, std::size_t n) {
  if (n == 0) return s.substr(0, 0);
  return s.substr(0, walkClusters(s, n).end);
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace orvane::text
