// Memory ids: UUIDs in canonical text form.
#ifndef ORVANE_COMMON_UUID_H_
#define ORVANE_COMMON_UUID_H_

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace orvane {

class Uuid {
 public:
  // Accepts only the canonical 36-character form (hex digit groups of 8, 4,
  // 4, 4 and 12 joined by hyphens), digits in either letter case. Anything
  // else (blanks, braces, missing hyphens, other lengths) gives nothing.
  static std::optional<Uuid> parse(std::string_view text);
  // A new random (version 4) UUID.
  static Uuid random();

  std::string upperText() const;
  std::string lowerText() const;

  friend bool operator==(const Uuid&, const Uuid&) = default;

 private:
  std::array<unsigned char, 16> bytes_{};
};

}  // namespace orvane

#endif  // ORVANE_COMMON_UUID_H_
