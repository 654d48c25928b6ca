// The first look of the skeleton word search at a text: 64 bytes at a time,
// for the few bytes worth a closer look.
#ifndef ORVANE_COMMON_SKELETON_STRETCH_READER_H_
#define ORVANE_COMMON_SKELETON_STRETCH_READER_H_

#include <cstddef>
#include <cstdint>

namespace orvane::text {

// The bytes that a stretch is read in.
inline constexpr std::size_t kStretch = 64;

// The first bytes of the UTF-8 forms of the characters whose skeletons
// hold ASCII, or are too long for the table: C3 to C8 (Latin), CD (U+037E,
// the Greek question mark, is ';'), E1 to E3 (Latin Extended Additional,
// letter-like symbols, the ideographic space) and EF (ligatures, fullwidth
// forms), taken from ICU's data by a test over every character. Given here
// as ranges a stretch is quickly tested against: C3 to CD, E1 to E3, and EF.
inline constexpr uint8_t kAsciiLeads[][2] = {{0xC3, 0xCD}, {0xE1, 0xE3}, {0xEF, 0xEF}};

// What a stretch is read for: the anchor byte of the word looked for, and
// 0x20 when it is a lower-case letter (so that either case counts), else 0;
// and whether a backslash makes a stretch worth a closer look.
struct StretchPattern {
  uint8_t anchor;
  uint8_t caseBit;
  bool backslashes;
};

// The bytes of a stretch of text that the search looks at, one bit each,
// in text order.
struct StretchBits {
  uint64_t anchors;      // the anchor byte, in either case for a letter
  uint64_t leads;        // bytes in kAsciiLeads
  uint64_t backslashes;  // backslashes, which may start an escape of JSON
};

// The first stretch worth a closer look.
struct NoticedStretch {
  std::size_t passed;  // stretches passed over before it
  StretchBits bits;    // its bits; all zero when there is none
};

// The readers (each in a header of its own, inline, since the search calls
// one for every string it looks at):
//   findNoticedStretch(const uint8_t* p, std::size_t count, StretchPattern)
// reads the `count` stretches at p, p + kStretch, ... and stops at the
// first that holds an anchor or a lead, or a backslash when the pattern
// asks: `passed` is `count` when none does.
// - skeleton_stretch_reader_portable.h: findNoticedStretchPortably(), in
//   plain C++, for every machine;
// - skeleton_stretch_reader_sse2.h: findNoticedStretch() for x86-64, whose
//   every processor has SSE2;
// - skeleton_stretch_reader_any.h: findNoticedStretch() of the machines
//   without a reader of their own.
// The build names the one for the machine in ORVANE_STRETCH_READER; the
// portable one is tested against it on every machine.

}  // namespace orvane::text

#endif  // ORVANE_COMMON_SKELETON_STRETCH_READER_H_
