/*
 * Loads the parsing cases out of a JavaScript data file and hands out those a prefix selects. The
 * first call parses the file into a function-local static, and later calls copy their selection
 * from it. A failed load is kept in the same way, so installing the package helps only a new
 * process. Every failure gives one message that names the path and the command to run.
 */
#include "tests/support/json_test_suite.h"

#include <algorithm>
#include <boost/json/parse.hpp>
#include <fstream>
#include <iterator>

namespace orvane::testing {
namespace {

// The data file is an ES module: "export default" and a JSON array of
// {"name", "input"} objects.
Result<std::vector<JsonTestCase>, std::string> load() {
  const std::string missing = std::string("The JSON test suite is missing or unreadable at ") +
                              jsonTestSuitePath() + ": run 'npm ci' in tests/e2e/mcp_sdk first.";
  std::ifstream in(jsonTestSuitePath(), std::ios::binary);
  if (!in) return fail(missing);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  constexpr std::string_view kExport = "export default";
  const std::size_t start = text.find(kExport);
  if (start == std::string::npos) return fail(missing);
  boost::system::error_code ec;
  // After the marker there may be nothing but the array and white space: parse() reports an error
  // for trailing text, such as a semicolon.
  boost::json::value cases =
      boost::json::parse(std::string_view(text).substr(start + kExport.size()), ec);
  if (ec || !cases.is_array()) return fail(missing);
  std::vector<JsonTestCase> all;
  for (const auto& entry : cases.get_array()) {
    const auto* object = entry.if_object();
    const auto* name = object ? object->if_contains("name") : nullptr;
    const auto* input = object ? object->if_contains("input") : nullptr;
    // One malformed entry fails the whole load, so no case can drop out unnoticed.
    if (!name || !input || !name->is_string() || !input->is_string()) return fail(missing);
    all.push_back({std::string(name->get_string()), std::string(input->get_string())});
  }
  // Fewer cases than the suite has means a different package.
  if (all.size() < 300) return fail(missing);
  std::sort(all.begin(), all.end(),
            [](const JsonTestCase& a, const JsonTestCase& b) { return a.name < b.name; });
  return all;
}

}  // namespace

const char* jsonTestSuitePath() { return ORVANE_JSON_TEST_SUITE; }

Result<std::vector<JsonTestCase>, std::string> jsonTestSuite(std::string_view prefix) {
  static const Result<std::vector<JsonTestCase>, std::string> all = load();
  if (!all.ok()) return fail(all.error());
  std::vector<JsonTestCase> selected;
  for (const auto& c : all.value()) {
    // A prefix that matches no name gives an empty list, not an error.
    if (c.name.starts_with(prefix)) selected.push_back(c);
  }
  return selected;
}

}  // namespace orvane::testing
