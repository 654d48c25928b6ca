// The reader the build chose for this machine, and the portable one.
#include ORVANE_STRETCH_READER

#include <gtest/gtest.h>

#include <array>
#include <iterator>
#include <random>
#include <vector>

#include "common/skeleton_stretch_reader_portable.h"

namespace orvane::text {
namespace {

// Whether the reader the build chose for this machine and the portable one
// stop at the same stretch of `text` (whole stretches) with the same bits.
::testing::AssertionResult readAlike(const std::vector<uint8_t>& text, StretchPattern pattern) {
  const std::size_t count = text.size() / kStretch;
  const NoticedStretch machine = findNoticedStretch(text.data(), count, pattern);
  const NoticedStretch portable = findNoticedStretchPortably(text.data(), count, pattern);
  if (machine.passed == portable.passed && machine.bits.anchors == portable.bits.anchors &&
      machine.bits.leads == portable.bits.leads &&
      machine.bits.backslashes == portable.bits.backslashes) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << std::hex << "anchor " << int{pattern.anchor} << ": passed " << machine.passed
         << " against " << portable.passed << ", anchors " << machine.bits.anchors << " against "
         << portable.bits.anchors << ", leads " << machine.bits.leads << " against "
         << portable.bits.leads << ", backslashes " << machine.bits.backslashes << " against "
         << portable.bits.backslashes;
}

// The portable reader, by hand: what each bit stands for, and which
// stretches it passes over.
TEST(SkeletonStretchReaderTest, PortableReaderMarksAnchorsLeadsAndBackslashes) {
  std::vector<uint8_t> text(3 * kStretch, 'x');
  uint8_t* stretch = text.data() + kStretch;
  stretch[0] = 'e';
  stretch[5] = 'E';
  stretch[6] = 0xC3;  // é starts here
  stretch[7] = 0xA9;
  stretch[20] = 0xCD;  // the last lead of the first range
  stretch[21] = 0xCE;  // just after it
  stretch[30] = 0xE1;
  stretch[31] = 0xE4;
  stretch[40] = 0xEF;
  stretch[41] = 0xC2;
  stretch[62] = '\\';
  stretch[63] = 'e';
  const NoticedStretch letter = findNoticedStretchPortably(text.data(), 3, {'e', 0x20, false});
  EXPECT_EQ(letter.passed, 1u);
  EXPECT_EQ(letter.bits.anchors, (uint64_t{1} << 0) | (uint64_t{1} << 5) | (uint64_t{1} << 63));
  EXPECT_EQ(letter.bits.leads,
            (uint64_t{1} << 6) | (uint64_t{1} << 20) | (uint64_t{1} << 30) | (uint64_t{1} << 40));
  EXPECT_EQ(letter.bits.backslashes, uint64_t{1} << 62);
  // A byte that is no letter counts in one form only.
  stretch[9] = '1';
  stretch[10] = '1' & ~0x20;
  EXPECT_EQ(findNoticedStretchPortably(stretch, 1, {'1', 0, false}).bits.anchors, uint64_t{1} << 9);
  // A backslash alone is worth a look only when the pattern says so.
  std::vector<uint8_t> slashes(2 * kStretch, 'x');
  slashes[kStretch + 3] = '\\';
  EXPECT_EQ(findNoticedStretchPortably(slashes.data(), 2, {'q', 0x20, false}).passed, 2u);
  const NoticedStretch noticed = findNoticedStretchPortably(slashes.data(), 2, {'q', 0x20, true});
  EXPECT_EQ(noticed.passed, 1u);
  EXPECT_EQ(noticed.bits.backslashes, uint64_t{1} << 3);
}

// The reader the build chose for this machine against the portable one:
// every byte value at every place of a stretch, under patterns of a
// letter, a digit and a punctuation mark, with and without backslashes,
// then random texts of several stretches.
TEST(SkeletonStretchReaderTest, MachineReaderAgreesWithThePortableOne) {
  const StretchPattern patterns[] = {{'e', 0x20, false}, {'z', 0x20, true}, {'a', 0x20, false},
                                     {'1', 0, true},     {'-', 0, false},   {'\\', 0, false},
                                     {'u', 0x20, true}};
  for (const StretchPattern pattern : patterns) {
    for (std::size_t at = 0; at < 2 * kStretch; ++at) {
      for (int byte = 0; byte < 256; ++byte) {
        std::vector<uint8_t> text(2 * kStretch, 'x');
        text[at] = static_cast<uint8_t>(byte);
        ASSERT_TRUE(readAlike(text, pattern)) << "byte " << byte << " at " << at;
      }
    }
  }
  std::mt19937 random(64);
  for (int t = 0; t < 20000; ++t) {
    // Mostly quiet text, so that stretches are passed over.
    std::vector<uint8_t> text((1 + random() % 4) * kStretch, 'x');
    for (int n = static_cast<int>(random() % 4); n > 0; --n) {
      text[random() % text.size()] = static_cast<uint8_t>(random());
    }
    ASSERT_TRUE(readAlike(text, patterns[static_cast<std::size_t>(t) % std::size(patterns)]));
  }
}

}  // namespace
}  // namespace orvane::text
