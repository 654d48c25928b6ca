#include "common/skeleton_stretch_reader.h"

#include <gtest/gtest.h>

#include <array>
#include <random>

namespace orvane::text {
namespace {

using Stretch = std::array<uint8_t, kStretch>;

::testing::AssertionResult readAlike(const Stretch& stretch, StretchPattern pattern) {
  const StretchBits machine = readStretch(stretch.data(), pattern);
  const StretchBits portable = readStretchPortably(stretch.data(), pattern);
  if (machine.anchors == portable.anchors && machine.leads == portable.leads &&
      machine.backslashes == portable.backslashes) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << std::hex << "anchor " << int{pattern.anchor} << ": anchors " << machine.anchors
         << " against " << portable.anchors << ", leads " << machine.leads << " against "
         << portable.leads << ", backslashes " << machine.backslashes << " against "
         << portable.backslashes;
}

// The portable reader, by hand: what each bit stands for.
TEST(SkeletonStretchReaderTest, PortableReaderMarksAnchorsLeadsAndBackslashes) {
  Stretch stretch{};
  stretch.fill('x');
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
  const StretchBits letter = readStretchPortably(stretch.data(), {'e', 0x20});
  EXPECT_EQ(letter.anchors, (uint64_t{1} << 0) | (uint64_t{1} << 5) | (uint64_t{1} << 63));
  EXPECT_EQ(letter.leads,
            (uint64_t{1} << 6) | (uint64_t{1} << 20) | (uint64_t{1} << 30) | (uint64_t{1} << 40));
  EXPECT_EQ(letter.backslashes, uint64_t{1} << 62);
  // A byte that is no letter counts in one form only.
  stretch[9] = '1';
  stretch[10] = '1' & ~0x20;
  EXPECT_EQ(readStretchPortably(stretch.data(), {'1', 0}).anchors, uint64_t{1} << 9);
}

// The reader the build chose for this machine against the portable one:
// every byte value at every place of a stretch, under patterns of a
// letter, a digit and a punctuation mark, then random stretches.
TEST(SkeletonStretchReaderTest, MachineReaderAgreesWithThePortableOne) {
  const StretchPattern patterns[] = {{'e', 0x20}, {'z', 0x20}, {'a', 0x20}, {'1', 0},
                                     {'-', 0},    {'\\', 0},   {'u', 0x20}};
  for (const StretchPattern pattern : patterns) {
    for (std::size_t at = 0; at < kStretch; ++at) {
      for (int byte = 0; byte < 256; ++byte) {
        Stretch stretch{};
        stretch.fill('x');
        stretch[at] = static_cast<uint8_t>(byte);
        ASSERT_TRUE(readAlike(stretch, pattern)) << "byte " << byte << " at " << at;
      }
    }
  }
  std::mt19937 random(64);
  for (int t = 0; t < 20000; ++t) {
    Stretch stretch{};
    for (uint8_t& b : stretch) b = static_cast<uint8_t>(random());
    ASSERT_TRUE(readAlike(stretch, patterns[t % std::size(patterns)]));
  }
}

}  // namespace
}  // namespace orvane::text
