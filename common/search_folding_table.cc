#include "common/search_folding_table.h"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/uset.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/search_folding_pipeline.h"

namespace orvane::text {
namespace {

// ICU's view of composition, as the table needs it.
class Composition {
 public:
  Composition() {
    UErrorCode status = U_ZERO_ERROR;
    nfd_ = unorm2_getNFDInstance(&status);
    nfc_ = unorm2_getNFCInstance(&status);
    if (U_FAILURE(status)) return;
    // The characters that may compose with a character before them and
    // are not nonspacing marks, so that folding keeps them.
    USet* set = uset_openPattern(u"[[:NFC_QC=Maybe:]-[:Mn:]]", -1, &status);
    if (U_SUCCESS(status)) {
      for (int32_t item = 0; item < uset_getItemCount(set); ++item) {
        UChar32 start = 0;
        UChar32 end = 0;
        uset_getItem(set, item, &start, &end, nullptr, 0, &status);
        for (UChar32 c = start; c <= end; ++c) backwardCombiners_.push_back(c);
      }
    }
    uset_close(set);
    ready_ = U_SUCCESS(status);
  }

  bool ready() const { return ready_; }

  // Whether `folded` (the NFC folding of one character) decomposes into
  // characters of combining class zero only, the first of which composes
  // with nothing before it.
  bool standsAlone(std::string_view folded) const {
    UChar utf16[16];
    UChar decomposed[64];
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8(utf16, 16, &length, folded.data(), static_cast<int32_t>(folded.size()), &status);
    length = unorm2_normalize(nfd_, utf16, length, decomposed, 64, &status);
    if (U_FAILURE(status) || length == 0) return false;
    for (int32_t i = 0; i < length;) {
      UChar32 c;
      U16_NEXT(decomposed, i, length, c);
      if (u_getCombiningClass(c) != 0) return false;
      if (i == U16_LENGTH(c) && !unorm2_hasBoundaryBefore(nfc_, c)) return false;
    }
    return true;
  }

  // Whether a character that folding keeps may compose with `c` before it.
  bool composesForward(UChar32 c) const {
    if (unorm2_hasBoundaryAfter(nfc_, c)) return false;
    for (UChar32 next : backwardCombiners_) {
      if (unorm2_composePair(nfc_, c, next) >= 0) return true;
    }
    return false;
  }

 private:
  const UNormalizer2* nfd_ = nullptr;
  const UNormalizer2* nfc_ = nullptr;
  std::vector<UChar32> backwardCombiners_;
  bool ready_ = false;
};

// ICU's data never changes while the process runs; made once.
const Composition& composition() {
  static const Composition kComposition;
  return kComposition;
}

// Fills `block` (every entry kGeneral) from the code point `first` on.
void buildBlock(bool turkic, char32_t first, FoldTable::Block& block) {
  const Composition& composition = orvane::text::composition();
  if (!composition.ready()) return;
  FoldingPipeline pipeline(turkic);
  std::string folded;
  for (char32_t c = first; c < first + FoldTable::kBlockSize; ++c) {
    if (c >= 0xD800 && c < 0xE000) continue;
    char utf8[U8_MAX_LENGTH];
    int32_t size = 0;
    U8_APPEND_UNSAFE(utf8, size, c);
    folded.clear();
    if (!pipeline.fold(std::string_view(utf8, static_cast<std::size_t>(size)), folded)) continue;
    FoldEntry& entry = block[c - first];
    if (folded.empty()) {
      entry.kind = FoldKind::kDropped;
      continue;
    }
    if (folded.size() > sizeof entry.bytes || !composition.standsAlone(folded)) continue;
    const auto* bytes = reinterpret_cast<const uint8_t*>(folded.data());
    int32_t at = static_cast<int32_t>(folded.size());
    UChar32 last;
    U8_PREV(bytes, 0, at, last);
    entry.kind = composition.composesForward(last) ? FoldKind::kOpen : FoldKind::kClosed;
    entry.length = static_cast<uint8_t>(folded.size());
    std::memcpy(entry.bytes, folded.data(), folded.size());
  }
}

}  // namespace

FoldTable::FoldTable(bool turkic)
    : LazyBlockTable([turkic](char32_t first, Block& block) { buildBlock(turkic, first, block); }) {
}

const FoldTable& FoldTable::forCasing(bool turkic) {
  static const FoldTable kRoot(false);
  static const FoldTable kTurkic(true);
  return turkic ? kTurkic : kRoot;
}

}  // namespace orvane::text
