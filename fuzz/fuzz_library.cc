/*
 * Seeds a small library with known secret words and aborts the process when replies show them or
 * updates alter what must stay. The one seed table drives both seedLibrary, which has to run
 * first, and checkSecretsUnchanged, which compares the stored records with it afterwards. Output
 * is judged in two ways: checkReplyLine tests the form of a single reply and the memories inside a
 * tool result, while checkNoSecrets searches the results of a whole output for the marker words. A
 * marker found there is accepted only if the database now holds it in the model view of an
 * unlocked memory.
 */
#include "fuzz/fuzz_library.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>

#include "cloud/library_zone.h"
#include "common/json_parse.h"
#include "common/json_read.h"
#include "common/json_writer.h"
#include "common/utf8.h"
#include "store/cloudkit_memory_store.h"
#include "store/memory_record.h"
#include "store/model_view.h"

namespace orvane::fuzz {
namespace {

// The payload texts, exactly as stored. Every word ending in "zq" is secret.
constexpr char kOpenPayload[] = R"({
  "id": "0A0A0A0A-1111-4111-8111-111111111111",
  "title": "Tax return 2024", "summary": "Papers for the accountant",
  "noteText": "Bring the receipts / invoices", "category": "Work",
  "tags": ["tax", "return"], "isLocked": false, "isFavorite": true, "savedAt": 700000000.5,
  "localImagePath": "/var/mobile/hiddenimagezq.png",
  "cardImagePath": "/var/mobile/hiddencardzq.png",
  "originalAudioPath": "/var/mobile/hiddenaudiozq.m4a",
  "focusRectX": "hiddenfocuszq", "focusRectY": 0.25000000000000000001, "focusRectW": 5E-1, "focusRectH": [1, "hiddenrectzq"],
  "sharedImportID": "hiddenshareidzq",
  "importProvenance": {"source": "hiddenprovenancezq", "at": 12345678901234567890123, "n": 1e400},
  "deepLink": "orvane://memory/hiddendeeplinkzq",
  "attachments": [
    {"filename": "scan.pdf", "byteCount": 1234, "localPath": "/tmp/hiddenattachpathzq",
     "thumbnail": {"data": "hiddenthumbzq"}},
    {"uniformTypeIdentifier": "public.jpeg", "secretNote": "hiddenattachnotezq"}
  ],
  "entities": [{"name": "hiddenentityzq", "kind": "person"}]
})";

// Stretches of kOpenPayload that no update may change: the hidden members,
// byte for byte (whitespace and the spelling of numbers included).
constexpr const char* kOpenPayloadKeptBytes[] = {
    R"("localImagePath": "/var/mobile/hiddenimagezq.png",
  "cardImagePath": "/var/mobile/hiddencardzq.png",
  "originalAudioPath": "/var/mobile/hiddenaudiozq.m4a",
  "focusRectX": "hiddenfocuszq", "focusRectY": 0.25000000000000000001, "focusRectW": 5E-1, "focusRectH": [1, "hiddenrectzq"],
  "sharedImportID": "hiddenshareidzq",
  "importProvenance": {"source": "hiddenprovenancezq", "at": 12345678901234567890123, "n": 1e400},
  "deepLink": "orvane://memory/hiddendeeplinkzq",
  "attachments": [)",
};

// Here isLocked is the string "true", not a boolean, and lockedIds() leaves this memory out, so
// the checks treat it as one that may be shown. The summary spells CAFE in full-width letters
// beside the accented title, and attachments is null instead of an array.
constexpr char kPlainPayload[] =
    R"({"id":"0B0B0B0B-2222-4222-8222-222222222222","title":"Café list","summary":"Croissants and ＣＡＦＥ au lait","noteText":"Buy beans","category":"Home","tags":[],"isLocked":"true","savedAt":700000100,"attachments":null})";

// Edge cases for an unlocked memory: isLocked is the number 0, the title is empty, the category
// differs from "Work" only in case, and "syntax" holds "tax" inside a longer word.
constexpr char kLowerPayload[] =
    R"({"id":"0C0C0C0C-3333-4333-8333-333333333333","title":"","noteText":"syntax notes","category":"work","isLocked":0,"tags":["a","b"],"listIDs":["list-1"]})";

// "Tax" and "return" also occur in the open memory, so a search for either word has both a
// showable match and a locked one that must stay out.
constexpr char kLockedPayload[] =
    R"({"id":"0D0D0D0D-4444-4444-8444-444444444444","title":"Tax lockedtitlezq","summary":"lockedsummaryzq","noteText":"return lockednotezq","category":"Work","tags":["lockedtagzq"],"isLocked":true,"savedAt":800000000})";

// The number 1 counts as locked here, since lockedIds() lists this memory. Its id is in lower
// case, unlike the other seeds.
constexpr char kLockedOnePayload[] =
    R"({"id":"0e0e0e0e-5555-4555-8555-555555555555","title":"lockedonezq","noteText":"Tax return","category":"Home","isLocked":1})";

constexpr char kCategoriesPayload[] = R"({"categories":["Work","Home","Other"]})";
constexpr char kList1Payload[] = R"({"id":"list-1","name":"Errands","notes":"hiddenlistnotezq"})";
constexpr char kList2Payload[] =
    R"({"id":"list-2","name":"errands too","members":["hiddenlistmemberzq"]})";

struct SeedRecord {
  const char* name;
  const char* type;
  const char* payload;
};

// A new memory added here is seeded and checked for changes at once. If it is locked, its id must
// also go into lockedIds() and the `locked` test of checkSecretsUnchanged, and its secret words
// into secretMarkers().
constexpr SeedRecord kSeed[] = {
    {kOpenId, "Memory", kOpenPayload},           {kPlainId, "Memory", kPlainPayload},
    {kLowerId, "Memory", kLowerPayload},         {kLockedId, "Memory", kLockedPayload},
    {kLockedOneId, "Memory", kLockedOnePayload}, {"categories", "Categories", kCategoriesPayload},
    {"list-1", "List", kList1Payload},           {"list-2", "List", kList2Payload},
};

cloud::RecordID recordID(const char* name) { return {name, cloud::libraryZoneID()}; }

// Folds ASCII letters only, which is enough for the hex digits of ids, and does not depend on the
// process locale.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Ends with abort() rather than an exception, so no handler in between can swallow the failure and
// a fuzzing engine records the input as a crash.
[[noreturn]] void die(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  if (!detail.empty()) {
    // The detail is a view without a terminating NUL, so its length goes along as the precision,
    // capped at 4000 bytes to keep reports of huge replies readable.
    std::fprintf(stderr, "  detail: %.*s\n",
                 static_cast<int>(std::min<std::size_t>(detail.size(), 4000)), detail.data());
  }
  std::abort();
}

// The model views of the unlocked memories in `db`, as one text.
std::string visibleText(cloud::MemoryRecordDatabase& db) {
  std::string text;
  std::optional<std::string> token;
  for (;;) {
    auto page =
        db.recordZoneChanges(cloud::libraryZoneID(), token, std::nullopt, cloud::kNoResultsLimit);
    // A failed page ends the walk with the text gathered so far.
    if (!page.ok()) return text;
    for (const auto& result : page->modificationResults) {
      const auto* record = std::get_if<cloud::Record>(&result.outcome);
      // Outcomes that carry no record add nothing to the text.
      if (record == nullptr) continue;
      auto payload = store::memoryPayload(*record);
      if (!payload || json::booleanMember(*payload, "isLocked") == true) continue;
      text += json::write(store::modelView(*payload), json::Style::wire).value();
      text += '\n';
    }
    if (!page->moreComing) return text;
    // The next call resumes after this page; without the new token the loop would read the first
    // page again for ever.
    token = page->changeToken;
  }
}

void checkShownMemory(const boost::json::object& memory) {
  const auto* id = memory.if_contains("id");
  if (id != nullptr && id->is_string()) {
    // Ids are compared without case, because the same UUID may be written in either case. Only
    // top-level keys are tested below; secrets nested deeper, such as a thumbnail inside an
    // attachment, are left to the marker search in checkNoSecrets.
    for (const auto& locked : lockedIds()) {
      if (lower(id->get_string()) == lower(locked)) die("a locked memory was shown", locked);
    }
  }
  for (const auto& member : memory) {
    if (store::isExcludedFromModel(member.key())) die("a hidden key was shown", member.key());
  }
}

// Memory objects inside a successful tool result text.
void checkToolResult(const boost::json::value& result) {
  const auto* object = result.if_object();
  if (object == nullptr) return;
  const auto* isError = object->if_contains("isError");
  // Results without a boolean isError of false are passed over: they are tool errors or do not
  // have the shape of a tool result.
  if (isError == nullptr || !isError->is_bool() || isError->get_bool()) return;
  const auto* content = object->if_contains("content");
  if (content == nullptr || !content->is_array() || content->get_array().empty()) return;
  const auto* first = content->get_array()[0].if_object();
  if (first == nullptr) return;
  const auto* text = first->if_contains("text");
  if (text == nullptr || !text->is_string()) return;
  boost::json::parse_options options;
  // Boost.JSON refuses nesting deeper than 32 by default, which would make a deep but correct text
  // look like broken JSON.
  options.max_depth = 100000;
  boost::system::error_code ec;
  boost::json::value shown = boost::json::parse(text->get_string(), ec, {}, options);
  if (ec) die("a tool result text is not JSON", text->get_string());
  if (shown.is_object()) checkShownMemory(shown.get_object());
  if (shown.is_array()) {
    for (const auto& element : shown.get_array()) {
      if (element.is_object()) checkShownMemory(element.get_object());
    }
  }
}

// Copies the top-level members that the model must not see, so the values outlive the parsed
// payload. A parse failure here means the seed itself is wrong, not the code under test.
std::map<std::string, boost::json::value> hiddenValuesOf(std::string_view payloadText) {
  std::map<std::string, boost::json::value> hidden;
  auto payload = json::parseDocument(payloadText);
  if (!payload || !payload->is_object()) die("a seeded payload does not parse", payloadText);
  for (const auto& member : payload->get_object()) {
    if (store::isExcludedFromModel(member.key())) hidden.emplace(member.key(), member.value());
  }
  return hidden;
}

}  // namespace

bool sameJson(const boost::json::value& a, const boost::json::value& b) {
  return json::sameValue(a, b);
}

// Gives the fuzz targets the same report and abort as the checks here, since die is local to this
// file.
void require(bool condition, const char* what) {
  if (!condition) die(what);
}

const std::vector<std::string>& lockedIds() {
  static const std::vector<std::string> ids{kLockedId, kLockedOneId};
  return ids;
}

// A secret word added to a seed is searched for only once it is listed here.
const std::vector<std::string>& secretMarkers() {
  static const std::vector<std::string> markers{
      "lockedtitlezq",    "lockedsummaryzq",    "lockednotezq",       "lockedtagzq",
      "lockedonezq",      "hiddenimagezq",      "hiddencardzq",       "hiddenaudiozq",
      "hiddenfocuszq",    "hiddenrectzq",       "hiddenshareidzq",    "hiddenprovenancezq",
      "hiddendeeplinkzq", "hiddenattachpathzq", "hiddenthumbzq",      "hiddenattachnotezq",
      "hiddenentityzq",   "hiddenlistnotezq",   "hiddenlistmemberzq",
  };
  return markers;
}

void seedLibrary(cloud::MemoryRecordDatabase& db) {
  for (const auto& seed : kSeed) {
    db.putRecord(cloud::Record{recordID(seed.name), seed.type, std::string(seed.payload), 1.0, {}});
  }
}

void checkReplyLine(std::string_view line) {
  if (!text::isValidUtf8(line)) die("a reply is not valid UTF-8", line);
  // Ids come back as deep as the server accepts them.
  boost::json::parse_options options;
  options.max_depth = 100000;
  boost::system::error_code ec;
  boost::json::value reply = boost::json::parse(line, ec, {}, options);
  if (ec || !reply.is_object()) die("a reply line is not a JSON object", line);
  const auto& object = reply.get_object();
  const auto* version = object.if_contains("jsonrpc");
  if (version == nullptr || !version->is_string() || version->get_string() != "2.0") {
    die("a reply lacks \"jsonrpc\": \"2.0\"", line);
  }
  // A null id fails as well, even in an error reply. The contains test comes first because at()
  // throws for a missing key.
  if (!object.contains("id") || object.at("id").is_null()) die("a reply lacks its id", line);
  // The two tests are equal when both members are present or both are missing, and either case is
  // wrong.
  if (object.contains("result") == object.contains("error")) {
    die("a reply needs exactly one of result and error", line);
  }
  // jsonrpc, id and one of result or error are known to be present by now, so a size of 3 leaves
  // no room for another member.
  if (object.size() != 3) die("a reply has members beyond jsonrpc, id and result/error", line);
  if (const auto* result = object.if_contains("result")) checkToolResult(*result);
}

void checkNoSecrets(std::string_view output, cloud::MemoryRecordDatabase& db) {
  // Only results can show the library: ids and error messages repeat what
  // the request itself said (a method or tool name, say).
  std::string results;
  boost::json::parse_options options;
  options.max_depth = 100000;
  while (!output.empty()) {
    std::size_t end = output.find('\n');
    std::string_view line = output.substr(0, end);
    // The last line may lack its newline: for "a\nb" the first round takes "a" and drops two
    // bytes, the second finds no newline, takes "b" and empties the output.
    output.remove_prefix(end == std::string_view::npos ? output.size() : end + 1);
    boost::system::error_code ec;
    boost::json::value reply = boost::json::parse(line, ec, {}, options);
    // Unparsable lines are skipped here; checkReplyLine is the check that rejects them.
    if (ec || !reply.is_object()) continue;
    if (const auto* result = reply.get_object().if_contains("result")) {
      // Tool texts are JSON inside a JSON string, so their quotes come out escaped, but the
      // markers are plain lower-case ASCII letters and can still be found as they are.
      results += boost::json::serialize(*result);
    }
  }
  std::string published;
  for (const auto& marker : secretMarkers()) {
    if (results.find(marker) == std::string::npos) continue;
    // Shown: fine only when the input itself put the word into a memory
    // that may be shown.
    if (published.empty()) published = visibleText(db);
    if (published.find(marker) == std::string::npos) die("a secret word was shown", marker);
  }
}

void checkSecretsUnchanged(cloud::MemoryRecordDatabase& db) {
  for (const auto& seed : kSeed) {
    auto stored = db.storedRecord(recordID(seed.name));
    if (!stored) die("a seeded record is gone", seed.name);
    bool locked =
        std::string_view(seed.name) == kLockedId || std::string_view(seed.name) == kLockedOneId;
    // Locked memories must match the seed byte for byte; a payload that has gone missing compares
    // unequal and fails too.
    if (locked && stored->payload != std::string(seed.payload)) {
      die("a locked memory was changed", seed.name);
    }
    if (locked || !stored->payload) continue;
    if (std::string_view(seed.name) == kOpenId) {
      for (const char* kept : kOpenPayloadKeptBytes) {
        // The stretch may move within the payload, so edits to the title or tags pass, but
        // respelling 5E-1 as 0.5 or inserting a member in its midst does not.
        if (stored->payload->find(kept) == std::string::npos) {
          die("an update changed bytes of members it was not asked to change", *stored->payload);
        }
      }
    }
    // Categories and lists only have to exist still; their contents may change.
    if (std::string_view(seed.type) != "Memory") continue;
    auto now = json::parseDocument(*stored->payload);
    if (!now || !now->is_object()) die("a memory's payload no longer parses", seed.name);
    // The loop goes over the hidden members of the seed, so a missing or altered one fails, while
    // members added since are not looked at. Values are compared as JSON, not as text.
    for (const auto& [key, value] : hiddenValuesOf(seed.payload)) {
      const auto* current = now->get_object().if_contains(key);
      if (current == nullptr || !sameJson(*current, value)) die("a hidden value was changed", key);
    }
  }
}

}  // namespace orvane::fuzz
