// The fixed description of the six tools the server offers.
#ifndef ORVANE_SERVER_TOOL_CATALOGUE_H_
#define ORVANE_SERVER_TOOL_CATALOGUE_H_

#include <boost/json/array.hpp>

namespace orvane::server {

// The tool names, in catalogue order.
inline constexpr char kSearchMemories[] = "search_memories";
inline constexpr char kGetMemory[] = "get_memory";
inline constexpr char kCreateMemory[] = "create_memory";
inline constexpr char kUpdateMemory[] = "update_memory";
inline constexpr char kListCategories[] = "list_categories";
inline constexpr char kListLists[] = "list_lists";

// The array of six tool descriptions (name, description, inputSchema and, for
// the two writing tools, annotations) returned by "tools/list". Built on the
// first call, then the same value every time. Never fails.
const boost::json::array& toolCatalogue();

}  // namespace orvane::server

#endif  // ORVANE_SERVER_TOOL_CATALOGUE_H_
