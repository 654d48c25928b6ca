// The ASCII skeleton of single characters, precomputed.
#ifndef ORVANE_COMMON_ASCII_SKELETON_TABLE_H_
#define ORVANE_COMMON_ASCII_SKELETON_TABLE_H_

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "common/lazy_block_table.h"

namespace orvane::text {

// The skeleton of one character (see SkeletonTable).
struct SkeletonEntry {
  // kUnknown when the skeleton is longer than `bytes`.
  uint8_t length = 0;
  char bytes[3] = {};

  static constexpr uint8_t kUnknown = 0xFF;

  // Whether the skeleton (a known one) holds `byte`.
  bool holds(uint8_t byte) const {
    return (length > 0 && static_cast<uint8_t>(bytes[0]) == byte) ||
           (length > 1 && static_cast<uint8_t>(bytes[1]) == byte) ||
           (length > 2 && static_cast<uint8_t>(bytes[2]) == byte);
  }
  // Whether the skeleton is the single byte 0xFF: no ASCII at all.
  bool isNoAscii() const { return length == 1 && bytes[0] == '\xFF'; }
};

// The ASCII skeleton of every character: its folding (see SearchFolding)
// with each character that is not ASCII written as the byte 0xFF, taken
// from the general folding pipeline by folding the character alone. Built
// block by block of 256 characters when a text first needs the block
// (LazyBlockTable). All member functions may be called from several
// threads at once.
class SkeletonTable : public LazyBlockTable<SkeletonEntry> {
 public:
  // The table under the root casing rules, or the Turkic ones. Lives as
  // long as the process.
  static SkeletonTable& forCasing(bool turkic);

  // What the skeletons of a group of 64 characters can hold, as bits: one
  // for each lower-case ASCII letter (bit 0 for 'a'), one for any digit,
  // one for any other byte and one for a skeleton too long to know. A group
  // is the characters whose UTF-8 forms share all bytes but the last: those
  // of two bytes by their first byte, those of three by their first two.
  static constexpr uint32_t kAnyDigit = 1u << 26;
  static constexpr uint32_t kAnyOther = 1u << 27;
  static constexpr uint32_t kAnyUnknown = 1u << 28;

  // The bit of `byte` in a group's mask.
  static uint32_t bitOf(uint8_t byte) {
    if (byte >= 'a' && byte <= 'z') return 1u << (byte - 'a');
    return byte >= '0' && byte <= '9' ? kAnyDigit : kAnyOther;
  }

  // The mask of the group of the character whose UTF-8 form starts with
  // `lead` (0xC0 to 0xEF) and `second`. Ill-formed forms land in some group
  // too: a mask may say more than the bytes can hold, never less. Computed
  // on first use.
  uint32_t groupMask(uint8_t lead, uint8_t second);

 private:
  explicit SkeletonTable(bool turkic);

  static constexpr uint32_t kGroupKnown = 1u << 31;
  static constexpr std::size_t kTwoByteGroups = 32;
  static constexpr std::size_t kGroups = kTwoByteGroups + 1024;

  // groupMask() of each group, 0 until computed.
  std::array<std::atomic<uint32_t>, kGroups> groups_{};
};

}  // namespace orvane::text

#endif  // ORVANE_COMMON_ASCII_SKELETON_TABLE_H_
