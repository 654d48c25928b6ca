// Fuzz target: tool arguments through validation and the dispatcher. The
// input is parsed as one JSON document; an object is used as the "arguments"
// of create_memory, update_memory (once for each kind of memory: open,
// locked, and the id the input names itself) and search_memories, and its
// string members go through checkNoteText and selectChanges directly.
//
// Checks, whatever the input:
//   - every reply is one complete JSON-RPC reply and shows no secret;
//   - a locked memory and the hidden values never change;
//   - an accepted update stores exactly the selected values and keeps every
//     other value; a refused one changes nothing;
//   - an accepted note has a trimmed, non-empty title and text within their
//     limits, and its category follows the category rules.
#include <algorithm>
#include <boost/json/parse.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "cloud/library_zone.h"
#include "cloud/memory_record_database.h"
#include "common/json_parse.h"
#include "common/json_read.h"
#include "common/json_writer.h"
#include "common/text.h"
#include "common/text_locale.h"
#include "fuzz/fuzz_library.h"
#include "server/tool_dispatcher.h"
#include "store/cloudkit_memory_store.h"
#include "store/memory_update.h"
#include "store/new_note.h"

namespace {

using orvane::fuzz::require;
constexpr double kNow = 790000000.0;

// Calls `name` and appends the reply line to `output`.
boost::json::object callTool(orvane::server::ToolDispatcher& tools, std::string_view name,
                             const boost::json::object& arguments, std::string& output) {
  boost::json::object params{{"name", name}, {"arguments", arguments}};
  boost::json::object reply = tools.callTool(7, params);
  auto line = orvane::json::write(reply, orvane::json::Style::wire);
  require(line.ok(), "a reply cannot be written");
  orvane::fuzz::checkReplyLine(line.value());
  output += line.value();
  output += '\n';
  return reply;
}

// The tool result text and whether it is an error.
std::pair<std::string, bool> toolOutcome(const boost::json::object& reply) {
  const auto& result = reply.at("result").as_object();
  return {std::string(result.at("content").as_array()[0].as_object().at("text").as_string()),
          result.at("isError").as_bool()};
}

std::string storedPayload(orvane::cloud::MemoryRecordDatabase& db, const char* id) {
  auto record = db.storedRecord({id, orvane::cloud::libraryZoneID()});
  require(record && record->payload, "a seeded memory is gone");
  return *record->payload;
}

void checkUpdate(orvane::cloud::MemoryRecordDatabase& db, orvane::server::ToolDispatcher& tools,
                 const boost::json::object& arguments, const char* id, std::string& output) {
  boost::json::object call = arguments;
  call["memory_id"] = id;
  std::string before = storedPayload(db, id);
  auto reply = callTool(tools, "update_memory", call, output);
  auto [text, isError] = toolOutcome(reply);
  std::string after = storedPayload(db, id);
  auto selection = orvane::store::selectChanges(call);
  bool valid = selection.ok();
  if (!valid) {
    require(isError && text == selection.error().message(),
            "an invalid update was not refused with its validation message");
  }
  if (isError) {
    require(before == after, "a refused update changed the memory");
    return;
  }
  require(valid, "an update the validation refuses was carried out");
  auto oldDocument = orvane::json::parseDocument(before);
  auto nowDocument = orvane::json::parseDocument(after);
  require(oldDocument && oldDocument->is_object() && nowDocument && nowDocument->is_object(),
          "a memory's payload does not parse");
  const auto& old = oldDocument->get_object();
  const auto& now = nowDocument->get_object();
  for (const auto& member : now) {
    if (member.key() == "updatedAt") continue;
    const auto* given = call.if_contains(member.key());
    bool selected =
        given != nullptr && std::find(orvane::store::supportedUpdateFields.begin(),
                                      orvane::store::supportedUpdateFields.end(),
                                      member.key()) != orvane::store::supportedUpdateFields.end();
    if (selected) {
      require(orvane::fuzz::sameJson(member.value(), *given),
              "an update stored another value than the one given");
    } else {
      const auto* previous = old.if_contains(member.key());
      require(previous != nullptr && orvane::fuzz::sameJson(*previous, member.value()),
              "an update changed a value it was not asked to change");
    }
  }
}

void checkCreate(orvane::server::ToolDispatcher& tools, const boost::json::object& arguments,
                 std::string& output) {
  auto reply = callTool(tools, "create_memory", arguments, output);
  auto [text, isError] = toolOutcome(reply);
  if (isError) return;
  auto title = orvane::json::textMember(arguments, "title");
  auto body = orvane::json::textMember(arguments, "text");
  require(title && body, "a note was created without title or text");
  auto note = boost::json::parse(text).as_object();
  std::string_view storedTitle = note.at("title").as_string();
  std::string_view storedText = note.at("noteText").as_string();
  std::string_view storedCategory = note.at("category").as_string();
  require(storedTitle == orvane::text::trim(*title), "the title was not stored trimmed");
  require(storedText == orvane::text::trim(*body), "the text was not stored trimmed");
  require(note.at("summary").as_string() == storedText, "summary and noteText differ");
  require(!storedTitle.empty() && !storedText.empty(), "an empty title or text was stored");
  require(orvane::text::graphemeCount(storedTitle) <= orvane::store::kMaxTitleCharacters &&
              orvane::text::graphemeCount(storedText) <= orvane::store::kMaxTextCharacters,
          "an over-long title or text was stored");
  require(!storedCategory.empty() &&
              orvane::text::graphemeCount(storedCategory) <= orvane::store::kMaxCategoryCharacters,
          "the stored category breaks the category rules");
  require(note.at("isLocked") == false, "a new note is locked");
  auto category = orvane::json::textMember(arguments, "category").value_or("Other");
  std::string_view trimmed = orvane::text::trim(category);
  if (trimmed.empty()) {
    require(storedCategory == "Other", "a blank category was not stored as Other");
  } else {
    require(trimmed.starts_with(storedCategory),
            "the stored category is not a prefix of the given one");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvane;
  auto document = json::parseDocument(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!document || !document->is_object()) return 0;
  const boost::json::object& arguments = document->get_object();

  // Validation on its own, with every string member as title and text.
  (void)store::selectChanges(arguments);
  for (const auto& member : arguments) {
    if (auto text = json::readText(member.value())) {
      auto checked = store::checkNoteText(*text, *text);
      if (checked.ok()) {
        const store::NoteText& note = checked.value();
        require(!note.title.empty() && note.title == text::trim(note.title),
                "checkNoteText accepted an untrimmed or empty title");
      }
      (void)store::noteCategory(*text);
    }
  }

  cloud::MemoryRecordDatabase db;
  fuzz::seedLibrary(db);
  store::CloudKitMemoryStore store(db, text::TextLocale::root(), [] { return kNow; });
  server::ToolDispatcher tools([&]() -> store::CloudKitMemoryStore& { return store; });

  std::string output;
  checkCreate(tools, arguments, output);
  checkUpdate(db, tools, arguments, fuzz::kOpenId, output);
  checkUpdate(db, tools, arguments, fuzz::kLockedId, output);
  checkUpdate(db, tools, arguments, fuzz::kLockedOneId, output);
  if (json::textMember(arguments, "memory_id")) {
    callTool(tools, "update_memory", arguments, output);
    callTool(tools, "get_memory", arguments, output);
  }
  callTool(tools, "search_memories", arguments, output);
  fuzz::checkNoSecrets(output, db);
  fuzz::checkSecretsUnchanged(db);
  return 0;
}
