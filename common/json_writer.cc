/*
 * Turns a value tree into JSON text by recursion, appending to a single string. Writer::write()
 * handles scalars itself and passes containers to writeArray() and writeObject(), which call it
 * again for each child one level deeper. A double that is not finite makes write() return false,
 * which stops every level above it, and the public functions then return the error in place of the
 * text. The style changes only blanks and member order, never how a scalar is written.
 */
#include "common/json_writer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <vector>

#include "common/json_number.h"

namespace orvane::json {
namespace {

// Holds a reference to the output string, which must outlive it. After a false result that string
// contains a partial document, so the caller has to discard it. Depth serves only the indentation.
class Writer {
 public:
  Writer(Style style, std::string& out) : style_(style), out_(out) {}

  // False when a number is not finite.
  bool write(const boost::json::value& value, int depth = 0) {
    // This has to come before the switch: by its kind a kept number is a string, and would be
    // written in quotes with its 0xFF marker byte.
    if (auto number = keptNumberText(value)) {
      out_ += *number;
      return true;
    }
    switch (value.kind()) {
      case boost::json::kind::null:
        out_ += "null";
        return true;
      case boost::json::kind::bool_:
        out_ += value.get_bool() ? "true" : "false";
        return true;
      case boost::json::kind::int64:
        appendInteger(value.get_int64());
        return true;
      case boost::json::kind::uint64:
        appendInteger(value.get_uint64());
        return true;
      case boost::json::kind::double_: {
        double d = value.get_double();
        if (!std::isfinite(d)) return false;
        json::appendNumber(d, out_);
        return true;
      }
      case boost::json::kind::string:
        appendQuoted(value.get_string(), out_);
        return true;
      case boost::json::kind::array:
        return writeArray(value.get_array(), depth);
      case boost::json::kind::object:
        return writeObject(value.get_object(), depth);
    }
    return false;
  }

  bool writeArray(const boost::json::array& array, int depth = 0) {
    out_ += '[';
    bool first = true;
    for (const auto& element : array) {
      if (!first) out_ += ',';
      first = false;
      if (style_ == Style::pretty) newline(depth + 1);
      if (!write(element, depth + 1)) return false;
    }
    // An empty array skips this line break and stays [] in the pretty style too.
    if (style_ == Style::pretty && !array.empty()) newline(depth);
    out_ += ']';
    return true;
  }

  bool writeObject(const boost::json::object& object, int depth = 0) {
    out_ += '{';
    // Sorting pointers leaves the const object in its own order and copies no members.
    std::vector<const boost::json::key_value_pair*> members;
    members.reserve(object.size());
    for (const auto& member : object) members.push_back(&member);
    if (style_ != Style::stored) {
      // Byte order: string_view compares as unsigned char.
      std::sort(members.begin(), members.end(), [](const auto* a, const auto* b) {
        return std::string_view(a->key()) < std::string_view(b->key());
      });
    }
    bool first = true;
    for (const boost::json::key_value_pair* member : members) {
      if (!first) out_ += ',';
      first = false;
      if (style_ == Style::pretty) newline(depth + 1);
      appendQuoted(member->key(), out_);
      out_ += style_ == Style::pretty ? " : " : ":";
      if (!write(member->value(), depth + 1)) return false;
    }
    if (style_ == Style::pretty && !object.empty()) newline(depth);
    out_ += '}';
    return true;
  }

 private:
  template <class N>
  void appendInteger(N n) {
    // The longest 64-bit integers, such as -9223372036854775808, take 20 characters, so the buffer
    // always suffices and to_chars cannot fail.
    std::array<char, 32> buffer;
    auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), n);
    out_.append(buffer.data(), end);
  }

  void newline(int depth) {
    out_ += '\n';
    out_.append(static_cast<std::size_t>(depth) * 2, ' ');
  }

  Style style_;
  std::string& out_;
};

}  // namespace

// Copies runs of plain bytes whole and breaks them only at a byte that needs an escape. `text`
// must not point into `out`, whose storage may move as it grows.
void appendQuoted(std::string_view text, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  std::size_t plainStart = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Bytes of multi-byte UTF-8 characters are 0x80 or more; as a signed char they would be
    // negative and be taken for control characters.
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.data() + plainStart, i - plainStart);
    // For a"b the quote at index 1 first flushes a, then the next run starts at 2, past the quote,
    // and the last append adds b.
    plainStart = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out.append(text.data() + plainStart, text.size() - plainStart);
  out += '"';
}

Result<std::string, ErrorMessage> write(const boost::json::value& value, Style style) {
  std::string out;
  if (!Writer(style, out).write(value)) return fail(ErrorMessage{kInvalidNumberMessage});
  return out;
}

// Starts at writeObject() directly, so the caller need not wrap the object in a value first.
Result<std::string, ErrorMessage> write(const boost::json::object& object, Style style) {
  std::string out;
  if (!Writer(style, out).writeObject(object)) return fail(ErrorMessage{kInvalidNumberMessage});
  return out;
}

Result<std::string, ErrorMessage> write(const boost::json::array& array, Style style) {
  std::string out;
  if (!Writer(style, out).writeArray(array)) return fail(ErrorMessage{kInvalidNumberMessage});
  return out;
}

}  // namespace orvane::json
