/*
 * Feeds raw JSON payloads to the store under chosen record names and compares what
 * listCategories() and listLists() make of them. The two helpers unwrap a result into plain values
 * and count an error as a test failure, so an expected empty answer cannot be a hidden error. The
 * error test therefore calls the store directly.
 */
#include "store/categories_and_lists.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "store_fixture.h"

namespace orvane::store {
namespace {

class ListingTest : public StoreTest {
 protected:
  std::vector<std::string> categories() {
    auto names = store_.listCategories();
    EXPECT_TRUE(names.ok()) << errorOf(names);
    return names.ok() ? names.value() : std::vector<std::string>{};
  }
  boost::json::array lists() {
    auto lists = store_.listLists();
    EXPECT_TRUE(lists.ok()) << errorOf(lists);
    return lists.ok() ? lists.value() : boost::json::array{};
  }
};

TEST_F(ListingTest, CategoriesSortCaseInsensitivelyAndStably) {
  // Blank and repeated names are kept. "Alpha" and "alpha" compare equal, so they stay in their
  // stored order.
  putRecord("categories", R"({"categories":["beta","Alpha","alpha"," x","","beta"]})");
  EXPECT_EQ(categories(), (std::vector<std::string>{"", " x", "Alpha", "alpha", "beta", "beta"}));
}

TEST_F(ListingTest, MalformedOrMissingCategoriesAreEmpty) {
  EXPECT_TRUE(categories().empty());  // no zone
  putMemory(R"({"id":")" + std::string(kId1) + R"(","category":"Used"})");
  EXPECT_TRUE(categories().empty());  // no categories record
  for (const char* payload : {R"({"categories":["a",1]})", R"({"categories":"a"})", "{}", "[]",
                              "not json", R"({"categories":null})"}) {
    putRecord("categories", payload);
    EXPECT_TRUE(categories().empty()) << payload;
  }
  // Record names are matched by exact case: the valid payload under "Categories" is not read.
  putRecord("Categories", R"({"categories":["a"]})");
  EXPECT_TRUE(categories().empty());
}

TEST_F(ListingTest, ListsSortByNameWithDigitsAsCharacters) {
  // Names compare character by character, so "List 10" precedes "List 9" because 1 sorts before 9.
  // A missing or non-string name, a "List-" prefix or a broken payload leaves the record out.
  putRecord("list-1", R"({"id":"1","name":"List 9","extra":true})");
  putRecord("list-2", R"({"id":"2","name":"List 10"})");
  putRecord("list-3", R"({"id":"3","name":"groceries"})");
  putRecord("list-4", R"({"id":"4","name":"Groceries"})");
  putRecord("list-5", R"({"id":"5"})");
  putRecord("list-6", R"({"id":"6","name":6})");
  putRecord("List-work", R"({"id":"7","name":"Work"})");
  putRecord("list-8", "oops");
  putRecord("list-x", R"({"id":"not-a-uuid","name":"Any id"})");
  EXPECT_EQ(lists(), boost::json::parse(R"([{"id":"not-a-uuid","name":"Any id"},
                                            {"id":"3","name":"groceries"},
                                            {"id":"4","name":"Groceries"},
                                            {"id":"2","name":"List 10"},
                                            {"id":"1","name":"List 9"}])"));
}

TEST_F(ListingTest, FetchErrorsPassThrough) {
  db_.setAccountStatus(cloud::AccountStatus::noAccount);
  EXPECT_EQ(errorOf(store_.listCategories()), StoreError::iCloudUnavailable().message());
  EXPECT_EQ(errorOf(store_.listLists()), StoreError::iCloudUnavailable().message());
}

}  // namespace
}  // namespace orvane::store
