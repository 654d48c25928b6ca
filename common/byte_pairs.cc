/*
 * Compares whole chunks against both bytes at once where SSE2 is available, then finishes the
 * tail, or the whole text without SSE2, byte by byte.
 */
#include "common/byte_pairs.h"

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orvane::text {

bool holdsBytePair(std::string_view text, char first, char second) {
  const char* bytes = text.data();
  const std::size_t size = text.size();
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i firsts = _mm_set1_epi8(first);
  const __m128i seconds = _mm_set1_epi8(second);
  // Whether the sixteen bytes before ended with `first`.
  uint32_t carry = 0;
  for (; size - i >= 16; i += 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
    const auto atFirst = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, firsts)));
    const auto atSecond = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, seconds)));
    // Bit k stands for byte k, so the shift lines up each first with the byte after it. A first at
    // byte 15 comes back as carry, bit 0 of the next chunk.
    if ((((atFirst << 1) | carry) & atSecond) != 0) return true;
    carry = atFirst >> 15;
  }
  // The loop below only sees pairs that start at i or later, not one split across the last chunk's
  // end.
  if (carry != 0 && i < size && bytes[i] == second) return true;
#endif
  for (; i + 1 < size; ++i) {
    if (bytes[i] == first && bytes[i + 1] == second) return true;
  }
  return false;
}

}  // namespace orvane::text
