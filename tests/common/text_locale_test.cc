/*
 * Checks how locale names in POSIX form become ICU names, and which environment variable decides
 * when several are set. Two tests pass names straight in; the last one sets real variables and
 * reads them through TextLocale::fromEnvironment. The environment belongs to the whole process, so
 * a fixture clears those variables before the test and restores them afterwards.
 */
#include "common/text_locale.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace orvane::text {
namespace {

// The encoding after the dot and the modifier after the at sign are both dropped, so
// "tr_TR.UTF-8@euro" gives "tr_TR". C and POSIX give the empty name, with or without an encoding.
TEST(TextLocaleTest, IcuLocaleFromPosixName) {
  const struct {
    const char* posix;
    const char* icu;
  } cases[] = {
      {"", ""},
      {"C", ""},
      {"POSIX", ""},
      {"C.UTF-8", ""},
      {"en_US.UTF-8", "en_US"},
      {"tr_TR.UTF-8@euro", "tr_TR"},
      {"de_DE@euro", "de_DE"},
      {"fr", "fr"},
      {"sv_SE", "sv_SE"},
  };
  for (const auto& c : cases) EXPECT_EQ(icuLocaleFromPosix(c.posix), c.icu) << c.posix;
}

// The language part decides, compared whole and without regard to case: "TR_tr" counts, while
// "tru" merely begins alike and "fr_TR" has just the region.
TEST(TextLocaleTest, TurkicCasingForTurkishAndAzeriOnly) {
  const struct {
    const char* name;
    bool turkic;
  } cases[] = {
      {"tr_TR.UTF-8", true}, {"tr", true},     {"az_AZ", true}, {"TR_tr", true},   {"", false},
      {"C", false},          {"en_US", false}, {"tru", false},  {"trx_TR", false}, {"fr_TR", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TextLocale::fromPosixName(c.name).turkicCasing(), c.turkic) << c.name;
  }
  EXPECT_FALSE(TextLocale::root().turkicCasing());
}

// Sets the locale variables for one test and puts the old values back.
class LocaleEnvironmentTest : public ::testing::Test {
 protected:
  static constexpr const char* kVariables[] = {"LC_ALL", "LC_CTYPE", "LC_COLLATE", "LANG"};

  void SetUp() override {
    for (const char* name : kVariables) {
      const char* value = std::getenv(name);
      // An unset variable is saved as nullopt, apart from one set to "", so that TearDown can
      // restore either state exactly.
      saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
      unsetenv(name);
    }
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }

  std::map<std::string, std::optional<std::string>> saved_;
};

TEST_F(LocaleEnvironmentTest, ResolvesEachServiceLikeTheCLibrary) {
  const struct {
    const char* name;
    std::map<std::string, std::string> variables;
    const char* casing;
    const char* collation;
  } cases[] = {
      {"nothing set", {}, "", ""},
      {"LANG only", {{"LANG", "de_DE.UTF-8"}}, "de_DE", "de_DE"},
      {"categories over LANG",
       {{"LANG", "en_US.UTF-8"}, {"LC_CTYPE", "tr_TR.UTF-8"}, {"LC_COLLATE", "sv_SE.UTF-8"}},
       "tr_TR",
       "sv_SE"},
      {"LC_ALL over everything",
       {{"LANG", "en_US"}, {"LC_CTYPE", "tr_TR"}, {"LC_COLLATE", "sv_SE"}, {"LC_ALL", "fr_FR"}},
       "fr_FR",
       "fr_FR"},
      {"empty LC_ALL is ignored", {{"LC_ALL", ""}, {"LANG", "fr_FR"}}, "fr_FR", "fr_FR"},
      {"C in LC_ALL decides", {{"LC_ALL", "C"}, {"LANG", "fr_FR"}}, "", ""},
      {"POSIX collation", {{"LC_COLLATE", "POSIX"}, {"LANG", "fr_FR"}}, "fr_FR", ""},
  };
  for (const auto& c : cases) {
    // The case before left its variables set; a leftover LC_ALL would override whatever this case
    // sets.
    for (const char* name : kVariables) unsetenv(name);
    for (const auto& [name, value] : c.variables) setenv(name.c_str(), value.c_str(), 1);
    const TextLocale locale = TextLocale::fromEnvironment();
    EXPECT_EQ(locale.casing, c.casing) << c.name;
    EXPECT_EQ(locale.collation, c.collation) << c.name;
  }
}

}  // namespace
}  // namespace orvane::text
