#include "common/ascii_skeleton.h"

#include <unicode/utf8.h>

#include <cstdint>
#include <cstring>

#include "common/ascii_skeleton_table.h"
#include "common/ascii_words.h"

namespace orvane::text {

AsciiSkeleton::AsciiSkeleton(const SearchFolding& folding)
    : table_(&SkeletonTable::forCasing(folding.turkicCasing())), turkic_(folding.turkicCasing()) {}

bool AsciiSkeleton::append(std::string_view text, std::string& out) const {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const std::size_t start = out.size();
  // No character has a skeleton of more than three bytes, and only
  // characters of two bytes or more have one longer than a byte.
  out.resize(start + text.size() + text.size() / 2 + 1);
  char* const first = out.data() + start;
  char* to = first;
  std::size_t i = 0;
  bool known = true;
  SkeletonTable::Cursor cursor(*table_);
  while (i < text.size()) {
    // ASCII, eight bytes at a time.
    while (text.size() - i >= 8) {
      uint64_t word;
      std::memcpy(&word, bytes + i, sizeof word);
      if (!isAsciiWord(word)) break;
      word = lowerAsciiWord(word);
      std::memcpy(to, &word, sizeof word);
      to += 8;
      i += 8;
    }
    while (i < text.size() && bytes[i] < 0x80) {
      const uint8_t b = bytes[i++];
      *to++ = static_cast<char>(static_cast<unsigned>(b - 'A') < 26u ? b | 0x20 : b);
    }
    while (i < text.size() && bytes[i] >= 0x80) {
      UChar32 c;
      // Two- and three-byte characters decoded here, the rest by ICU.
      if (bytes[i] >= 0xC2 && bytes[i] < 0xE0 && i + 1 < text.size() && U8_IS_TRAIL(bytes[i + 1])) {
        c = ((bytes[i] & 0x1F) << 6) | (bytes[i + 1] & 0x3F);
        i += 2;
      } else if (bytes[i] >= 0xE1 && bytes[i] < 0xF0 && bytes[i] != 0xED && i + 2 < text.size() &&
                 U8_IS_TRAIL(bytes[i + 1]) && U8_IS_TRAIL(bytes[i + 2])) {
        c = ((bytes[i] & 0x0F) << 12) | ((bytes[i + 1] & 0x3F) << 6) | (bytes[i + 2] & 0x3F);
        i += 3;
      } else {
        U8_NEXT(bytes, i, text.size(), c);
      }
      // Ill-formed bytes read as U+FFFD. A run of characters without ASCII
      // is one 0xFF: no word of ASCII matches inside it either way.
      const SkeletonEntry* entry = c < 0 ? nullptr : &cursor.at(static_cast<char32_t>(c));
      if (entry == nullptr || entry->isNoAscii()) {
        if (to == first || to[-1] != '\xFF') *to++ = '\xFF';
      } else if (entry->length == SkeletonEntry::kUnknown) {
        known = false;
        i = text.size();
      } else {
        std::memcpy(to, entry->bytes, entry->length);
        to += entry->length;
      }
    }
  }
  out.resize(static_cast<std::size_t>(to - out.data()));
  return known;
}

}  // namespace orvane::text
