/*
 * Folds each character on its own, keeps the ASCII of the result, and sums this up in bit masks
 * for groups of 64 characters. LazyBlockTable gets buildBlock as its filler; groupMask reads the
 * entries through block() and caches each mask in groups_. forCasing hands out one of two tables,
 * so the casings share no entries.
 */
#include "common/ascii_skeleton_table.h"

#include <unicode/utf8.h>

#include <cstring>
#include <string>
#include <string_view>

#include "common/search_folding_pipeline.h"

namespace orvane::text {
namespace {

// Fills `block` from the code point `first` on.
void buildBlock(bool turkic, char32_t first, SkeletonTable::Block& block) {
  FoldingPipeline pipeline(turkic);
  std::string folded;
  for (char32_t c = first; c < first + SkeletonTable::kBlockSize; ++c) {
    SkeletonEntry& entry = block[c - first];
    if (c < 0x80) {
      entry.length = 1;
      entry.bytes[0] = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 0x20 : c);
      continue;
    }
    char utf8[U8_MAX_LENGTH];
    int32_t size = 0;
    UBool error = false;
    U8_APPEND(utf8, size, U8_MAX_LENGTH, static_cast<UChar32>(c), error);
    folded.clear();
    // Surrogates have no UTF-8 form: U8_APPEND sets the error and their entry becomes unknown.
    if (error || !pipeline.fold(std::string_view(utf8, static_cast<std::size_t>(size)), folded)) {
      entry.length = SkeletonEntry::kUnknown;
      continue;
    }
    std::string skeleton;
    // A character beyond ASCII leaves one 0xFF, written at its lead byte: a folding of 61 CC 81
    // becomes 61 FF.
    for (char byte : folded) {
      const auto b = static_cast<uint8_t>(byte);
      if (b < 0x80) {
        skeleton += byte;
      } else if (!U8_IS_TRAIL(b)) {
        skeleton += '\xFF';
      }
    }
    if (skeleton.size() > sizeof entry.bytes) {
      entry.length = SkeletonEntry::kUnknown;
      continue;
    }
    entry.length = static_cast<uint8_t>(skeleton.size());
    std::memcpy(entry.bytes, skeleton.data(), skeleton.size());
  }
}

}  // namespace

SkeletonTable::SkeletonTable(bool turkic)
    : LazyBlockTable([turkic](char32_t first, Block& block) { buildBlock(turkic, first, block); }) {
}

SkeletonTable& SkeletonTable::forCasing(bool turkic) {
  static SkeletonTable kRoot(false);
  static SkeletonTable kTurkic(true);
  return turkic ? kTurkic : kRoot;
}

uint32_t SkeletonTable::groupMask(uint8_t lead, uint8_t second) {
  // The bytes E2 82 give group 32 + 130 = 162, which starts at 130 << 6 = U+2080.
  const std::size_t group =
      lead < 0xE0 ? lead & 0x1Fu : kTwoByteGroups + ((lead & 0x0Fu) << 6 | (second & 0x3Fu));
  const uint32_t known = groups_[group].load(std::memory_order_relaxed);
  if (known != 0) return known;
  const auto first =
      static_cast<char32_t>(lead < 0xE0 ? group << 6 : (group - kTwoByteGroups) << 6);
  const Block& entries = block(first);
  // Keeps a computed mask from being 0, which means not computed, even when all skeletons of the
  // group are empty.
  uint32_t mask = kGroupKnown;
  for (char32_t c = first; c < first + 64; ++c) {
    const SkeletonEntry& entry = entries[c % kBlockSize];
    if (entry.length == SkeletonEntry::kUnknown) {
      mask |= kAnyUnknown;
      continue;
    }
    for (std::size_t k = 0; k < entry.length; ++k) {
      mask |= bitOf(static_cast<uint8_t>(entry.bytes[k]));
    }
  }
  // Threads that compute a group at once store the same mask.
  groups_[group].store(mask, std::memory_order_relaxed);
  return mask;
}

}  // namespace orvane::text
