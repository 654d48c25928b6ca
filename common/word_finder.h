// Looking for one word in many texts.
#ifndef ORVANE_COMMON_WORD_FINDER_H_
#define ORVANE_COMMON_WORD_FINDER_H_

#include <cstddef>
#include <string_view>

namespace orvane::text {

// Finds a word in texts by its bytes. It looks for the byte of the word that
// is rarest in prose ('x' in "tax") with memchr and compares the word around
// each one found: prose seldom holds that byte, so most of the text is
// passed over at memchr's speed, where looking for the first byte ('t')
// would stop every few bytes.
class WordFinder {
 public:
  // `word` must outlive the finder.
  explicit WordFinder(std::string_view word);

  // Whether `text` holds the word. Every text holds the empty word.
  bool foundIn(std::string_view text) const;

  std::string_view word() const { return word_; }
  // The index in the word of the byte it is looked for by: its rarest.
  std::size_t anchor() const { return anchor_; }

 private:
  std::string_view word_;
  std::size_t anchor_ = 0;  // the index of the byte memchr looks for
};

}  // namespace orvane::text

#endif  // ORVANE_COMMON_WORD_FINDER_H_
