#include "cloud/postgres_binary.h"

#include <cstring>

namespace orvane::cloud::postgres {

void appendUint(std::string& out, std::uint64_t value, int bytes) {
  for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8) {
    out += static_cast<char>((value >> shift) & 0xff);
  }
}

std::uint64_t readUint(const char* bytes, int count) {
  std::uint64_t value = 0;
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
    if (size > 0) {
      for (int row = 0; row < count(); ++row) {
        if (!isNull(row, column) && pq().PQgetlength(result_, row, column) != size) return false;
      }
    }
    ++column;
  }
  return true;
}

bool CopyRows::next(std::string& out) {
  if (next_ == 0 && !headerSent_) {
    out.append("PGCOPY\n\xff\r\n\0", 11);
    appendUint(out, 0, 4);  // flags
    appendUint(out, 0, 4);  // header extension
    headerSent_ = true;
  }
  while (next_ < indices_.size() && out.size() < kCopyChunk) {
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
  appendUint(out, 0xffff, 2);  // trailer
  return false;
}

}  // namespace orvane::cloud::postgres
