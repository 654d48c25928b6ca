#include "server/access_keys.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <set>
#include <sstream>

#include "tests/support/temp_folder.h"

namespace orvane::server {
namespace {

std::string contents(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(AccessKeysTest, KeysPathFollowsXdgRules) {
  struct Case {
    std::optional<std::string_view> xdg, home;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"/cfg", "/home/a", "/cfg/orvane/keys"},
      {"relative", "/home/a", "/home/a/.config/orvane/keys"},
      {std::nullopt, "/home/a", "/home/a/.config/orvane/keys"},
      {std::nullopt, "home", std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    auto path = keysPath(c.xdg, c.home);
    ASSERT_EQ(path.ok(), c.expected.has_value()) << c.home.value_or("-");
    if (c.expected) {
      EXPECT_EQ(path.value(), *c.expected);
    }
  }
}

TEST(AccessKeysTest, KeyNames) {
  const std::string longest(64, 'n');
  for (std::string_view name :
       {std::string_view("laptop"), std::string_view("a"), std::string_view("Phone-2"),
        std::string_view("x.y_z"), std::string_view(longest)}) {
    EXPECT_TRUE(isValidKeyName(name)) << name;
  }
  const std::string tooLong(65, 'n');
  for (std::string_view name :
       {std::string_view(""), std::string_view("has space"), std::string_view("tab\t"),
        std::string_view("new\nline"), std::string_view("a/b"), std::string_view("ü"),
        std::string_view(tooLong)}) {
    EXPECT_FALSE(isValidKeyName(name)) << name;
  }
}

TEST(AccessKeysTest, AddListRemoveKeepOnlyDigests) {
  testing::TempFolder folder;
  const std::string path = folder.file("conf/orvane/keys").string();

  auto laptop = addKey(path, "laptop");
  ASSERT_TRUE(laptop.ok()) << laptop.error();
  auto phone = addKey(path, "phone");
  ASSERT_TRUE(phone.ok()) << phone.error();
  // 256 random bits, in hexadecimal after the prefix; never the same twice.
  EXPECT_EQ(laptop->size(), 4 + 64);
  EXPECT_TRUE(laptop->starts_with("ovk_"));
  EXPECT_NE(laptop.value(), phone.value());

  struct stat status;
  ASSERT_EQ(::stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600);
  ASSERT_EQ(::stat(folder.file("conf/orvane").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700);
  const std::string text = contents(path);
  EXPECT_EQ(text.find(laptop.value()), std::string::npos) << "the key itself is stored";
  EXPECT_EQ(text.find(laptop->substr(4)), std::string::npos);

  auto keys = readKeys(path, false);
  ASSERT_TRUE(keys.ok()) << keys.error();
  ASSERT_EQ(keys->size(), 2U);
  EXPECT_EQ(keys->at(0).name, "laptop");
  EXPECT_EQ(keys->at(1).name, "phone");
  EXPECT_EQ(matchKey(keys.value(), laptop.value()), "laptop");
  EXPECT_EQ(matchKey(keys.value(), phone.value()), "phone");

  // A taken name, an invalid one: refused, and the file stays as it was.
  EXPECT_FALSE(addKey(path, "laptop").ok());
  EXPECT_FALSE(addKey(path, "bad name").ok());
  EXPECT_EQ(contents(path), text);

  ASSERT_TRUE(removeKey(path, "laptop").ok());
  EXPECT_FALSE(removeKey(path, "laptop").ok());
  keys = readKeys(path, false);
  ASSERT_TRUE(keys.ok());
  EXPECT_EQ(matchKey(keys.value(), laptop.value()), std::nullopt);
  EXPECT_EQ(matchKey(keys.value(), phone.value()), "phone");
}

TEST(AccessKeysTest, MatchesOnlyTheWholeKey) {
  testing::TempFolder folder;
  const std::string path = folder.file("keys").string();
  auto key = addKey(path, "one");
  ASSERT_TRUE(key.ok());
  auto keys = readKeys(path, false).value();
  const std::string& k = key.value();
  for (std::string wrong : {std::string(), k.substr(0, k.size() - 1), k + "0", k.substr(4),
                            "OVK_" + k.substr(4), std::string("ovk_") + std::string(64, '0')}) {
    EXPECT_EQ(matchKey(keys, wrong), std::nullopt) << wrong;
  }
}

TEST(AccessKeysTest, RefusesFilesOthersMayReadOrChange) {
  testing::TempFolder folder;
  const std::string path = folder.file("keys").string();
  ASSERT_TRUE(addKey(path, "one").ok());
  struct Case {
    mode_t mode;
    bool accepted;
  };
  for (Case c : {Case{0600, true}, Case{0400, true}, Case{0640, false}, Case{0604, false},
                 Case{0620, false}, Case{0602, false}, Case{0644, false}, Case{0610, false}}) {
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    auto keys = readKeys(path, false);
    EXPECT_EQ(keys.ok(), c.accepted) << std::oct << c.mode;
    if (!c.accepted) {
      EXPECT_NE(keys.error().find("chmod 600"), std::string::npos) << keys.error();
      // Nor may a key be added to such a file.
      EXPECT_FALSE(addKey(path, "two").ok());
    }
  }
}

TEST(AccessKeysTest, MissingAndDamagedFiles) {
  testing::TempFolder folder;
  const std::string path = folder.file("keys").string();
  EXPECT_FALSE(readKeys(path, false).ok());
  auto empty = readKeys(path, true);
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());

  const std::string digest = "sha256:" + std::string(64, 'a');
  struct Case {
    std::string text;
    std::size_t keys;  // SIZE_MAX: refused
  };
  const Case cases[] = {
      {"# comment\n\nname\t" + digest + "\t2026-01-01T00:00:00Z\n", 1},
      {"name\t" + digest + "\t2026-01-01T00:00:00Z", 1},
      {"name " + digest + " 2026-01-01T00:00:00Z\n", SIZE_MAX},
      {"name\tsha1:" + std::string(64, 'a') + "\tT\n", SIZE_MAX},
      {"name\tsha256:" + std::string(63, 'a') + "\tT\n", SIZE_MAX},
      {"name\tsha256:" + std::string(64, 'A') + "\tT\n", SIZE_MAX},
      {"bad name\t" + digest + "\tT\n", SIZE_MAX},
  };
  for (const Case& c : cases) {
    {
      std::ofstream out(path, std::ios::trunc);
      out << c.text;
    }
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    auto keys = readKeys(path, false);
    if (c.keys == SIZE_MAX) {
      ASSERT_FALSE(keys.ok()) << c.text;
      EXPECT_NE(keys.error().find("line"), std::string::npos) << keys.error();
    } else {
      ASSERT_TRUE(keys.ok()) << c.text << keys.error();
      EXPECT_EQ(keys->size(), c.keys);
    }
  }
}

TEST(AccessKeysTest, DigestIsSha256) {
  // The SHA-256 test vector of "abc" (FIPS 180-2).
  const KeyDigest digest = keyDigest("abc");
  const unsigned char expected[] = {0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea};
  EXPECT_TRUE(std::equal(std::begin(expected), std::end(expected), digest.begin()));
}

}  // namespace
}  // namespace orvane::server
