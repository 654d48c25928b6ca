// What the tools can see of one record, told the way a user needs to hear
// it: the store's own rules (store/memory_record.h, store/
// categories_and_lists.h), with the reason when a record is left out.
#ifndef ORVANE_TOOLS_RECORD_CHECK_H_
#define ORVANE_TOOLS_RECORD_CHECK_H_

#include <string>

#include "cloud/record_database.h"

namespace orvane::tools {

enum class RecordKind {
  memory,        // a memory every tool shows
  lockedMemory,  // a memory, locked: hidden from every tool on purpose
  categories,    // the categories record, which list_categories reads
  list,          // a list record, which list_lists shows
  invisible,     // a record that no tool can ever see
};

struct RecordCheck {
  RecordKind kind = RecordKind::invisible;
  // For an invisible record: why no tool can see it, a sentence fragment
  // such as "its payload has no \"id\"". Empty otherwise.
  std::string reason;
  // For a memory (locked or not): whether update_memory can find it. It
  // looks a memory up by its id in upper case, so a record named in lower
  // (or mixed) case can be read but never updated.
  bool updatable = true;
  // For the categories record: how many names list_categories shows.
  std::size_t categoryCount = 0;
};

RecordCheck checkRecord(const cloud::Record& record);

}  // namespace orvane::tools

#endif  // ORVANE_TOOLS_RECORD_CHECK_H_
