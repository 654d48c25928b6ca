#include "common/byte_pairs.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace orvane::text {
namespace {

// Every place of the pair relative to the sixteen-byte steps: at the start,
// across a step, at the very end, a first byte alone at the end, and texts
// full of first bytes without the second.
TEST(BytePairsTest, FindsWhatStringFindFinds) {
  std::vector<std::string> texts = {"", "\\", "u", "\\u", "u\\", "\\\\n\\n"};
  for (std::size_t at = 0; at < 40; ++at) {
    std::string text(40, 'x');
    text[at] = '\\';
    texts.push_back(text);
    if (at + 1 < text.size()) {
      text[at + 1] = 'u';
      texts.push_back(text);
      texts.push_back(text.substr(0, at + 2));
    }
  }
  std::mt19937 random(17);
  for (int t = 0; t < 2000; ++t) {
    std::string text(random() % 70, 'n');
    for (char& c : text) c = "\\un"[random() % 3];
    texts.push_back(text);
  }
  for (const std::string& text : texts) {
    EXPECT_EQ(holdsBytePair(text, '\\', 'u'), text.find("\\u") != std::string::npos) << text;
  }
}

}  // namespace
}  // namespace orvane::text
