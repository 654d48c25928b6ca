// Reading the library setting: the parts messages name, and the refusal of
// a setting that no one would mean, which never repeats the setting.
#include "cloud/postgres_connection_setting.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "cloud/libpq_library.h"

namespace orvane::cloud::postgres {
namespace {

TEST(PostgresConnectionSettingTest, ReadsThePartsMessagesName) {
  ASSERT_TRUE(libPq().ok()) << libPq().error().text;
  struct Case {
    const char* setting;
    const char* host;
    const char* port;
    const char* database;
    const char* user;
    std::optional<std::string> connectTimeout;
  } cases[] = {
      {"postgresql://ann:pw@db.example:5433/lib", "db.example", "5433", "lib", "ann", {}},
      {"postgres://ann@db.example/lib?connect_timeout=7", "db.example", "", "lib", "ann", "7"},
      {"postgresql://ann:Zx9%2Fpa%40ss@db.example/lib", "db.example", "", "lib", "ann", {}},
      {"host=db1,db2 port=5432,5433 dbname=lib user=ann", "db1,db2", "5432,5433", "lib", "ann", {}},
      {"host=/var/run/postgresql dbname='my lib' password='Zx9 pass'",
       "/var/run/postgresql",
       "",
       "my lib",
       "",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    ConnectionSetting read = readConnectionSetting(c.setting);
    ASSERT_FALSE(read.refusal) << read.refusal->description;
    EXPECT_EQ(read.host, c.host);
    EXPECT_EQ(read.port, c.port);
    EXPECT_EQ(read.database, c.database);
    EXPECT_EQ(read.user, c.user);
    EXPECT_EQ(read.connectTimeout, c.connectTimeout);
  }
}

TEST(PostgresConnectionSettingTest, SchemeInAnyLetterCaseReadsAsLibpqReadsLowerCase) {
  ASSERT_TRUE(libPq().ok()) << libPq().error().text;
  struct Case {
    const char* setting;
    const char* libpqForm;
  } cases[] = {
      {"POSTGRESQL://ann@DB.example/Lib", "postgresql://ann@DB.example/Lib"},
      {"Postgres://ann@db.example/lib", "postgres://ann@db.example/lib"},
      {"postgresql://ann@db.example/lib", "postgresql://ann@db.example/lib"},
      {"host=DB dbname=Lib", "host=DB dbname=Lib"},
      {"/home/ann/Library.sqlite3", "/home/ann/Library.sqlite3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    EXPECT_EQ(inLibpqForm(c.setting), c.libpqForm);
  }
  ConnectionSetting read = readConnectionSetting(inLibpqForm("POSTGRES://ann@db.example:5433/lib"));
  ASSERT_FALSE(read.refusal) << read.refusal->description;
  EXPECT_EQ(read.host, "db.example");
  EXPECT_EQ(read.port, "5433");
}

TEST(PostgresConnectionSettingTest, RefusesWhatNoOneMeansWithoutRepeatingIt) {
  ASSERT_TRUE(libPq().ok()) << libPq().error().text;
  // Each holds the password "Zx9pass" (or a part of it) where a delimiter
  // broke it up, or where libpq cannot read it.
  struct Case {
    const char* setting;
    const char* why;
  } cases[] = {
      {"postgresql://ann:Zx9/pass@db.example/lib", "a port is not a number"},
      {"postgresql://ann:Zx9@pass@db.example/lib", "a host name holds an \"@\""},
      {"postgresql://db.example/lib@Zx9pass", "an \"@\" follows the \"/\""},
      {"postgresql://db.example/lib?Zx9pass=1", "names a connection option that libpq does not"},
      {"host=db port=Zx9pass dbname=lib", "a port is not a number"},
      {"host=db password='Zx9pass", "libpq cannot read it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    ConnectionSetting read = readConnectionSetting(c.setting);
    ASSERT_TRUE(read.refusal);
    EXPECT_EQ(read.refusal->code, ErrorCode::badContainer);
    EXPECT_NE(read.refusal->description.find(c.why), std::string::npos)
        << read.refusal->description;
    EXPECT_EQ(read.refusal->description.find("Zx9"), std::string::npos);
    EXPECT_EQ(read.refusal->description.find("pass@"), std::string::npos);
    EXPECT_TRUE(read.host.empty() && read.port.empty() && read.database.empty() &&
                read.user.empty());
  }
}

}  // namespace
}  // namespace orvane::cloud::postgres
