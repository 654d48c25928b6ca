#include "common/text_locale.h"

#include <cstdlib>
#include <initializer_list>

namespace orvane::text {
namespace {

// The value of the first variable in `names` that is set and not empty, as
// the C library resolves a locale category; empty when none is.
std::string firstSetVariable(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return {};
}

}  // namespace

std::string icuLocaleFromPosix(const std::string& posixName) {
  std::string name = posixName.substr(0, posixName.find_first_of(".@"));
  if (name == "C" || name == "POSIX") return {};
  return name;
}

bool TextLocale::turkicCasing() const {
  const std::string language = casing.substr(0, casing.find_first_of("_-"));
  if (language.size() != 2) return false;
  const char a = static_cast<char>(language[0] | 0x20);
  const char b = static_cast<char>(language[1] | 0x20);
  return (a == 't' && b == 'r') || (a == 'a' && b == 'z');
}

TextLocale TextLocale::fromEnvironment() {
  TextLocale locale;
  locale.casing = icuLocaleFromPosix(firstSetVariable({"LC_ALL", "LC_CTYPE", "LANG"}));
  locale.collation = icuLocaleFromPosix(firstSetVariable({"LC_ALL", "LC_COLLATE", "LANG"}));
  return locale;
}

TextLocale TextLocale::fromPosixName(const std::string& name) {
  const std::string icu = icuLocaleFromPosix(name);
  return TextLocale{icu, icu};
}

}  // namespace orvane::text
