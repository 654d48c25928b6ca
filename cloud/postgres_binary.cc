/*
 * Converts between C++ values and the byte layouts PostgreSQL uses for binary parameters, results
 * and COPY streams. appendUint() and readUint() do the byte ordering that the rest builds on.
 * CopyRows::next() writes a stream as header, counted rows and trailer, and CopyOutReader::read()
 * takes the same layout apart, remembering between messages only whether the header has been seen.
 * Rows::shaped() has to succeed before the fixed-size getters of Rows are used, as they read their
 * bytes without checking the length.
 */
#include "cloud/postgres_binary.h"

#include <cstring>

namespace orvane::cloud::postgres {

void appendUint(std::string& out, std::uint64_t value, int bytes) {
  // The shift starts at the highest byte kept: 0x0102 in 2 bytes uses shifts 8 and 0 and appends
  // 01, then 02.
  for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8) {
    out += static_cast<char>((value >> shift) & 0xff);
  }
}

std::uint64_t readUint(const char* bytes, int count) {
  std::uint64_t value = 0;
  // Without the cast to unsigned char, a byte of 0x80 or more could be sign-extended and overwrite
  // the higher bytes already read.
  for (int i = 0; i < count; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
  return value;
}

std::uint64_t doubleBits(double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

double bitsDouble(std::uint64_t bits) {
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

Params& Params::textArray(const std::vector<std::string>& items) {
  std::string literal = "{";
  for (const auto& item : items) {
    // Each element adds at least its two quotes, so a size above 1 means one came before. Quoting
    // them all keeps commas, braces, empty strings and the word NULL literal: a and b"c become
    // {"a","b\"c"}, sent in text format (0).
    if (literal.size() > 1) literal += ',';
    literal += '"';
    for (char c : item) {
      if (c == '"' || c == '\\') literal += '\\';
      literal += c;
    }
    literal += '"';
  }
  literal += '}';
  return own(kTextArrayOid, std::move(literal), 0);
}

bool Rows::shaped(std::initializer_list<Oid> types) const {
  if (pq().PQnfields(result_) != static_cast<int>(types.size())) return false;
  int column = 0;
  for (Oid type : types) {
    if (pq().PQftype(result_, column) != type || pq().PQfformat(result_, column) != 1) return false;
    int size = type == kInt8Oid || type == kFloat8Oid ? 8
               : type == kInt4Oid                     ? 4
               : type == kBoolOid                     ? 1
                                                      : -1;
    // Types of variable length have size -1 and skip this check.
    if (size > 0) {
      for (int row = 0; row < count(); ++row) {
        if (!isNull(row, column) && pq().PQgetlength(result_, row, column) != size) return false;
      }
    }
    ++column;
  }
  return true;
}

namespace {
// The explicit length keeps the final NUL, which a plain C string conversion would drop.
constexpr std::string_view kCopySignature("PGCOPY\n\xff\r\n\0", 11);
}  // namespace

CopyOutReader::Step CopyOutReader::read(std::string_view message,
                                        std::span<std::optional<std::string_view>> fields) {
  if (!headerRead_) {
    // The signature, the flags (none of the required ones known here may be
    // set) and the header extension, which is skipped.
    if (message.size() < kCopySignature.size() + 8 ||
        message.substr(0, kCopySignature.size()) != kCopySignature) {
      return Step::malformed;
    }
    const std::uint64_t flags = readUint(message.data() + kCopySignature.size(), 4);
    if ((flags & 0xffff0000u) != 0) return Step::malformed;
    const std::uint64_t extension = readUint(message.data() + kCopySignature.size() + 4, 4);
    const std::size_t start = kCopySignature.size() + 8;
    if (extension > message.size() - start) return Step::malformed;
    message.remove_prefix(start + extension);
    headerRead_ = true;
    if (message.empty()) return Step::nothing;
  }
  if (message.size() < 2) return Step::malformed;
  const std::uint64_t count = readUint(message.data(), 2);
  message.remove_prefix(2);
  if (count == 0xffff) return message.empty() ? Step::trailer : Step::malformed;
  if (count != fields.size()) return Step::malformed;
  for (auto& field : fields) {
    if (message.size() < 4) return Step::malformed;
    const std::uint64_t length = readUint(message.data(), 4);
    message.remove_prefix(4);
    // A length of all ones marks NULL and has no bytes after it; length 0 is an empty value that
    // is present.
    if (length == 0xffffffffu) {
      field.reset();
      continue;
    }
    if (length > message.size()) return Step::malformed;
    field = message.substr(0, length);
    message.remove_prefix(length);
  }
  return message.empty() ? Step::row : Step::malformed;
}

bool CopyRows::next(std::string& out) {
  if (next_ == 0 && !headerSent_) {
    out.append(kCopySignature);
    appendUint(out, 0, 4);  // flags
    appendUint(out, 0, 4);  // header extension
    headerSent_ = true;
  }
  // The size is tested between rows, so a row is never split and a chunk may run past kCopyChunk
  // by part of a row.
  while (next_ < indices_.size() && out.size() < kCopyChunk) {
    // zoneIds_ and sequences_ run parallel to indices_, not to records_: with indices {4, 7}, the
    // second row takes records_[7], zoneIds_[1] and sequences_[1].
    const Record& record = records_[indices_[next_]];
    appendUint(out, 6, 2);
    appendInt8(out, zoneIds_[next_]);
    appendBytes(out, record.recordID.recordName);
    appendInt8(out, sequences_[next_]);
    appendBytes(out, record.recordType);
    if (record.payload) {
      appendBytes(out, *record.payload);
    } else {
      appendUint(out, 0xffffffffu, 4);  // null
    }
    if (record.updatedAt) {
      appendUint(out, 8, 4);
      appendUint(out, doubleBits(*record.updatedAt), 8);
    } else {
      appendUint(out, 0xffffffffu, 4);
    }
    ++next_;
  }
  if (next_ < indices_.size()) return true;
  // The trailer shares the last chunk, so `out` still has data to send when this returns false.
  appendUint(out, 0xffff, 2);  // trailer
  return false;
}

}  // namespace orvane::cloud::postgres
