#include "store/payload_scan.h"

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

#include "cloud/record_database.h"
#include "common/json_number.h"
#include "common/json_parse.h"
#include "common/json_read.h"
#include "store/model_view.h"

namespace orvane::store {

namespace ondemand = simdjson::ondemand;

namespace {

// What a key means to the scan.
enum class KeyKind : std::uint8_t {
  other,
  excluded,  // a top-level key the model view drops
  kept,      // a key that objects in arrays of objects keep
  id,
  title,
  category,
  isLocked,
  savedAt,
};

// A few key names to find among the keys of payloads. A key without escapes
// is read in place: it is compared eight bytes at a time with each name and
// its closing quote (the parser's padding keeps those bytes readable even at
// the end of the text), so that its end need not be found first. Only the
// names that start with its first byte are tried.
class KeyTable {
 public:
  template <class Names>
  KeyTable(const Names& names, KeyKind kind) {
    for (std::string_view name : names) add(name, kind);
  }

  // The longest name a table holds.
  static constexpr std::size_t kMaxName = 8 * 3 - 1;

  void add(std::string_view name, KeyKind kind) {
    Entry entry{name, kind, {}, {}};
    // The name and its closing quote, in words of eight bytes.
    unsigned char bytes[sizeof entry.words] = {};
    unsigned char mask[sizeof entry.words] = {};
    for (std::size_t i = 0; i < sizeof bytes && i <= name.size(); ++i) {
      bytes[i] = i < name.size() ? static_cast<unsigned char>(name[i]) : '"';
      mask[i] = 0xFF;
    }
    std::memcpy(entry.words, bytes, sizeof bytes);
    std::memcpy(entry.masks, mask, sizeof mask);
    entries_.push_back(entry);
    std::stable_sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
      return firstByte(a.name) < firstByte(b.name);
    });
    first_.fill({0, 0});
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      auto& [begin, end] = first_[firstByte(entries_[i].name)];
      if (begin == end) begin = static_cast<std::uint8_t>(i);
      end = static_cast<std::uint8_t>(i + 1);
    }
  }

  KeyKind find(std::string_view key) const {
    for (const Entry& entry : entries_) {
      if (entry.name == key) return entry.kind;
    }
    return KeyKind::other;
  }

  // The key whose text, free of escapes, starts at `raw` and ends at the
  // next quote. Reads up to kMaxName + 1 bytes from `raw`.
  KeyKind findRaw(const char* raw) const {
    const auto [begin, end] = first_[static_cast<unsigned char>(raw[0])];
    for (std::size_t i = begin; i < end; ++i) {
      const Entry& entry = entries_[i];
      bool same = true;
      for (std::size_t w = 0; same && w < kWords && entry.masks[w] != 0; ++w) {
        std::uint64_t word;
        std::memcpy(&word, raw + 8 * w, 8);
        same = (word & entry.masks[w]) == entry.words[w];
      }
      if (same) return entry.kind;
    }
    return KeyKind::other;
  }

 private:
  static constexpr std::size_t kWords = (kMaxName + 1) / 8;

  struct Entry {
    std::string_view name;
    KeyKind kind;
    std::uint64_t words[kWords];
    std::uint64_t masks[kWords];
  };

  static unsigned char firstByte(std::string_view name) {
    return name.empty() ? '"' : static_cast<unsigned char>(name[0]);
  }

  std::vector<Entry> entries_;
  // For each first byte, the range of entries_ whose names start with it.
  std::array<std::pair<std::uint8_t, std::uint8_t>, 256> first_{};
};

constexpr bool fitsKeyTable(std::string_view name) { return name.size() <= KeyTable::kMaxName; }
static_assert(std::all_of(excludedFromModelFields.begin(), excludedFromModelFields.end(),
                          fitsKeyTable));
static_assert(std::all_of(modelAttachmentFields.begin(), modelAttachmentFields.end(),
                          fitsKeyTable));
static_assert(KeyTable::kMaxName < simdjson::SIMDJSON_PADDING);

// The top-level keys that the scan reads or skips.
const KeyTable& topKeys() {
  static const KeyTable kTable = [] {
    KeyTable table(excludedFromModelFields, KeyKind::excluded);
    table.add("id", KeyKind::id);
    table.add("title", KeyKind::title);
    table.add("category", KeyKind::category);
    table.add("isLocked", KeyKind::isLocked);
    table.add("savedAt", KeyKind::savedAt);
    return table;
  }();
  return kTable;
}

// The keys that objects in a top-level array of objects keep.
const KeyTable& keptKeys() {
  static const KeyTable kTable(modelAttachmentFields, KeyKind::kept);
  return kTable;
}

// A number token as the decoder reads it: readNumber() of its value, and
// readBoolean() when `wantBoolean`. Nothing when the decoder refuses it.
struct NumberReading {
  double number;
  std::optional<bool> boolean;
};

std::optional<NumberReading> readNumberToken(std::string_view token, bool wantBoolean) {
  // The streaming parser's token runs up to the next structural character.
  while (!token.empty() && (token.back() == ' ' || token.back() == '\t' || token.back() == '\n' ||
                            token.back() == '\r')) {
    token.remove_suffix(1);
  }
  if (json::isCommonNumber(token)) {
    return NumberReading{json::nearestDouble(token),
                         wantBoolean ? json::exactBoolean(token) : std::nullopt};
  }
  // Whether the decoder accepts any other number only its parser can say.
  std::optional<boost::json::value> value = json::parseNumber(token);
  if (!value) return std::nullopt;
  return NumberReading{*json::readNumber(*value), json::readBoolean(*value)};
}

}  // namespace

struct PayloadScanner::Parser {
  ondemand::parser parser;
  // The payload being scanned, followed by the padding that the parser may
  // read past its end.
  std::unique_ptr<char[]> buffer;
  std::size_t capacity = 0;

  void load(std::string_view payload) {
    const std::size_t needed = payload.size() + simdjson::SIMDJSON_PADDING;
    if (needed > capacity) {
      capacity = std::max(needed, 2 * capacity);
      buffer = std::make_unique_for_overwrite<char[]>(capacity);
    }
    std::memcpy(buffer.get(), payload.data(), payload.size());
    std::memset(buffer.get() + payload.size(), 0, simdjson::SIMDJSON_PADDING);
  }
};

// One scan's walk over the parsed payload. Every step returns false when
// the parser reports an error; the scan is then unreadable.
class PayloadScanner::Walker {
 public:
  Walker(PayloadScanner& scanner, std::string_view text)
      : scanner_(scanner),
        end_(text.data() + text.size()),
        escapes_(std::memchr(text.data(), '\\', text.size()) != nullptr) {}

  // What the key of `field` is in `keys`.
  bool key(ondemand::field& field, const KeyTable& keys, KeyKind& kind) {
    const char* raw = field.key().raw();
    if (!escapes_ || !keyHoldsEscape(raw)) {
      kind = keys.findRaw(raw);
      return true;
    }
    std::string_view name;
    if (field.unescaped_key().get(name)) return false;
    kind = keys.find(name);
    return true;
  }

  // The string `value`, unescaped.
  bool text(ondemand::value& value, std::string_view& out) {
    if (escapes_) return !value.get_string().get(out);
    ondemand::raw_json_string raw;
    if (value.get_raw_json_string().get(raw)) return false;
    out = rawText(raw.raw());
    return true;
  }

  // Every string inside `value`, at `depth` (the top-level object is 1).
  bool collect(ondemand::value value, std::vector<std::string_view>& out, std::size_t depth) {
    if (depth > json::kMaxDepth) return false;
    ondemand::json_type type;
    if (value.type().get(type)) return false;
    switch (type) {
      case ondemand::json_type::string: {
        std::string_view s;
        if (!text(value, s)) return false;
        out.push_back(s);
        return true;
      }
      case ondemand::json_type::array: {
        ondemand::array array;
        if (value.get_array().get(array)) return false;
        for (auto element : array) {
          ondemand::value item;
          if (std::move(element).get(item) || !collect(item, out, depth + 1)) return false;
        }
        return true;
      }
      case ondemand::json_type::object: {
        ondemand::object object;
        if (value.get_object().get(object)) return false;
        for (auto member : object) {
          ondemand::field field;
          if (std::move(member).get(field) || !collect(field.value(), out, depth + 1)) return false;
        }
        return true;
      }
      default:
        return true;  // numbers, booleans and null hold no text
    }
  }

  // The searchable strings of a top-level value as the model view has it:
  // an array made only of objects keeps only the values of the kept keys.
  bool topValue(ondemand::value value) {
    ondemand::json_type type;
    if (value.type().get(type)) return false;
    if (type != ondemand::json_type::array) return collect(value, scanner_.strings_, 2);
    ondemand::array array;
    if (value.get_array().get(array)) return false;
    // Whether the elements are all objects is known only at the end, so the
    // strings go to two lists until then.
    auto& kept = scanner_.kept_;
    auto& other = scanner_.other_;
    kept.clear();
    other.clear();
    bool allObjects = true;
    for (auto element : array) {
      ondemand::value item;
      ondemand::json_type itemType;
      if (std::move(element).get(item) || item.type().get(itemType)) return false;
      if (itemType != ondemand::json_type::object) {
        allObjects = false;
        if (!collect(item, other, 3)) return false;
        continue;
      }
      ondemand::object object;
      if (item.get_object().get(object)) return false;
      for (auto member : object) {
        ondemand::field field;
        KeyKind kind;
        if (std::move(member).get(field) || !key(field, keptKeys(), kind)) return false;
        if (!collect(field.value(), kind == KeyKind::kept ? kept : other, 4)) return false;
      }
    }
    auto& strings = scanner_.strings_;
    strings.insert(strings.end(), kept.begin(), kept.end());
    if (!allObjects) strings.insert(strings.end(), other.begin(), other.end());
    return true;
  }

  // Reads the value of a named top-level key into the fields; a later
  // occurrence of the key replaces an earlier one, as in the decoder.
  Outcome named(KeyKind kind, ondemand::value value, bool wantStrings) {
    MemoryFields& fields = scanner_.fields_;
    std::optional<std::string_view>* textField = kind == KeyKind::id         ? &fields.id
                                                 : kind == KeyKind::title    ? &fields.title
                                                 : kind == KeyKind::category ? &fields.category
                                                                             : nullptr;
    if (textField != nullptr) textField->reset();
    if (kind == KeyKind::isLocked) fields.isLocked.reset();
    if (kind == KeyKind::savedAt) fields.savedAt = 0;

    ondemand::json_type type;
    if (value.type().get(type)) return Outcome::unreadable;
    switch (type) {
      case ondemand::json_type::string: {
        std::string_view s;
        if (!text(value, s)) return Outcome::unreadable;
        if (textField != nullptr) *textField = s;
        if (wantStrings) scanner_.strings_.push_back(s);
        return Outcome::read;
      }
      case ondemand::json_type::number: {
        if (textField != nullptr) return Outcome::read;
        // A token the decoder refuses refuses the payload, unless a later
        // value of the same key replaces it: the decoder decides.
        auto reading = readNumberToken(value.raw_json_token(), kind == KeyKind::isLocked);
        if (!reading) return Outcome::unreadable;
        if (kind == KeyKind::isLocked) fields.isLocked = reading->boolean;
        if (kind == KeyKind::savedAt) fields.savedAt = reading->number;
        return Outcome::read;
      }
      case ondemand::json_type::boolean: {
        if (kind != KeyKind::isLocked) return Outcome::read;
        bool flag;
        if (value.get_bool().get(flag)) return Outcome::unreadable;
        fields.isLocked = flag;
        return Outcome::read;
      }
      case ondemand::json_type::array:
      case ondemand::json_type::object:
        if (wantStrings && !topValue(value)) return Outcome::unreadable;
        return Outcome::read;
      default:
        return Outcome::read;
    }
  }

 private:
  // Whether the key whose text starts at `raw` holds an escape: a
  // backslash before the quote that closes it. Payloads with escapes mostly
  // have them in their texts, not in their keys.
  bool keyHoldsEscape(const char* raw) const {
    for (const char* p = raw; p < end_; ++p) {
      if (*p == '"') return false;
      if (*p == '\\') return true;
    }
    return true;
  }

  // A string that holds no escape ends at the next quote.
  std::string_view rawText(const char* start) const {
    const auto* close = static_cast<const char*>(std::memchr(start, '"', end_ - start));
    return {start, static_cast<std::size_t>((close != nullptr ? close : end_) - start)};
  }

  PayloadScanner& scanner_;
  const char* end_;
  // Whether the payload holds a backslash anywhere. Without one, no string
  // holds an escape, so every string is its raw bytes.
  bool escapes_;
};

PayloadScanner::PayloadScanner() : parser_(std::make_unique<Parser>()) {}

PayloadScanner::~PayloadScanner() = default;

static_assert(cloud::kPayloadSlack >= simdjson::SIMDJSON_PADDING);

PayloadScanner::Outcome PayloadScanner::scan(std::string_view payload, bool wantStrings) {
  parser_->load(payload);
  return scanLoaded(parser_->buffer.get(), payload.size(), parser_->capacity, wantStrings);
}

PayloadScanner::Outcome PayloadScanner::scanInPlace(const std::string& payload, bool wantStrings) {
  if (payload.capacity() - payload.size() < cloud::kPayloadSlack) {
    return scan(std::string_view(payload), wantStrings);
  }
  return scanLoaded(payload.data(), payload.size(), payload.capacity(), wantStrings);
}

PayloadScanner::Outcome PayloadScanner::scanLoaded(const char* data, std::size_t size,
                                                   std::size_t capacity, bool wantStrings) {
  fields_ = {};
  strings_.clear();
  const std::string_view text(data, size);

  ondemand::document document;
  ondemand::json_type type;
  if (parser_->parser.iterate(data, size, capacity).get(document) || document.type().get(type)) {
    return Outcome::unreadable;
  }
  // The first character decides the type, for the decoder too.
  if (type != ondemand::json_type::object) return Outcome::notAnObject;
  ondemand::object top;
  if (document.get_object().get(top)) return Outcome::unreadable;

  Walker walker(*this, text);
  for (auto member : top) {
    ondemand::field field;
    KeyKind kind;
    if (std::move(member).get(field) || !walker.key(field, topKeys(), kind)) {
      return Outcome::unreadable;
    }
    if (kind == KeyKind::excluded) continue;
    if (kind != KeyKind::other) {
      const Outcome outcome = walker.named(kind, field.value(), wantStrings);
      if (outcome != Outcome::read) return outcome;
    } else if (wantStrings && !walker.topValue(field.value())) {
      return Outcome::unreadable;
    }
  }
  return Outcome::read;
}

}  // namespace orvane::store
