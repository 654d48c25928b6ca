// ASCII eight bytes at a time: the bytes of a text read into one 64-bit
// word and tested or changed all at once.
#ifndef ORVANE_COMMON_ASCII_WORDS_H_
#define ORVANE_COMMON_ASCII_WORDS_H_

#include <bit>
#include <cstddef>
#include <cstdint>

namespace orvane::text {

inline constexpr uint64_t kEachByte = 0x0101010101010101ULL;

// `word` with its ASCII letters lower-cased; its bytes that are not ASCII
// come out changed. A byte is upper case when adding 0x3F sets its top bit
// ('A' and above) and adding 0x25 does not (not above 'Z'); with the top
// bits cleared first, no sum carries out of a byte.
inline uint64_t lowerAsciiWord(uint64_t word) {
  const uint64_t low = word & (0x7F * kEachByte);
  return low | ((((low + 0x3F * kEachByte) ^ (low + 0x25 * kEachByte)) & (0x80 * kEachByte)) >> 2);
}

// Whether every byte of `word` is ASCII.
inline bool isAsciiWord(uint64_t word) { return (word & (0x80 * kEachByte)) == 0; }

// The number of bytes of `word` before the first one that is not ASCII, in
// memory order; 8 when all are.
inline std::size_t asciiBytesIn(uint64_t word) {
  const uint64_t high = word & (0x80 * kEachByte);
  if (high == 0) return 8;
  if constexpr (std::endian::native == std::endian::little) {
    return static_cast<std::size_t>(std::countr_zero(high)) / 8;
  } else {
    return static_cast<std::size_t>(std::countl_zero(high)) / 8;
  }
}

// Whether one of the bytes of `word` is `byte`.
inline bool holdsByte(uint64_t word, uint8_t byte) {
  const uint64_t x = word ^ (byte * kEachByte);
  return ((x - kEachByte) & ~x & (0x80 * kEachByte)) != 0;
}

}  // namespace orvane::text

#endif  // ORVANE_COMMON_ASCII_WORDS_H_
