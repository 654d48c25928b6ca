// Long texts for tests, built from a repeated piece.
#ifndef ORVANE_TESTS_SUPPORT_REPEAT_H_
#define ORVANE_TESTS_SUPPORT_REPEAT_H_

#include <string>
#include <string_view>

namespace orvane::testing {

// `piece` `times` times over ("" for times <= 0).
inline std::string repeat(std::string_view piece, int times) {
  std::string text;
  if (times <= 0) return text;
  text.reserve(piece.size() * static_cast<std::size_t>(times));
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

}  // namespace orvane::testing

#endif  // ORVANE_TESTS_SUPPORT_REPEAT_H_
