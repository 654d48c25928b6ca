// orvane-search-cost: what each search costs the store, counted rather than
// timed: the pages it read, whether it had to search again decoding every
// payload, and how many payloads it decoded.
//
//   orvane-search-cost LIBRARY [--limit N] QUERY...
//
// LIBRARY is a library file or a PostgreSQL URI, as ORVANE_LIBRARY takes
// it. Runs searchMemories(QUERY, no category, N) (N defaults to 20) once for
// each QUERY on the store the server would use, under the locale of the
// environment, and prints one JSON object a line:
//   {"query": ..., "results": ..., "page_reads": ..., "decode_fallbacks": ...,
//    "payloads_decoded": ...}
// Exits non-zero, with the error on standard error, when a search fails.
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/library_database.h"
#include "common/json_writer.h"
#include "common/text_locale.h"
#include "store/cloudkit_memory_store.h"

int main(int argc, char** argv) {
  using namespace orvane;
  std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.empty()) {
    std::cerr << "usage: orvane-search-cost LIBRARY [--limit N] QUERY...\n";
    return 2;
  }
  std::int64_t limit = 20;
  std::vector<std::string> queries;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--limit" && i + 1 < args.size()) {
      limit = std::strtoll(std::string(args[++i]).c_str(), nullptr, 10);
    } else {
      queries.emplace_back(args[i]);
    }
  }

  auto database = cloud::openLibraryDatabase(std::string(args[0]));
  const text::TextLocale locale = text::TextLocale::fromEnvironment();
  store::CloudKitMemoryStore store(*database, locale);
  for (const std::string& query : queries) {
    auto results = store.searchMemories(query, std::nullopt, limit);
    if (!results.ok()) {
      std::cerr << "orvane-search-cost: " << store::errorText(results.error()) << "\n";
      return 1;
    }
    const store::SearchStats& stats = store.lastSearchStatsForTesting();
    boost::json::object line{{"query", query},
                             {"results", results->size()},
                             {"page_reads", stats.pageReads},
                             {"decode_fallbacks", stats.decodeFallbacks},
                             {"payloads_decoded", stats.payloadsDecoded}};
    std::cout << json::write(line, json::Style::wire).value() << "\n";
  }
  return 0;
}
