// UTF-8 validation, repair and decoding.
//
// Well-formed UTF-8 here is the strict form of the Unicode standard: shortest
// encodings only, no surrogate code points (U+D800..U+DFFF), nothing above
// U+10FFFF.
#ifndef ORVANE_COMMON_UTF8_H_
#define ORVANE_COMMON_UTF8_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace orvane::text {

// True when `bytes` is well-formed UTF-8. The empty text is well-formed.
bool isValidUtf8(std::string_view bytes);

// The length of the longest well-formed start of `bytes`: the offset of the
// first byte of the first ill-formed sequence, or the size when there is
// none.
std::size_t validUtf8Length(std::string_view bytes);

// `bytes` with every ill-formed sequence replaced by U+FFFD, one replacement
// per maximal ill-formed subpart (the Unicode practice that ICU, browsers and
// most decoders share). So a truncated sequence ("\xE2\x82") gives one U+FFFD,
// while a byte that can never start or continue a sequence gives one each:
// the overlong "\xC0\xAF" gives two, the encoded surrogate "\xED\xA0\x80"
// gives three. Valid input comes back unchanged.
std::string repairUtf8(std::string_view bytes);

// Decodes the well-formed character of two to four bytes at bytes[i, n)
// into `c`; returns its length, or 0 when the bytes there are ill-formed
// (or ASCII, which callers take on their own first).
inline int decodeMultibyteUtf8(const uint8_t* bytes, std::size_t i, std::size_t n, char32_t& c) {
  auto trail = [&](std::size_t k) { return (bytes[i + k] & 0xC0) == 0x80; };
  const uint8_t lead = bytes[i];
  if (lead < 0xC2) return 0;
  if (lead < 0xE0) {
    if (n - i < 2 || !trail(1)) return 0;
    c = (char32_t{lead} & 0x1F) << 6 | (bytes[i + 1] & 0x3F);
    return 2;
  }
  if (lead < 0xF0) {
    if (n - i < 3 || !trail(1) || !trail(2)) return 0;
    c = (char32_t{lead} & 0x0F) << 12 | (bytes[i + 1] & 0x3F) << 6 | (bytes[i + 2] & 0x3F);
    return c >= 0x800 && (c < 0xD800 || c > 0xDFFF) ? 3 : 0;
  }
  if (lead > 0xF4 || n - i < 4 || !trail(1) || !trail(2) || !trail(3)) return 0;
  c = (char32_t{lead} & 0x07) << 18 | (bytes[i + 1] & 0x3F) << 12 | (bytes[i + 2] & 0x3F) << 6 |
      (bytes[i + 3] & 0x3F);
  return c >= 0x10000 && c <= 0x10FFFF ? 4 : 0;
}

}  // namespace orvane::text

#endif  // ORVANE_COMMON_UTF8_H_
