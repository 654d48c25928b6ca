// The locale that text folding and comparison follow.
#ifndef ORVANE_COMMON_TEXT_LOCALE_H_
#define ORVANE_COMMON_TEXT_LOCALE_H_

#include <string>

namespace orvane::text {

// ICU locale identifiers ("" is ICU's root locale) for the two services that
// depend on the locale: case folding and collation.
struct TextLocale {
  std::string casing;     // from LC_ALL, else LC_CTYPE, else LANG
  std::string collation;  // from LC_ALL, else LC_COLLATE, else LANG

  // True when case folding must use the Turkic rules (language Turkish "tr"
  // or Azeri "az"): I folds to dotless ı, İ to i.
  bool turkicCasing() const;

  // Reads the POSIX locale variables as setlocale(LC_..., "") would: the
  // first of the listed variables that is set and not empty decides. Unset,
  // empty, "C" and "POSIX" mean the root locale; "tr_TR.UTF-8@euro" becomes
  // "tr_TR". Never fails; names ICU does not know fall back to root later,
  // where the services open their data.
  static TextLocale fromEnvironment();
  // Builds the locale from one POSIX locale name for both services.
  static TextLocale fromPosixName(const std::string& name);
  static TextLocale root() { return {}; }
};

// The ICU identifier for a POSIX locale name: the codeset (".UTF-8") and the
// modifier ("@euro") are dropped. "tr_TR.UTF-8@euro" -> "tr_TR";
// "C", "POSIX", "C.UTF-8", "" -> "" (root).
std::string icuLocaleFromPosix(const std::string& posixName);

}  // namespace orvane::text

#endif  // ORVANE_COMMON_TEXT_LOCALE_H_
