#include "common/ascii_skeleton.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/search_folding.h"
#include "tests/support/text_bytes.h"

namespace orvane::text {
namespace {

using testing::utf8;

const SearchFolding kRootFolding(TextLocale::root());
const SearchFolding kTurkishFolding(TextLocale::fromPosixName("tr_TR.UTF-8"));

// The ASCII skeleton of a text is its folding with every character that is
// not ASCII written as 0xFF; composition may merge two such characters into
// one, so runs of 0xFF count as one. Checked for every character in several
// neighbourhoods (under Turkic rules the skeleton keeps I as i, so there
// only the ASCII words of the folding must be found in the skeleton).
TEST(AsciiSkeletonTest, IsTheFoldingWithoutTheRest) {
  auto collapse = [](std::string_view folded) {
    std::string out;
    for (std::size_t i = 0; i < folded.size(); ++i) {
      const auto b = static_cast<unsigned char>(folded[i]);
      if (b < 0x80) {
        out += folded[i];
      } else if ((b & 0xC0) != 0x80 && (out.empty() || out.back() != '\xFF')) {
        out += '\xFF';
      }
    }
    return out;
  };
  auto asciiWords = [](const std::string& folded) {
    std::vector<std::string> words(1);
    for (char c : folded) {
      if (static_cast<unsigned char>(c) < 0x80) {
        words.back() += c;
      } else if (!words.back().empty()) {
        words.emplace_back();
      }
    }
    return words;
  };
  const std::vector<std::pair<std::string, std::string>> neighbours = {
      {"", ""}, {"Ab", "cD"}, {"e", "\u0301x"}, {"\u1100", "\u1161"}, {"\u0301", "I"}};
  std::vector<std::string> texts = {"",
                                    "\xFF\xFE"
                                    "abc\xC3",
                                    "\xED\xA0\x80I", "Stra\u00DFe \uFB01le \uFF21\uFF22 \u212A"};
  for (char32_t c = 0x80; c < 0x110000; c += c < 0x10000 ? 1 : 7) {
    if (c >= 0xD800 && c < 0xE000) continue;
    const std::string character = utf8(c);
    for (const auto& [before, after] : neighbours) texts.push_back(before + character + after);
  }
  for (const std::string& text : texts) {
    std::string folded;
    std::string skeleton;
    kRootFolding.appendFolded(text, folded);
    ASSERT_TRUE(AsciiSkeleton(kRootFolding).append(text, skeleton)) << text;
    ASSERT_EQ(collapse(skeleton), collapse(folded)) << text;

    folded.clear();
    skeleton.clear();
    kTurkishFolding.appendFolded(text, folded);
    ASSERT_TRUE(AsciiSkeleton(kTurkishFolding).append(text, skeleton)) << text;
    for (const std::string& word : asciiWords(folded)) {
      ASSERT_NE(skeleton.find(word), std::string::npos) << word << " in " << text;
    }
  }
}

}  // namespace
}  // namespace orvane::text
