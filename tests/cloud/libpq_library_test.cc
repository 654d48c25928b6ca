#include "cloud/libpq_library.h"

#include <gtest/gtest.h>

#include <string>

namespace orvane::cloud {
namespace {

TEST(LibPqLibraryTest, LoadsTheSystemLibrary) {
  const auto& loaded = libPq();
  ASSERT_TRUE(loaded.ok()) << loaded.error().text;
  // The table calls into libpq itself: parsing a URI needs no server.
  const LibPq& pq = loaded.value();
  char* error = nullptr;
  PQconninfoOption* options = pq.PQconninfoParse("postgresql://ann@db.example/lib", &error);
  ASSERT_NE(options, nullptr) << error;
  std::string user;
  for (PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
    if (std::string(option->keyword) == "user" && option->val != nullptr) user = option->val;
  }
  pq.PQconninfoFree(options);
  EXPECT_EQ(user, "ann");
}

TEST(LibPqLibraryTest, SaysWhyALibraryCannotServe) {
  const auto missing = loadLibPq("libpq-absent.so.5");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text.rfind("the PostgreSQL client library (libpq-absent.so.5, Debian's "
                                       "package libpq5) cannot be loaded: ",
                                       0),
            0u)
      << missing.error().text;

  // A library that loads but is not libpq.
  const auto other = loadLibPq("libsqlite3.so.0");
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error().text,
            "the PostgreSQL client library (libsqlite3.so.0) lacks the function PQclear; it is "
            "older than this program needs.");

  // Neither touched the library in use.
  ASSERT_TRUE(libPq().ok());
  EXPECT_NE(libPq().value().PQstatus, nullptr);
}

}  // namespace
}  // namespace orvane::cloud
