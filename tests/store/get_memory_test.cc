/*
 * Looks up single memories by id and checks that a locked, missing or malformed one gives the same
 * answer. SetUp() stores one readable record under a lower-case name and one locked record, and
 * the tests then vary the id or the account status.
 */
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "store_fixture.h"

namespace orvane::store {
namespace {

const std::string kNotFound = "That unlocked memory was not found in the synced Orvane library.";

class GetMemoryTest : public StoreTest {
 protected:
  void SetUp() override {
    putRecord(kIdLower, R"({"id":")" + std::string(kIdLower) +
                            R"(","title":"lower","deepLink":"x","isArchived":true})");
    putMemory(R"({"id":")" + std::string(kId1) + R"(","title":"locked","isLocked":true})");
  }
};

TEST_F(GetMemoryTest, FindsByIdInEitherCase) {
  for (const char* id : {kIdLower, kIdUpper}) {
    auto memory = store_.getMemory(id);
    ASSERT_TRUE(memory.ok()) << id << ": " << errorOf(memory);
    EXPECT_EQ(memory->at("title"), "lower");
    EXPECT_FALSE(memory->contains("deepLink"));  // a model view
    EXPECT_EQ(memory->at("isArchived"), true);
  }
}

TEST_F(GetMemoryTest, MalformedIdIsNotFoundWithoutAsking) {
  // With no account, a lookup that reached the database would report iCloud as unavailable.
  // Getting kNotFound and zero calls proves that the id is checked first.
  db_.setAccountStatus(cloud::AccountStatus::noAccount);
  for (std::string id :
       {std::string(" ") + kIdLower, std::string(kIdLower) + " ", "{" + std::string(kIdLower) + "}",
        std::string("aaaaaaaabbbb4ccc8dddeeeeeeeeeeee"), std::string("")}) {
    EXPECT_EQ(errorOf(store_.getMemory(id)), kNotFound) << id;
  }
  EXPECT_EQ(db_.calls().total(), 0);
}

TEST_F(GetMemoryTest, LockedIsReportedExactlyLikeMissing) {
  EXPECT_EQ(errorOf(store_.getMemory(kId1)), kNotFound);
  EXPECT_EQ(errorOf(store_.getMemory(kId2)), kNotFound);
}

TEST_F(GetMemoryTest, UnavailableAccountWithAWellFormedId) {
  db_.setAccountStatus(cloud::AccountStatus::noAccount);
  EXPECT_EQ(errorOf(store_.getMemory(kId2)), StoreError::iCloudUnavailable().message());
}

TEST_F(GetMemoryTest, NonStringIdNeverMatches) {
  // The record name fits the id asked for, but the payload's own id must be a matching string as
  // well.
  putRecord(kId3, R"({"id":3})");
  EXPECT_EQ(errorOf(store_.getMemory(kId3)), kNotFound);
}

}  // namespace
}  // namespace orvane::store
