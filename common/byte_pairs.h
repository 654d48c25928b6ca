// Looking for two bytes in a row in long texts.
#ifndef ORVANE_COMMON_BYTE_PAIRS_H_
#define ORVANE_COMMON_BYTE_PAIRS_H_

#include <string_view>

namespace orvane::text {

// Whether `text` holds the byte `first` directly followed by `second`. One
// pass over the text, sixteen bytes at a time where the processor allows:
// unlike a search for `first` that checks the byte after each one found, it
// costs the same however often `first` occurs (a backslash in JSON text,
// say, that starts every line break).
bool holdsBytePair(std::string_view text, char first, char second);

}  // namespace orvane::text

#endif  // ORVANE_COMMON_BYTE_PAIRS_H_
