// The stretch reader in plain C++, for any machine.
#ifndef ORVANE_COMMON_SKELETON_STRETCH_READER_PORTABLE_H_
#define ORVANE_COMMON_SKELETON_STRETCH_READER_PORTABLE_H_

#include "common/skeleton_stretch_reader.h"

namespace orvane::text {

// Bit k stands for p[k], so the lowest set bit is the earliest byte; all kStretch bytes at p must
// be readable.
inline StretchBits readStretchPortably(const uint8_t* p, StretchPattern pattern) {
  StretchBits bits{0, 0, 0};
  for (std::size_t k = 0; k < kStretch; ++k) {
    const uint64_t bit = uint64_t{1} << k;
    // With anchor 'a' (0x61) and caseBit 0x20, 'A' (0x41) becomes 0x61 and matches too; a caseBit
    // of 0 leaves an exact comparison.
    if ((p[k] | pattern.caseBit) == pattern.anchor) bits.anchors |= bit;
    for (const auto& range : kAsciiLeads) {
      if (p[k] >= range[0] && p[k] <= range[1]) bits.leads |= bit;
    }
    if (p[k] == '\\') bits.backslashes |= bit;
  }
  return bits;
}

inline NoticedStretch findNoticedStretchPortably(const uint8_t* p, std::size_t count,
                                                 StretchPattern pattern) {
  for (std::size_t n = 0; n < count; ++n, p += kStretch) {
    const StretchBits bits = readStretchPortably(p, pattern);
    // Backslashes are recorded in the bits either way, but stop the scan only when the pattern
    // asks for them.
    if ((bits.anchors | bits.leads | (pattern.backslashes ? bits.backslashes : 0)) != 0) {
      return {n, bits};
    }
  }
  return {count, {0, 0, 0}};
}

}  // namespace orvane::text

#endif  // ORVANE_COMMON_SKELETON_STRETCH_READER_PORTABLE_H_
