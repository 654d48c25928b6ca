// UTF-8 validation and repair.
//
// Well-formed UTF-8 here is the strict form of the Unicode standard: shortest
// encodings only, no surrogate code points (U+D800..U+DFFF), nothing above
// U+10FFFF.
#ifndef ORVANE_COMMON_UTF8_H_
#define ORVANE_COMMON_UTF8_H_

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

}  // namespace orvane::text

#endif  // ORVANE_COMMON_UTF8_H_
