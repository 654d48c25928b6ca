// Reading what a search needs from a memory payload without decoding it into
// a value tree.
//
// A search reads every payload of the library. Decoding each one into a
// tree, copying it into its model view and walking that is most of the cost
// of a search; the scanner reads the same facts straight from the JSON text
// with a streaming parser and keeps nothing but views into its own buffers.
// The full decoder stays the authority: the scanner promises to agree with
// it only on payloads that the decoder accepts, and says so when it cannot
// read a payload, so that the caller decodes that one in full.
#ifndef ORVANE_STORE_PAYLOAD_SCAN_H_
#define ORVANE_STORE_PAYLOAD_SCAN_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::store {

// The top-level values of a payload that search and lookup look at, read by
// the rules of json_read.h: a value of another type reads as nothing.
struct MemoryFields {
  std::optional<std::string_view> id;
  std::optional<std::string_view> title;
  std::optional<std::string_view> category;
  // "isLocked" read as a boolean.
  std::optional<bool> isLocked;
  // "savedAt" read as a number; 0 when it is missing or no number.
  double savedAt = 0;
};

class PayloadScanner {
 public:
  enum class Outcome {
    // fields() (and strings(), when asked for) are read.
    read,
    // The payload is certainly no object: its top level is another kind of
    // value.
    notAnObject,
    // The scanner cannot read this payload (malformed for the streaming
    // parser, nested too deep, an "isLocked" or "savedAt" token that the
    // decoder refuses as a number); only the full decoder can tell what it
    // holds.
    unreadable,
  };

  PayloadScanner();
  ~PayloadScanner();
  PayloadScanner(const PayloadScanner&) = delete;
  PayloadScanner& operator=(const PayloadScanner&) = delete;

  // Reads `payload`. With `wantStrings`, also collects the searchable
  // strings of its model view. The payload is copied into a buffer of the
  // scanner; it need not outlive the call.
  //
  // For every payload that json::parseDocument() accepts as an object and
  // the scan reads, fields() holds what json_read.h reads from the decoded
  // object (of a repeated key, the last value, as the decoder keeps it), and
  // strings() holds, in some order, every string that searchableStrings()
  // collects from modelView() of it: each string of a top-level value whose
  // key is not excluded from the model, where a top-level array made only of
  // objects contributes only the values of their modelAttachmentFields keys.
  // When an object repeats a key, strings() may also hold the strings of the
  // values the decoder dropped; otherwise it holds nothing more.
  //
  // For a payload that the decoder refuses, the result means nothing and
  // may be `read`: a caller that acts on it must check with the decoder.
  Outcome scan(std::string_view payload, bool wantStrings);
  // The same for a payload that a database read: when the string has the
  // spare capacity of cloud::kPayloadSlack after its bytes, it is read in
  // place without a copy, and the views of fields() and strings() point into
  // it (valid while it is neither changed nor destroyed).
  Outcome scanInPlace(const std::string& payload, bool wantStrings);

  // The results of the latest scan that returned `read`. The views point
  // into the scanner's buffers and are valid until the next scan.
  const MemoryFields& fields() const { return fields_; }
  const std::vector<std::string_view>& strings() const { return strings_; }

 private:
  class Walker;
  Outcome scanLoaded(const char* text, std::size_t size, std::size_t capacity, bool wantStrings);

  struct Parser;
  std::unique_ptr<Parser> parser_;
  MemoryFields fields_;
  std::vector<std::string_view> strings_;
  // Strings of the current top-level array: under kept keys of its objects,
  // and all others.
  std::vector<std::string_view> kept_;
  std::vector<std::string_view> other_;
};

}  // namespace orvane::store

#endif  // ORVANE_STORE_PAYLOAD_SCAN_H_
