/*
 * Builds the JSON that tells a client which tools exist and what arguments they take. Small
 * helpers make the repeated schema pieces, buildCatalogue() puts them together, and
 * toolCatalogue() keeps the one finished array. The schemas only describe: the tool dispatcher
 * reads and checks the arguments by itself, so names, limits and defaults have to be changed in
 * both places.
 */
#include "server/tool_catalogue.h"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <utility>

namespace orvane::server {
namespace {

using boost::json::array;
using boost::json::object;

// Without a description the member is left out altogether, not written as null.
object stringProperty(const char* description = nullptr) {
  object property{{"type", "string"}};
  if (description != nullptr) property.emplace("description", description);
  return property;
}

// The "required" member appears only when some property is required, so the two listing tools,
// called with {}, get an empty "properties" and no "required". Additional properties are declared
// as not allowed in every schema.
object inputSchema(object properties, array required = {}) {
  object schema{{"type", "object"}, {"properties", std::move(properties)}};
  if (!required.empty()) schema.emplace("required", std::move(required));
  schema.emplace("additionalProperties", false);
  return schema;
}

// Used for the writing tools, which differ only in title and idempotence: creating the same note
// twice is marked as not idempotent, while repeating the same update is.
object annotations(const char* title, bool idempotent) {
  return {{"title", title},
          {"readOnlyHint", false},
          {"destructiveHint", false},
          {"idempotentHint", idempotent},
          {"openWorldHint", false}};
}

// The order of the emplace_back calls is the order clients see in "tools/list".
array buildCatalogue() {
  constexpr char kMemoryIdDescription[] = "The UUID of the memory.";
  array tools;

  // The limit's range of 1 to 100 and its default of 20 repeat the dispatcher's kMinLimit,
  // kMaxLimit and kDefaultLimit. The schema requires "query", yet the dispatcher takes a missing
  // one as empty.
  tools.emplace_back(object{
      {"name", kSearchMemories},
      {"description",
       "Search the user's unlocked Orvane memories by words in their title, notes, saved text, "
       "tags, category, or source. Returns a small set of matching memories."},
      {"inputSchema",
       inputSchema(
           {{"query", stringProperty("Words or phrase to search for. An empty query returns "
                                     "recent memories.")},
            {"category", stringProperty("Optional category name to filter by.")},
            {"limit", object{{"type", "integer"},
                             {"minimum", 1},
                             {"maximum", 100},
                             {"description", "Maximum results; defaults to 20."}}}},
           {"query"})}});

  tools.emplace_back(object{
      {"name", kGetMemory},
      {"description",
       "Read one unlocked Orvane memory by its ID. Use search_memories first to find an ID."},
      {"inputSchema",
       inputSchema({{"memory_id", stringProperty(kMemoryIdDescription)}}, {"memory_id"})}});

  // The default category named here is the "Other" that the dispatcher fills in.
  tools.emplace_back(object{
      {"name", kCreateMemory},
      {"description",
       "Create a written note in Orvane. Use only when the user asks to save information. This "
       "does not create images or attachments."},
      {"annotations", annotations("Create memory", false)},
      {"inputSchema",
       inputSchema(
           {{"title", object{{"type", "string"},
                             {"minLength", 1},
                             {"description", "Short title for the new note."}}},
            {"text", object{{"type", "string"},
                            {"minLength", 1},
                            {"description", "Text to save in the note."}}},
            {"category", stringProperty("Optional existing or new category; defaults to Other.")}},
           {"title", "text"})}});

  // Only the ID is required, so a client can send just the fields it wants changed. These property
  // names reach the store as they are, since the dispatcher passes on the whole arguments object.
  tools.emplace_back(object{
      {"name", kUpdateMemory},
      {"description",
       "Edit selected safe fields on one unlocked Orvane memory. Only change fields the user "
       "explicitly asked to change. Deletion and media changes are not supported."},
      {"annotations", annotations("Update memory", true)},
      {"inputSchema",
       inputSchema({{"memory_id", stringProperty(kMemoryIdDescription)},
                    {"title", stringProperty()},
                    {"summary", stringProperty()},
                    {"noteText", stringProperty()},
                    {"category", stringProperty()},
                    {"tags", object{{"type", "array"}, {"items", object{{"type", "string"}}}}},
                    {"isFavorite", object{{"type", "boolean"}}},
                    {"isArchived", object{{"type", "boolean"}}}},
                   {"memory_id"})}});

  tools.emplace_back(object{{"name", kListCategories},
                            {"description", "List the user's Orvane categories."},
                            {"inputSchema", inputSchema({})}});

  tools.emplace_back(object{{"name", kListLists},
                            {"description", "List the user's Orvane lists and their IDs."},
                            {"inputSchema", inputSchema({})}});
  return tools;
}

}  // namespace

// The reference stays valid until the program's static objects are destroyed; a caller that puts
// the array into a reply copies it.
const boost::json::array& toolCatalogue() {
  // A function-local static: built once, thread-safe by the language.
  static const array catalogue = buildCatalogue();
  return catalogue;
}

}  // namespace orvane::server
