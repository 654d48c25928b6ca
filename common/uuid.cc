#include "common/uuid.h"

#include <uuid/uuid.h>

#include <cstring>

namespace orvane {

std::optional<Uuid> Uuid::parse(std::string_view text) {
  // uuid_parse reads a C string: check the length first so that embedded NUL
  // bytes or trailing text can never slip past it.
  constexpr std::size_t kCanonicalLength = 36;
  if (text.size() != kCanonicalLength) return std::nullopt;
  char buffer[kCanonicalLength + 1];
  std::memcpy(buffer, text.data(), kCanonicalLength);
  buffer[kCanonicalLength] = '\0';
  Uuid uuid;
  if (uuid_parse(buffer, uuid.bytes_.data()) != 0) return std::nullopt;
  return uuid;
}

Uuid Uuid::random() {
  Uuid uuid;
  uuid_generate_random(uuid.bytes_.data());
  return uuid;
}

std::string Uuid::upperText() const {
  char buffer[37];
  uuid_unparse_upper(bytes_.data(), buffer);
  return std::string(buffer, 36);
}

std::string Uuid::lowerText() const {
  char buffer[37];
  uuid_unparse_lower(bytes_.data(), buffer);
  return std::string(buffer, 36);
}

}  // namespace orvane
