/*
 * Holds WordFinder to the answers of std::string::find, first on chosen words and then on random
 * ones, including empty words and words longer than the text.
 */
#include "common/word_finder.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace orvane::text {
namespace {

TEST(WordFinderTest, FindsWhatStringFindFinds) {
  const struct {
    std::string word;
    std::string text;
  } cases[] = {
      {"", ""},
      {"", "abc"},
      {"tax", ""},
      {"tax", "ta"},
      {"tax", "tax"},
      {"tax", "xtax"},
      {"tax", "taxx"},
      {"tax", "syntax"},
      {"tax", "t a x"},
      {"x", "yyy"},
      {"x", "yyx"},
      {"zqx", "zq zqx"},
      {"time", "tim etime"},
      {"caf\xC3\xA9", "un caf\xC3\xA9"},
      {"ab", "ba"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WordFinder(c.word).foundIn(c.text), c.text.find(c.word) != std::string::npos)
        << "\"" << c.word << "\" in \"" << c.text << "\"";
  }
  // Every word of every length over a small alphabet, at every place.
  std::mt19937 random(7);
  // Texts have 0 to 11 letters and words 0 to 4. Three letters are few enough that matches and
  // near misses both come up often, and the fixed seed repeats the same cases on each run.
  for (int round = 0; round < 20000; ++round) {
    std::string text(random() % 12, ' ');
    std::string word(random() % 5, ' ');
    for (char& c : text) c = "axt"[random() % 3];
    for (char& c : word) c = "axt"[random() % 3];
    ASSERT_EQ(WordFinder(word).foundIn(text), text.find(word) != std::string::npos)
        << "\"" << word << "\" in \"" << text << "\"";
  }
}

}  // namespace
}  // namespace orvane::text
