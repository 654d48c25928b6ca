// Bytes of text for tests: single characters as UTF-8, and texts written so
// that marks and invisible characters show in failure messages.
#ifndef ORVANE_TESTS_SUPPORT_TEXT_BYTES_H_
#define ORVANE_TESTS_SUPPORT_TEXT_BYTES_H_

#include <string>
#include <string_view>

namespace orvane::testing {

// The UTF-8 form of `c`, written without checks (surrogates too).
inline std::string utf8(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
  } else if (c < 0x10000) {
    out += {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
            static_cast<char>(0x80 | (c & 0x3F))};
  } else {
    out += {static_cast<char>(0xF0 | (c >> 18)), static_cast<char>(0x80 | ((c >> 12) & 0x3F)),
            static_cast<char>(0x80 | ((c >> 6) & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
  }
  return out;
}

// `s` with every byte that is not printable ASCII written as \xNN.
inline std::string visible(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7F && b != '\\') {
      out += c;
    } else {
      out += {'\\', 'x', kHex[b >> 4], kHex[b & 0xF]};
    }
  }
  return out;
}

}  // namespace orvane::testing

#endif  // ORVANE_TESTS_SUPPORT_TEXT_BYTES_H_
