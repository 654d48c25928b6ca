// The stretch reader for x86-64, whose every processor has SSE2: sixteen
// bytes compared at once.
#ifndef ORVANE_COMMON_SKELETON_STRETCH_READER_SSE2_H_
#define ORVANE_COMMON_SKELETON_STRETCH_READER_SSE2_H_

#include <emmintrin.h>

#include "common/skeleton_stretch_reader.h"

namespace orvane::text {
namespace sse2 {

// The bytes of `bytes` from `range[0]` to `range[1]`, as 0xFF.
inline __m128i inRange(__m128i bytes, const uint8_t (&range)[2]) {
  const __m128i above = _mm_sub_epi8(bytes, _mm_set1_epi8(static_cast<char>(range[0])));
  const __m128i width = _mm_set1_epi8(static_cast<char>(range[1] - range[0]));
  return _mm_cmpeq_epi8(_mm_min_epu8(above, width), above);
}

// One bit for each byte of `matches` that is 0xFF.
inline uint64_t bitsOf(__m128i matches) {
  return static_cast<uint32_t>(_mm_movemask_epi8(matches));
}

}  // namespace sse2

inline NoticedStretch findNoticedStretch(const uint8_t* p, std::size_t count,
                                         StretchPattern pattern) {
  const __m128i caseBit = _mm_set1_epi8(static_cast<char>(pattern.caseBit));
  const __m128i anchor = _mm_set1_epi8(static_cast<char>(pattern.anchor));
  const __m128i backslash = _mm_set1_epi8('\\');
  const uint64_t noticedBackslashes = pattern.backslashes ? ~uint64_t{0} : 0;
  for (std::size_t n = 0; n < count; ++n, p += kStretch) {
    StretchBits bits{0, 0, 0};
    for (std::size_t k = 0; k < kStretch; k += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k));
      const __m128i folded = _mm_or_si128(bytes, caseBit);
      const __m128i leads = _mm_or_si128(
          _mm_or_si128(sse2::inRange(bytes, kAsciiLeads[0]), sse2::inRange(bytes, kAsciiLeads[1])),
          sse2::inRange(bytes, kAsciiLeads[2]));
      bits.anchors |= sse2::bitsOf(_mm_cmpeq_epi8(folded, anchor)) << k;
      bits.leads |= sse2::bitsOf(leads) << k;
      bits.backslashes |= sse2::bitsOf(_mm_cmpeq_epi8(bytes, backslash)) << k;
    }
    if ((bits.anchors | bits.leads | (bits.backslashes & noticedBackslashes)) != 0) {
      return {n, bits};
    }
  }
  return {count, {0, 0, 0}};
}

}  // namespace orvane::text

#endif  // ORVANE_COMMON_SKELETON_STRETCH_READER_SSE2_H_
