// Unicode text services: trimming, white space, grapheme clusters.
//
// All functions take and return UTF-8. Input that is not valid UTF-8 is
// treated as if each maximal ill-formed subpart were U+FFFD (never crashes);
// views returned into such input keep the original bytes.
#ifndef ORVANE_COMMON_TEXT_H_
#define ORVANE_COMMON_TEXT_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::text {

// True for the characters that trimming removes: general category Z (space,
// line and paragraph separators), tab, U+000A to U+000D and U+0085.
bool isTrimmable(char32_t c);

// `s` without trimmable characters at either end; inner white space stays.
// The result views into `s`.
std::string_view trim(std::string_view s);

// True for Unicode White_Space characters (the separators of query words):
// U+0009..U+000D, space, U+0085, no-break space and the other Z characters.
bool isWhiteSpace(char32_t c);

// The pieces of `s` between runs of Unicode white space, in order; empty
// pieces are dropped, so a text of white space only gives none. The pieces
// view into `s`.
std::vector<std::string_view> splitAtWhiteSpace(std::string_view s);

// The number of extended grapheme clusters (user-perceived characters) in
// `s`. Counting stops once the count passes `stopAfter`: the result is then
// stopAfter + 1, so `graphemeCount(s, limit) > limit` checks a limit on a huge
// text at the cost of the limit only. "\r\n" is one cluster, as are an emoji
// ZWJ sequence, a flag and a letter with its combining marks.
std::size_t graphemeCount(std::string_view s, std::size_t stopAfter = static_cast<std::size_t>(-1));

// The first `n` extended grapheme clusters of `s` (all of `s` if it has fewer;
// empty for n == 0). The result views into `s` and never splits a cluster.
std::string_view graphemePrefix(std::string_view s, std::size_t n);

// Whether `a` and `b` are equal when ASCII letters are compared without
// their case (other bytes must match exactly). Enough for texts whose
// letters are all ASCII, such as UUIDs.
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b);

}  // namespace orvane::text

#endif  // ORVANE_COMMON_TEXT_H_
