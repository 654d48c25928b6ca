#include "common/utf8.h"

#include <unicode/utf8.h>

#include <cstdint>
#include <cstring>

namespace orvane::text {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Index of the first byte at or after `i` that is not ASCII, or the size.
// Scans eight bytes at a time: most text the server handles is ASCII.
std::size_t skipAscii(const uint8_t* s, std::size_t i, std::size_t n) {
  while (n - i >= 8) {
    uint64_t word;
    std::memcpy(&word, s + i, sizeof word);
    if ((word & 0x8080808080808080ULL) != 0) break;
    i += 8;
  }
  while (i < n && s[i] < 0x80) ++i;
  return i;
}

}  // namespace

bool isValidUtf8(std::string_view bytes) {
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = skipAscii(s, 0, n);
  while (i < n) {
    UChar32 c;
    U8_NEXT(s, i, n, c);
    if (c < 0) return false;
    i = skipAscii(s, i, n);
  }
  return true;
}

std::size_t validUtf8Length(std::string_view bytes) {
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = skipAscii(s, 0, n);
  while (i < n) {
    const std::size_t start = i;
    UChar32 c;
    U8_NEXT(s, i, n, c);
    if (c < 0) return start;
    i = skipAscii(s, i, n);
  }
  return n;
}

std::string repairUtf8(std::string_view bytes) {
  if (isValidUtf8(bytes)) return std::string(bytes);
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  const std::size_t n = bytes.size();
  std::string out;
  out.reserve(n + 8);
  std::size_t runStart = 0;  // start of the well-formed bytes not yet copied
  std::size_t i = 0;
  while (i < n) {
    const std::size_t start = i;
    UChar32 c;
    // U8_NEXT consumes exactly one maximal ill-formed subpart when it fails.
    U8_NEXT(s, i, n, c);
    if (c < 0) {
      out.append(bytes.substr(runStart, start - runStart));
      out.append(kReplacement);
      runStart = i;
    }
  }
  out.append(bytes.substr(runStart));
  return out;
}

}  // namespace orvane::text
