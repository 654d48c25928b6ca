#include "common/word_finder.h"

#include <cstring>

namespace orvane::text {
namespace {

// How common a byte is in the texts of a library (folded prose inside
// JSON): higher is more common. Letters by their frequency in English, then
// blanks and JSON punctuation; bytes of other scripts in between.
int commonness(unsigned char byte) {
  static constexpr std::string_view kLettersByFrequency = "zqjxkvbpygfwmucldrhsnioate";
  if (byte == ' ' || byte == '"' || byte == ',' || byte == ':') return 40;
  if (const auto at = kLettersByFrequency.find(static_cast<char>(byte));
      at != std::string_view::npos) {
    return 10 + static_cast<int>(at);
  }
  if (byte >= '0' && byte <= '9') return 15;
  if (byte >= 0x80) return 25;
  return 5;
}

}  // namespace

WordFinder::WordFinder(std::string_view word) : word_(word) {
  for (std::size_t i = 1; i < word_.size(); ++i) {
    if (commonness(static_cast<unsigned char>(word_[i])) <
        commonness(static_cast<unsigned char>(word_[anchor_]))) {
      anchor_ = i;
    }
  }
}

bool WordFinder::foundIn(std::string_view text) const {
  if (word_.empty()) return true;
  if (text.size() < word_.size()) return false;
  const char anchor = word_[anchor_];
  // The anchor byte can sit from text[anchor_] up to this far.
  const char* const last = text.data() + (text.size() - word_.size()) + anchor_;
  for (const char* at = text.data() + anchor_; at <= last; ++at) {
    at = static_cast<const char*>(std::memchr(at, anchor, static_cast<std::size_t>(last - at) + 1));
    if (at == nullptr) return false;
    if (std::memcmp(at - anchor_, word_.data(), word_.size()) == 0) return true;
  }
  return false;
}

}  // namespace orvane::text
