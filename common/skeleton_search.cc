#include "common/skeleton_search.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <iterator>

#include "common/ascii_skeleton_table.h"
#include "common/skeleton_stretch_reader.h"
#include ORVANE_STRETCH_READER
#include "common/utf8.h"

namespace orvane::text {
namespace {

// What the skeleton holds around an anchor byte of the text.
enum class AnchorMatch { no, yes, unsure };

// Whether `skeleton` byte `s` is word byte `w`: ASCII letters of the text
// are compared in either case, since the skeleton lower-cases them.
inline bool sameAscii(uint8_t s, char w) {
  const auto c = static_cast<uint8_t>(w);
  return (c >= 'a' && c <= 'z' ? (s | 0x20) : s) == c;
}

// Compares the skeleton of the text next to an anchor byte with the word,
// walking outwards from the anchor: ASCII byte by byte, other characters by
// their skeletons from the table. The character boundaries are those the
// skeleton is built on: ASCII bytes always stand alone, and a well-formed
// character starts where the previous one ends.
class AnchorWalk {
 public:
  AnchorWalk(SkeletonTable& table, const uint8_t* bytes, std::size_t size, std::string_view word)
      : table_(table), bytes_(bytes), size_(size), word_(word) {}

  // Whether word[0, anchor) ends the skeleton of bytes[0, at).
  AnchorMatch left(std::size_t at, std::size_t anchor) const {
    std::size_t k = anchor;  // word[0, k) is still to match
    std::size_t i = at;      // ... against the skeleton of bytes[0, i)
    while (k > 0) {
      if (i == 0) return AnchorMatch::no;
      const uint8_t b = bytes_[i - 1];
      if (b < 0x80) {
        if (!sameAscii(b, word_[--k])) return AnchorMatch::no;
        --i;
        continue;
      }
      // The character that ends here: its first byte is at most three
      // continuation bytes back, and it must end exactly here.
      std::size_t lead = i - 1;
      while (lead > 0 && i - lead < 4 && (bytes_[lead] & 0xC0) == 0x80) --lead;
      char32_t c;
      const int length = decodeMultibyteUtf8(bytes_, lead, size_, c);
      if (length == 0 || lead + static_cast<std::size_t>(length) != i) return AnchorMatch::unsure;
      const SkeletonEntry& entry = entryOf(c);
      if (entry.length == SkeletonEntry::kUnknown) return AnchorMatch::unsure;
      for (std::size_t e = entry.length; e > 0 && k > 0; --e) {
        if (static_cast<uint8_t>(entry.bytes[e - 1]) != static_cast<uint8_t>(word_[--k])) {
          return AnchorMatch::no;
        }
      }
      i = lead;
    }
    return AnchorMatch::yes;
  }

  // Whether word[from, end) starts the skeleton of bytes[at, size).
  AnchorMatch right(std::size_t at, std::size_t from) const {
    std::size_t j = from;
    std::size_t i = at;
    while (j < word_.size()) {
      if (i >= size_) return AnchorMatch::no;
      const uint8_t b = bytes_[i];
      if (b < 0x80) {
        if (!sameAscii(b, word_[j++])) return AnchorMatch::no;
        ++i;
        continue;
      }
      char32_t c;
      const int length = decodeMultibyteUtf8(bytes_, i, size_, c);
      // Ill-formed bytes read as U+FFFD, whose skeleton is 0xFF: no word
      // byte.
      if (length == 0) return AnchorMatch::no;
      const SkeletonEntry& entry = entryOf(c);
      if (entry.length == SkeletonEntry::kUnknown) return AnchorMatch::unsure;
      for (std::size_t e = 0; e < entry.length && j < word_.size(); ++e) {
        if (static_cast<uint8_t>(entry.bytes[e]) != static_cast<uint8_t>(word_[j++])) {
          return AnchorMatch::no;
        }
      }
      i += static_cast<std::size_t>(length);
    }
    return AnchorMatch::yes;
  }

 private:
  const SkeletonEntry& entryOf(char32_t c) const { return table_.at(c); }

  SkeletonTable& table_;
  const uint8_t* bytes_;
  std::size_t size_;
  std::string_view word_;
};

// Whether the word lies around its anchor byte, an ASCII byte at bytes[at].
AnchorMatch matchAround(const AnchorWalk& walk, std::size_t at, std::size_t anchor) {
  const AnchorMatch right = walk.right(at + 1, anchor + 1);
  if (right == AnchorMatch::no) return right;
  const AnchorMatch left = walk.left(at, anchor);
  if (left == AnchorMatch::no) return left;
  return left == AnchorMatch::yes && right == AnchorMatch::yes ? AnchorMatch::yes
                                                               : AnchorMatch::unsure;
}

// Whether the word lies around the anchor byte where the skeleton of a
// character that is not ASCII holds it: the character at bytes[at], of
// `length` bytes, with skeleton `entry`. The word's anchor byte may stand
// at each place of the skeleton that holds it; the rest of the skeleton
// must match the word on both sides, and the text around the character
// what is left of it.
AnchorMatch matchInside(const AnchorWalk& walk, const SkeletonEntry& entry, std::size_t at,
                        std::size_t length, std::string_view word, std::size_t anchor) {
  auto same = [](char a, char b) { return static_cast<uint8_t>(a) == static_cast<uint8_t>(b); };
  AnchorMatch found = AnchorMatch::no;
  for (std::size_t k = 0; k < entry.length; ++k) {
    if (!same(entry.bytes[k], word[anchor])) continue;
    std::size_t w = anchor;  // word[0, w) is left to match before the anchor
    std::size_t e = k;
    while (w > 0 && e > 0 && same(entry.bytes[e - 1], word[w - 1])) --w, --e;
    if (w > 0 && e > 0) continue;
    std::size_t r = anchor + 1;  // word[r, end) is left to match after it
    e = k + 1;
    while (r < word.size() && e < entry.length && same(entry.bytes[e], word[r])) ++r, ++e;
    if (r < word.size() && e < entry.length) continue;
    const AnchorMatch right = walk.right(at + length, r);
    if (right == AnchorMatch::no) continue;
    const AnchorMatch left = walk.left(at, w);
    if (left == AnchorMatch::no) continue;
    if (left == AnchorMatch::yes && right == AnchorMatch::yes) return AnchorMatch::yes;
    found = AnchorMatch::unsure;
  }
  return found;
}

// The search of findInAsciiSkeleton(); kEscapes: also tells whether the
// text holds a \u escape, as findInAsciiSkeletonOfJson() does.
template <bool kEscapes>
JsonSkeletonFind find(SkeletonTable& table, std::string_view text, const WordFinder& finder) {
  const std::string_view word = finder.word();
  if (word.empty()) return {SkeletonFind::found, false};
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const std::size_t size = text.size();
  const std::size_t anchorIndex = finder.anchor();
  const auto anchor = static_cast<uint8_t>(word[anchorIndex]);
  const uint8_t caseBit = anchor >= 'a' && anchor <= 'z' ? 0x20 : 0;
  const uint32_t anchorBits = SkeletonTable::bitOf(anchor) | SkeletonTable::kAnyUnknown;
  // Set once an occurrence may hide where only the skeleton shows it; the
  // text is then still searched for an occurrence that needs no skeleton.
  bool unsure = false;
  bool escapeSeen = false;  // a backslash followed by 'u', when kEscapes
  SkeletonTable::Cursor cursor(table);
  const AnchorWalk walk(table, bytes, size, word);

  StretchPattern pattern{anchor, caseBit, kEscapes};
  std::size_t i = 0;
  while (i < size) {
    StretchBits bits;
    if (size - i >= kStretch) {
      // The stretches with nothing to look at are passed over in the reader.
      const std::size_t whole = (size - i) / kStretch;
      const NoticedStretch noticed = findNoticedStretch(bytes + i, whole, pattern);
      i += noticed.passed * kStretch;
      if (noticed.passed == whole) continue;
      bits = noticed.bits;
    } else {
      uint8_t last[kStretch] = {};
      std::memcpy(last, bytes + i, size - i);
      const NoticedStretch noticed = findNoticedStretch(last, 1, pattern);
      if (noticed.passed == 1) break;
      bits = noticed.bits;
      const uint64_t inText = (uint64_t{1} << (size - i)) - 1;
      bits.anchors &= inText;
      bits.leads &= inText;
      bits.backslashes &= inText;
    }
    const std::size_t first = i;  // where the stretch starts in the text
    i += kStretch;
    if (kEscapes && !escapeSeen) {
      for (uint64_t slashes = bits.backslashes; slashes != 0; slashes &= slashes - 1) {
        const std::size_t at = first + static_cast<std::size_t>(std::countr_zero(slashes));
        if (at + 1 < size && bytes[at + 1] == 'u') {
          escapeSeen = true;
          pattern.backslashes = false;
          break;
        }
      }
    }
    if ((bits.anchors | bits.leads) == 0) continue;
    for (uint64_t hits = bits.anchors; hits != 0; hits &= hits - 1) {
      const std::size_t at = first + static_cast<std::size_t>(std::countr_zero(hits));
      const AnchorMatch match = matchAround(walk, at, anchorIndex);
      if (match == AnchorMatch::yes) return {SkeletonFind::found, false};
      unsure = unsure || match == AnchorMatch::unsure;
    }
    // A character that is not ASCII matters when its skeleton holds the
    // anchor byte: the word is then matched around it as around an ASCII
    // one. The mask of its group mostly says it does not; ill-formed bytes
    // read as U+FFFD, whose skeleton holds no ASCII.
    for (uint64_t leads = bits.leads; leads != 0; leads &= leads - 1) {
      const std::size_t at = first + static_cast<std::size_t>(std::countr_zero(leads));
      const uint8_t second = at + 1 < size ? bytes[at + 1] : 0;
      if ((table.groupMask(bytes[at], second) & anchorBits) == 0) continue;
      char32_t c;
      const int length = decodeMultibyteUtf8(bytes, at, size, c);
      if (length == 0) continue;
      const SkeletonEntry& entry = cursor.at(c);
      if (entry.length == SkeletonEntry::kUnknown) {
        unsure = true;
        continue;
      }
      if (!entry.holds(anchor)) continue;
      const AnchorMatch match =
          matchInside(walk, entry, at, static_cast<std::size_t>(length), word, anchorIndex);
      if (match == AnchorMatch::yes) return {SkeletonFind::found, false};
      unsure = unsure || match == AnchorMatch::unsure;
    }
  }
  return {unsure ? SkeletonFind::unsure : SkeletonFind::absent, escapeSeen};
}

}  // namespace

SkeletonFind findInAsciiSkeleton(const AsciiSkeleton& skeleton, std::string_view text,
                                 const WordFinder& word) {
  return find<false>(skeleton.table(), text, word).find;
}

JsonSkeletonFind findInAsciiSkeletonOfJson(const AsciiSkeleton& skeleton, std::string_view json,
                                           const WordFinder& word) {
  return find<true>(skeleton.table(), json, word);
}

bool skeletonMayHoldAscii(uint8_t leadByte) {
  return std::any_of(std::begin(kAsciiLeads), std::end(kAsciiLeads), [&](const auto& range) {
    return leadByte >= range[0] && leadByte <= range[1];
  });
}

}  // namespace orvane::text
