// Random memory payloads for tests that hold two readings of a payload to
// each other: JSON text written by hand, so that it can hold what a value
// tree cannot (repeated keys, escapes, numbers beyond a double or held as
// their text, malformed text), seeded so that every run sees the same
// payloads.
#ifndef ORVANE_TESTS_STORE_RANDOM_PAYLOADS_H_
#define ORVANE_TESTS_STORE_RANDOM_PAYLOADS_H_

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::store {

// Words for string values: accented, decomposed, fullwidth, Turkic and
// Greek letters, blanks, words that only a fold makes equal.
inline const std::vector<std::string> kWords = {
    "tax",    "return",    "Tax Return", "Café", "CAFE",  "ｃａｆｅ", "cafe\xCC\x81", "naïve",
    "Straße", "STRASSE",   "syntax",     "2024", "the",   "İstanbul", "ΣΊΣΥΦΟΣ",      "日本語",
    "hidden", "summary",   "shown",      "Work", "work ", "",         "  ",           " tax ",
    "x",      "e\xCC\x81", "Ｗｏｒｋ",   "wörk", "n/a",   "\"hi\""};

inline const std::vector<std::string> kKeys = {"id",
                                               "title",
                                               "category",
                                               "isLocked",
                                               "savedAt",  // read by search
                                               "localImagePath",
                                               "cardImagePath",
                                               "originalAudioPath",
                                               "focusRectX",
                                               "focusRectY",
                                               "focusRectW",
                                               "focusRectH",
                                               "sharedImportID",
                                               "importProvenance",
                                               "deepLink",  // excluded
                                               "filename",
                                               "uniformTypeIdentifier",
                                               "extractedText",
                                               "byteCount",
                                               "createdAt",  // kept
                                               "attachments",
                                               "entities",
                                               "tags",
                                               "noteText",
                                               "summary",
                                               "x",
                                               "Title",
                                               "DEEPLINK",
                                               "ti\\u0074le",
                                               "deep\\u004cink",
                                               "isLock\\u0065d",
                                               "saved\\u0041t",
                                               "file\\u006eame"};

// Builds payloads as text from one random stream. Each draw moves the stream on, so adding,
// removing or reordering a draw changes all later payloads of that seed. The value builders call
// each other and pass on a depth that ends the nesting; payload puts the members together and may
// then damage the result.
class Generator {
 public:
  // `repeats`: the percentage of payloads that repeat each named key.
  explicit Generator(std::uint64_t seed, int repeats = 5) : rng_(seed), repeats_(repeats) {}

  // Draws from 0 to n - 1, so n must be at least 1.
  int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  // True for the draws 0 to percent - 1: chance(3) holds for 0, 1 and 2 out of 100. 0 is never
  // true and 100 always is.
  bool chance(int percent) { return below(100) < percent; }
  // The list must not be empty. The result refers into it, so an item picked from a temporary list
  // has to be copied within the same statement, as value() and special() do by returning a
  // std::string.
  template <class T>
  const T& pick(const std::vector<T>& items) {
    return items[static_cast<std::size_t>(below(static_cast<int>(items.size())))];
  }

  std::string uuid(bool upper) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string id;
    for (int i = 0; i < 32; ++i) {
      // The dashes go before the digits 8, 12, 16 and 20, which gives groups of 8, 4, 4, 4 and 12:
      // 36 characters in all.
      if (i == 8 || i == 12 || i == 16 || i == 20) id += '-';
      char c = kHex[below(16)];
      id += upper ? static_cast<char>(std::toupper(c)) : c;
    }
    return id;
  }

  // A JSON string literal: words, escapes, now and then something only one
  // of the parsers accepts.
  std::string stringLiteral() {
    std::string text = pick(kWords);
    // Adds up to two more words, so a text has one to three.
    for (int n = below(3); n > 0; --n) text += " " + pick(kWords);
    std::string literal = "\"";
    for (unsigned char c : text) {
      // Works byte by byte, yet cannot split an accented or Japanese letter: in UTF-8 the bytes of
      // such letters are all 0x80 or above and never equal an ASCII letter.
      if (c == 'a' && chance(20)) {
        literal += "\\u0061";
      } else if (c == 'e' && chance(20)) {
        // This escape spells a capital E, so it changes the case of the text, whereas the one for
        // a keeps the letter as it is.
        literal += "\\u0045";
      } else {
        literal += static_cast<char>(c);
      }
    }
    // 8 of the 120 draws add something, about one literal in 15. A payload holds many literals, so
    // a higher rate would leave few payloads that both readers accept.
    switch (below(120)) {
      case 0:
        literal += "\\n\\t\\\"\\\\\\/";
        break;
      case 1:
        literal += "\\u00e9\\u00C9";
        break;
      case 2:
        literal += "\\ud83d\\ude00";
        break;
      case 3:
        literal += "\\ud800";
        break;  // lone surrogate
      case 4:
        literal += "\xFF";
        break;  // not UTF-8
      case 5:
        literal += "\x01";
        break;  // unescaped control character
      case 6:
        literal += "\\u0000";
        break;
      case 7:
        literal += "\xED\xA0\x80";
        break;  // encoded surrogate
      default:
        break;
    }
    return literal + "\"";
  }

  std::string number() {
    // All valid JSON, chosen around the limits of number types: 18446744073709551615 is the
    // largest unsigned 64-bit integer, -9223372036854775809 is one below the smallest signed one,
    // 1e400 exceeds a double and 1e-400 is too small for one. They are kept as text because a
    // double could not carry these spellings.
    static const std::vector<std::string> kNumbers = {"0",
                                                      "1",
                                                      "-1",
                                                      "7",
                                                      "1.0",
                                                      "0.0",
                                                      "-0",
                                                      "1e0",
                                                      "2.5",
                                                      "745123456.78901234",
                                                      "745123456.7890123",
                                                      "787654321.25",
                                                      "1E2",
                                                      "-4",
                                                      "18446744073709551615",
                                                      "100000000000000000000000",
                                                      "1e-400",
                                                      "0.99999999999999999999",
                                                      "0.000123",
                                                      "1e400",
                                                      "-1e400",
                                                      "0e999",
                                                      "1.7976931348623158e308",
                                                      "12345678901234567890123",
                                                      "-9223372036854775809",
                                                      "9223372036854775807.0",
                                                      "123456789012345678901.5"};
    // Numbers that the decoder refuses, or that are no JSON.
    static const std::vector<std::string> kBadNumbers = {"1e9999999999", "01", "1.", "-",
                                                         "+1",           ".5"};
    // The rate is low because one bad number is enough to spoil the whole payload.
    return chance(3) ? pick(kBadNumbers) : pick(kNumbers);
  }

  std::string value(int depth) {
    // Kinds 0 to 3 are plain values and 4 to 6 nest. Past depth 3 only the plain ones are drawn,
    // which ends the recursion: value(1) can open an object at depth 2, then 3, then 4, whose
    // members are all plain.
    const int kind = depth > 3 ? below(4) : below(7);
    switch (kind) {
      case 0:
        return stringLiteral();
      case 1:
        return number();
      case 2:
        return chance(3) ? pick(std::vector<std::string>{"tru", "nul", "True"})
                         : pick(std::vector<std::string>{"true", "false", "null"});
      case 3:
        // The second string case makes strings twice as likely as numbers or literals.
        return stringLiteral();
      case 4:
        return object(depth + 1);
      case 5:
        return arrayOfObjects(depth + 1);
      default:
        return array(depth + 1);
    }
  }

  std::string array(int depth) {
    std::string out = "[";
    // n counts down, so the last element has n == 1 and gets no comma. Zero elements give [].
    for (int n = below(4); n > 0; --n) out += value(depth) + (n > 1 ? "," : "");
    return out + "]";
  }

  std::string arrayOfObjects(int depth) {
    std::string out = "[";
    for (int n = below(4); n > 0; --n) {
      // Most elements are objects, but not all, because one element of another kind is enough to
      // keep modelView from reducing the array. Both sorts of array should turn up.
      out += (chance(85) ? object(depth) : value(depth)) + (n > 1 ? "," : "");
    }
    return out + "]";
  }

  std::string object(int depth) {
    std::string out = "{";
    for (int n = below(5); n > 0; --n) {
      out += "\"" + pick(kKeys) + "\":" + value(depth) + (n > 1 ? "," : "");
    }
    return out + "}";
  }

  // A value suited to one of the named keys. It is returned as JSON text, so strings include their
  // quotes. The name matters for id alone, and any key not handled by a branch gets a title's
  // string.
  std::string special(const std::string& key, const std::string& name) {
    if (key == "id") {
      switch (below(10)) {
        case 0:
          return uuid(true);
        case 1:
          return "7";
        default: {
          std::string id = name;
          for (char& c : id) {
            // Changes the case of each letter at random, so the id still names the same record but
            // matches it only when case is ignored. Digits and dashes stay.
            c = static_cast<char>(chance(50) ? std::toupper(c) : std::tolower(c));
          }
          return "\"" + id + "\"";
        }
      }
    }
    if (key == "isLocked") {
      // Surrounds the two numbers that count as a flag with near misses: 1.00000000000000000000 is
      // exactly 1, while 0.99999999999999999999 is not, although it rounds to 1 as a double.
      return pick(std::vector<std::string>{"true", "false", "1", "0", "1.0", "0.0", "\"true\"",
                                           "null", "2", "0.99999999999999999999", "1e400",
                                           "1.00000000000000000000"});
    }
    if (key == "savedAt") {
      if (chance(60)) return std::to_string(below(6));  // many ties
      // Mixes numbers that differ only in digits a double can barely hold or not hold at all with
      // values that are no number.
      return pick(std::vector<std::string>{"745123456.78901234", "745123456.7890123", "-3", "\"5\"",
                                           "null", "2.5", "1e400", "-1e400", "0e999", "[1]",
                                           "745123456.789012345678901", "1e-400"});
    }
    if (key == "category") {
      // Variants of one word that differ in case, accent, letter width, a trailing blank or an
      // escape, beside values that are no text.
      return pick(std::vector<std::string>{"\"Work\"", "\"work\"", "\"WORK\"", "\"Wörk\"",
                                           "\"work \"", "\"Work stuff\"", "\"\"", "7", "null",
                                           "\"Ｗｏｒｋ\"", "\"w\\u006frk\""});
    }
    return stringLiteral();  // title
  }

  // `"key":value`, built by appending (GCC 12 warns wrongly about
  // overlapping copies in "literal" + std::string chains here).
  static std::string member(std::string_view key, const std::string& value) {
    // Neither part is escaped here: the key must be fit to stand between quotes, and the value
    // must already be JSON text.
    std::string out = "\"";
    out += key;
    out += "\":";
    out += value;
    return out;
  }

  // A record's payload: usually a memory, with the named keys in any order
  // and now and then twice; sometimes damaged.
  std::string payload(const std::string& name) {
    std::vector<std::string> members;
    for (const char* key : {"id", "title", "category", "isLocked", "savedAt"}) {
      // The std::string makes this compare the characters; two char pointers would compare
      // addresses.
      if (chance(key == std::string("id") ? 95 : 70)) {
        members.push_back(member(key, special(key, name)));
      }
      // Drawn apart from the first chance, so this can also be the key's only occurrence. With
      // repeats at 30, title comes from this loop twice in 0.7 * 0.3 = 21% of payloads, once in
      // 58% and not at all in 21%.
      if (chance(repeats_)) {
        members.push_back(member(key, special(key, name)));
      }
    }
    for (int n = below(8); n > 0; --n) {
      // The extra members can name the five keys again, so even with repeats at 0 a payload may
      // hold one twice.
      const std::string& key = pick(kKeys);
      std::string v = key == "attachments" || chance(20) ? arrayOfObjects(2) : value(1);
      // Replaces the general value already drawn. title is not in this list, so it can also get a
      // number, an array or an object.
      if (key == "id" || key == "isLocked" || key == "savedAt" || key == "category") {
        v = special(key, name);
      }
      members.push_back(member(key, v));
    }
    // The order decides which of two repeated keys comes last and so wins.
    std::shuffle(members.begin(), members.end(), rng_);
    std::string text = "{";
    for (std::size_t i = 0; i < members.size(); ++i) text += (i > 0 ? "," : "") + members[i];
    text += "}";
    // 8 of the 40 draws, a fifth of the payloads, change the finished text. Not all of them break
    // it: wrapping it in an array or in blanks leaves valid JSON valid.
    switch (below(40)) {
      case 0:
        // Cuts by bytes, so the end can fall inside a string, a number or a letter of several
        // bytes.
        return text.substr(0, text.size() / 2);
      case 1:
        return text + "}";
      case 2:
        return text + " x";
      case 3:
        // Puts a UTF-8 byte order mark in front of the object.
        return "\xEF\xBB\xBF" + text;
      case 4:
        return "[" + text + "]";
      case 5:
        // Opens 600 arrays inside one member, for readers that limit the depth. substr(1) drops
        // the opening brace, as the new text brings its own.
        return "{\"deep\":" + std::string(600, '[') + std::string(600, ']') + "," + text.substr(1);
      case 6:
        // Closes an array with a brace near the start, so the error comes before the members that
        // follow.
        return "{\"bad\":[1,2}," + text.substr(1);
      case 7:
        return " \n" + text + "\t";
      default:
        return text;
    }
  }

 private:
  std::mt19937_64 rng_;
  int repeats_;
};

}  // namespace orvane::store

#endif  // ORVANE_TESTS_STORE_RANDOM_PAYLOADS_H_
