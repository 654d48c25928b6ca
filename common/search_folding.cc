#include "common/search_folding.h"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>

#include "common/text.h"
#include "common/utf8.h"

// Why the fast path is exact, and where a text may be cut into segments.
//
// Every step of the general pipeline except composition works character by
// character: width folding, case folding (u_strFoldCase has no context),
// decomposition (canonical reordering only moves characters of non-zero
// combining class, and never across one of class zero) and the removal of
// nonspacing marks. Composition could join neighbours, but no ASCII
// character is the second of a composition pair, and the only pairs that
// start with an ASCII character end in a nonspacing mark, which is gone
// before composition. So the text may be cut before and after any character
// whose whole folding is ASCII, each segment folded on its own and the
// results joined. Such characters need no ICU at all: ASCII only needs
// lower-casing (and I -> ı under Turkic rules), and a table holds the
// folding of the Latin letters that fold to ASCII ('é' -> "e", 'ß' -> "ss").
// A nonspacing mark after such a character folds to nothing and leaves
// nothing to compose. After another character it must stay in the general
// pipeline: jamo ᄀ, U+0301, jamo ᅡ compose into 가 once the mark is gone.

namespace orvane::text {
namespace {

// A fast run shorter than this inside other text goes through ICU with its
// neighbours: calling into ICU for every word would cost more than it saves.
constexpr std::size_t kMinFastRun = 32;
// Segments given to ICU stay below this size, which keeps every ICU length
// far inside int32_t and the scratch buffers small.
constexpr std::size_t kMaxSegment = std::size_t{1} << 20;
// The table covers the two-byte characters up to the end of the combining
// diacritical marks block.
constexpr UChar32 kTableEnd = 0x370;

constexpr std::string_view kDotlessI = "\xC4\xB1";  // U+0131

const uint8_t* bytesOf(std::string_view s) { return reinterpret_cast<const uint8_t*>(s.data()); }

std::size_t skipAscii(std::string_view s, std::size_t i) {
  const uint8_t* bytes = bytesOf(s);
  while (s.size() - i >= 8) {
    uint64_t word;
    std::memcpy(&word, bytes + i, sizeof word);
    if ((word & 0x8080808080808080ULL) != 0) break;
    i += 8;
  }
  while (i < s.size() && bytes[i] < 0x80) ++i;
  return i;
}

// Lower-cases the ASCII letters of p[0, n), all ASCII, eight at a time: a
// byte is upper case when adding 0x3F sets its top bit ('A' and above) and
// adding 0x25 does not (not above 'Z'); neither sum carries out of a byte
// below 0x80.
void lowerAscii(char* p, std::size_t n) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  std::size_t i = 0;
  for (; n - i >= 8; i += 8) {
    uint64_t word;
    std::memcpy(&word, p + i, sizeof word);
    const uint64_t upper = ((word + 0x3F * kOnes) ^ (word + 0x25 * kOnes)) & (0x80 * kOnes);
    word |= upper >> 2;
    std::memcpy(p + i, &word, sizeof word);
  }
  for (; i < n; ++i) {
    const auto c = static_cast<unsigned char>(p[i]);
    if (static_cast<unsigned>(c - 'A') < 26u) p[i] = static_cast<char>(c | 0x20);
  }
}

// Appends ASCII `s` lower-cased, 'I' as dotless ı when `turkic`.
void foldAscii(std::string_view s, bool turkic, std::string& out) {
  while (!s.empty()) {
    const std::size_t run = turkic ? std::min(s.find('I'), s.size()) : s.size();
    const std::size_t start = out.size();
    out.append(s.data(), run);
    lowerAscii(out.data() + start, run);
    if (run == s.size()) break;
    out.append(kDotlessI);
    s.remove_prefix(run + 1);
  }
}

bool isWidthVariant(UChar32 c) {
  // Every character with a <wide> or <narrow> decomposition lies in U+3000
  // to U+FFEE; the range test keeps the property lookup off the common path.
  if (c < 0x3000 || c > 0xFFEE) return false;
  const int type = u_getIntPropertyValue(c, UCHAR_DECOMPOSITION_TYPE);
  return type == U_DT_WIDE || type == U_DT_NARROW;
}

// A UTF-16 buffer that only grows and is never cleared, so that a text of
// many segments allocates once and nothing is filled in vain.
class Utf16Buffer {
 public:
  UChar* reserve(std::size_t capacity) {
    if (capacity > capacity_) {
      capacity_ = std::max(capacity, 2 * capacity_);
      data_ = std::make_unique_for_overwrite<UChar[]>(capacity_);
    }
    return data_.get();
  }
  UChar* data() const { return data_.get(); }
  int32_t capacity() const { return static_cast<int32_t>(capacity_); }

 private:
  std::unique_ptr<UChar[]> data_;
  std::size_t capacity_ = 0;
};

// The general pipeline: width fold, case fold, NFD, drop nonspacing marks,
// NFC. Each step reads the current buffer and writes the other one, or works
// in place.
class Pipeline {
 public:
  explicit Pipeline(bool turkic)
      : caseOptions_(turkic ? U_FOLD_CASE_EXCLUDE_SPECIAL_I : U_FOLD_CASE_DEFAULT) {
    UErrorCode status = U_ZERO_ERROR;
    nfd_ = unorm2_getNFDInstance(&status);
    nfc_ = unorm2_getNFCInstance(&status);
    nfkd_ = unorm2_getNFKDInstance(&status);
    ready_ = U_SUCCESS(status);
  }

  // Appends the folded `segment` (at most kMaxSegment bytes) to
  // `out`. False when ICU failed (out of memory, missing data); `out` is
  // then as before.
  bool fold(std::string_view segment, std::string& out) {
    if (!ready_) return false;
    const std::size_t outSize = out.size();
    if (toUtf16(segment) && foldWidth() && foldCase() && normalize(nfd_) && dropNonspacingMarks() &&
        normalize(nfc_) && appendUtf8(out)) {
      return true;
    }
    out.resize(outSize);
    return false;
  }

  // The last place at or before `limit` in `s` (after `from`) where cutting
  // the text cannot change its folding: before a character of combining
  // class zero that composes with nothing before it and is no nonspacing
  // mark. `from` when there is none.
  std::size_t safeCut(std::string_view s, std::size_t from, std::size_t limit) const {
    const uint8_t* bytes = bytesOf(s);
    for (std::size_t at = limit; at > from; --at) {
      if (U8_IS_TRAIL(bytes[at])) continue;
      std::size_t next = at;
      UChar32 c;
      U8_NEXT(bytes, next, s.size(), c);
      if (c < 0) continue;
      if (c < 0x80) return at;
      if (u_charType(c) != U_NON_SPACING_MARK && unorm2_hasBoundaryBefore(nfd_, c) &&
          unorm2_hasBoundaryBefore(nfc_, c)) {
        return at;
      }
    }
    return from;
  }

 private:
  UChar* current() const { return buffers_[index_].data(); }
  Utf16Buffer& other() { return buffers_[1 - index_]; }
  // Makes the other buffer current after a step wrote its result there.
  void flip() { index_ = 1 - index_; }

  bool toUtf16(std::string_view segment) {
    UErrorCode status = U_ZERO_ERROR;
    Utf16Buffer& dest = buffers_[index_];
    // Never more UTF-16 units than UTF-8 bytes; ill-formed input reads as
    // U+FFFD, one per maximal ill-formed subpart.
    dest.reserve(segment.size() + 1);
    u_strFromUTF8WithSub(dest.data(), dest.capacity(), &length_, segment.data(),
                         static_cast<int32_t>(segment.size()), 0xFFFD, nullptr, &status);
    return U_SUCCESS(status);
  }

  // Only <wide> and <narrow> characters change, each to the character its
  // decomposition names (U+FF21 to A, U+FFA1 to the compatibility jamo
  // U+3131, U+FFE3 to the macron U+00AF). Their full compatibility
  // decomposition would go further than width (jamo that compose into
  // syllables, a macron that becomes a blank), and the rest of NFKD
  // (ligatures, superscripts) would merge what users see as different words.
  bool foldWidth() {
    const UChar* src = current();
    int32_t first = 0;
    while (first < length_ && !isWidthVariant(src[first])) ++first;
    if (first == length_) return true;
    UChar* dest = other().reserve(2 * static_cast<std::size_t>(length_));
    std::memcpy(dest, src, sizeof(UChar) * first);
    int32_t out = first;
    for (int32_t i = first; i < length_; ++i) {
      // All width variants are in the BMP and map to one BMP character, so
      // units can be handled one by one.
      if (isWidthVariant(src[i])) {
        UErrorCode status = U_ZERO_ERROR;
        out += unorm2_getRawDecomposition(nfkd_, src[i], dest + out, 2, &status);
        if (U_FAILURE(status)) return false;
      } else {
        dest[out++] = src[i];
      }
    }
    length_ = out;
    flip();
    return true;
  }

  bool foldCase() {
    // Full case folding turns one unit into at most three.
    UChar* dest = other().reserve(3 * static_cast<std::size_t>(length_) + 1);
    UErrorCode status = U_ZERO_ERROR;
    const int32_t folded =
        u_strFoldCase(dest, other().capacity(), current(), length_, caseOptions_, &status);
    if (U_FAILURE(status)) return false;
    length_ = folded;
    flip();
    return true;
  }

  bool normalize(const UNormalizer2* form) {
    UErrorCode status = U_ZERO_ERROR;
    const UChar* src = current();
    if (unorm2_spanQuickCheckYes(form, src, length_, &status) == length_) return U_SUCCESS(status);
    Utf16Buffer& dest = other();
    dest.reserve(2 * static_cast<std::size_t>(length_) + 16);
    int32_t normalized =
        unorm2_normalize(form, src, length_, dest.data(), dest.capacity(), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      status = U_ZERO_ERROR;
      dest.reserve(static_cast<std::size_t>(normalized));
      normalized = unorm2_normalize(form, src, length_, dest.data(), dest.capacity(), &status);
    }
    if (U_FAILURE(status)) return false;
    length_ = normalized;
    flip();
    return true;
  }

  bool dropNonspacingMarks() {
    UChar* s = current();
    int32_t out = 0;
    int32_t i = 0;
    while (i < length_) {
      // Nonspacing marks begin at U+0300.
      if (s[i] < 0x300) {
        s[out++] = s[i++];
        continue;
      }
      const int32_t start = i;
      UChar32 c;
      U16_NEXT_UNSAFE(s, i, c);
      if (u_charType(c) == U_NON_SPACING_MARK) continue;
      for (int32_t k = start; k < i; ++k) s[out++] = s[k];
    }
    length_ = out;
    return true;
  }

  bool appendUtf8(std::string& out) {
    const std::size_t start = out.size();
    // One UTF-16 unit never takes more than three UTF-8 bytes.
    out.resize(start + 3 * static_cast<std::size_t>(length_));
    UErrorCode status = U_ZERO_ERROR;
    int32_t written = 0;
    u_strToUTF8WithSub(out.data() + start, static_cast<int32_t>(out.size() - start), &written,
                       current(), length_, 0xFFFD, nullptr, &status);
    if (U_FAILURE(status)) return false;
    out.resize(start + static_cast<std::size_t>(written));
    return true;
  }

  uint32_t caseOptions_;
  const UNormalizer2* nfd_ = nullptr;
  const UNormalizer2* nfc_ = nullptr;
  const UNormalizer2* nfkd_ = nullptr;
  bool ready_ = false;
  Utf16Buffer buffers_[2];
  int index_ = 0;
  int32_t length_ = 0;  // units of the current buffer in use
};

// The folding of the two-byte characters below kTableEnd, for the fast path.
class LatinFolds {
 public:
  enum Kind : uint8_t {
    kGeneral,  // needs the general pipeline
    kAscii,    // folds to `bytes`, all ASCII
    kDropped,  // a nonspacing mark that folds to nothing
  };
  struct Fold {
    Kind kind = kGeneral;
    uint8_t length = 0;
    char bytes[3] = {};
  };

  explicit LatinFolds(bool turkic) {
    Pipeline pipeline(turkic);
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* nfc = unorm2_getNFCInstance(&status);
    if (U_FAILURE(status)) return;  // every entry stays kGeneral
    for (UChar32 c = 0x80; c < kTableEnd; ++c) {
      char utf8[2];
      int32_t size = 0;
      U8_APPEND_UNSAFE(utf8, size, c);
      std::string folded;
      if (!pipeline.fold(std::string_view(utf8, 2), folded)) continue;
      Fold& fold = folds_[static_cast<std::size_t>(c - 0x80)];
      if (u_charType(c) == U_NON_SPACING_MARK) {
        if (folded.empty()) fold.kind = kDropped;  // not U+0345, which folds to ι
        continue;
      }
      const bool ascii = std::all_of(folded.begin(), folded.end(),
                                     [](char b) { return static_cast<uint8_t>(b) < 0x80; });
      if (ascii && !folded.empty() && folded.size() <= sizeof fold.bytes &&
          u_getCombiningClass(c) == 0 && unorm2_hasBoundaryBefore(nfc, c)) {
        fold.kind = kAscii;
        fold.length = static_cast<uint8_t>(folded.size());
        std::memcpy(fold.bytes, folded.data(), folded.size());
      }
    }
  }

  // The entry for the character at s[i], or nullptr when s[i] does not
  // start a well-formed two-byte character below kTableEnd.
  const Fold* at(std::string_view s, std::size_t i) const {
    const uint8_t* bytes = bytesOf(s);
    if (i + 1 >= s.size() || bytes[i] < 0xC2 || bytes[i] > 0xDF || !U8_IS_TRAIL(bytes[i + 1])) {
      return nullptr;
    }
    const UChar32 c = ((bytes[i] & 0x1F) << 6) | (bytes[i + 1] & 0x3F);
    return c < kTableEnd ? &folds_[static_cast<std::size_t>(c - 0x80)] : nullptr;
  }

  // True when s[i] starts a character that folds to ASCII.
  bool foldsToAscii(std::string_view s, std::size_t i) const {
    if (static_cast<uint8_t>(s[i]) < 0x80) return true;
    const Fold* fold = at(s, i);
    return fold != nullptr && fold->kind == kAscii;
  }

  // The end of the fast unit at s[i]: a character that folds to ASCII, or a
  // nonspacing mark that folds to nothing, which is only a fast unit when
  // the last character before it that is not such a mark folds to ASCII (or
  // there is none). i when the character at i needs the general pipeline.
  std::size_t fastUnitEnd(std::string_view s, std::size_t i) const {
    if (static_cast<uint8_t>(s[i]) < 0x80) return i + 1;
    const Fold* fold = at(s, i);
    return fold == nullptr || fold->kind == kGeneral ? i : i + 2;
  }

 private:
  std::array<Fold, kTableEnd - 0x80> folds_;
};

// Built once per process from ICU's data and never changed afterwards.
const LatinFolds& latinFolds(bool turkic) {
  static const LatinFolds kRoot(false);
  static const LatinFolds kTurkic(true);
  return turkic ? kTurkic : kRoot;
}

// The ASCII skeleton of every character: its folding with each character
// that is not ASCII written as the byte 0xFF. A search word made of ASCII
// can only occur in a folded text where it occurs in the skeleton of the
// text (see appendAsciiSkeleton), and the skeleton needs no ICU once the
// table is built. The table is built block by block of 256 characters when
// a text first uses the block: a library uses few blocks, and folding all of
// Unicode would take a second. Blocks never change once built.
class AsciiSkeletons {
 public:
  struct Entry {
    // kUnknown when the skeleton is longer than `bytes`.
    uint8_t length = 0;
    char bytes[3] = {};
  };
  static constexpr uint8_t kUnknown = 0xFF;
  static constexpr int kBlockBits = 8;
  static constexpr UChar32 kBlockSize = 1 << kBlockBits;
  using Block = std::array<Entry, kBlockSize>;

  explicit AsciiSkeletons(bool turkic) : turkic_(turkic) {}

  // The block that holds `c`.
  const Block& block(UChar32 c) {
    const auto index = static_cast<std::size_t>(c >> kBlockBits);
    const Block* block = blocks_[index].load(std::memory_order_acquire);
    if (block == nullptr) {
      std::lock_guard lock(building_);
      block = blocks_[index].load(std::memory_order_relaxed);
      if (block == nullptr) {
        owned_[index] = build(c & ~(kBlockSize - 1));
        block = owned_[index].get();
        blocks_[index].store(block, std::memory_order_release);
      }
    }
    return *block;
  }

 private:
  std::unique_ptr<Block> build(UChar32 first) const {
    auto block = std::make_unique<Block>();
    Pipeline pipeline(turkic_);
    std::string folded;
    for (UChar32 c = first; c < first + kBlockSize; ++c) {
      Entry& entry = (*block)[static_cast<std::size_t>(c - first)];
      if (c < 0x80) {
        entry.length = 1;
        entry.bytes[0] = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 0x20 : c);
        continue;
      }
      char utf8[U8_MAX_LENGTH];
      int32_t size = 0;
      UBool error = false;
      U8_APPEND(utf8, size, U8_MAX_LENGTH, c, error);
      folded.clear();
      if (error || !pipeline.fold(std::string_view(utf8, static_cast<std::size_t>(size)), folded)) {
        entry.length = kUnknown;
        continue;
      }
      std::string skeleton;
      for (char byte : folded) {
        const auto b = static_cast<uint8_t>(byte);
        if (b < 0x80) {
          skeleton += byte;
        } else if (!U8_IS_TRAIL(b)) {
          skeleton += '\xFF';
        }
      }
      if (skeleton.size() > sizeof entry.bytes) {
        entry.length = kUnknown;
        continue;
      }
      entry.length = static_cast<uint8_t>(skeleton.size());
      std::memcpy(entry.bytes, skeleton.data(), skeleton.size());
    }
    return block;
  }

  static constexpr std::size_t kBlocks = (UCHAR_MAX_VALUE + 1) / kBlockSize;
  bool turkic_;
  std::array<std::atomic<const Block*>, kBlocks> blocks_{};
  std::array<std::unique_ptr<Block>, kBlocks> owned_;
  std::mutex building_;
};

AsciiSkeletons& asciiSkeletons(bool turkic) {
  static AsciiSkeletons kRoot(false);
  static AsciiSkeletons kTurkic(true);
  return turkic ? kTurkic : kRoot;
}

// Folds s from i while it consists of fast units; returns where it stopped:
// the end, or a character that needs the general pipeline. The character
// before i must be a fast unit, or i the start of the text.
std::size_t foldFast(std::string_view s, std::size_t i, bool turkic, const LatinFolds& table,
                     std::string& out) {
  while (true) {
    const std::size_t asciiEnd = skipAscii(s, i);
    foldAscii(s.substr(i, asciiEnd - i), turkic, out);
    i = asciiEnd;
    if (i == s.size()) return i;
    const std::size_t end = table.fastUnitEnd(s, i);
    if (end == i) return i;
    const LatinFolds::Fold* fold = table.at(s, i);
    if (fold->kind == LatinFolds::kAscii) out.append(fold->bytes, fold->length);
    i = end;
  }
}

// Where the segment for the general pipeline that starts at s[i] ends: at
// the start of the next run of fast units at least kMinFastRun bytes long,
// or at the end. Such a run starts with a character that folds to ASCII, so
// the segment ends where the text may be cut.
std::size_t generalSegmentEnd(std::string_view s, std::size_t i, const LatinFolds& table) {
  const uint8_t* bytes = bytesOf(s);
  std::size_t p = i;
  while (true) {
    // Step over characters that need the general pipeline.
    do {
      UChar32 c;
      U8_NEXT(bytes, p, s.size(), c);
    } while (p < s.size() && !table.foldsToAscii(s, p));
    if (p == s.size()) return p;
    std::size_t q = p;
    while (q < s.size() && q - p < kMinFastRun) {
      const std::size_t end = table.fastUnitEnd(s, q);
      if (end == q) break;
      q = end;
    }
    if (q - p >= kMinFastRun || q == s.size()) return p;
    p = q;  // too short to leave the general pipeline for
  }
}

// Folds s[from, to) through the pipeline, in segments that ICU can take. `to`
// must be a place where the text may be cut.
void foldGeneral(std::string_view s, std::size_t from, std::size_t to, Pipeline& pipeline,
                 std::string& out) {
  while (from < to) {
    std::size_t end = to;
    if (to - from > kMaxSegment) {
      end = pipeline.safeCut(s, from, from + kMaxSegment);
      // A megabyte without a single safe cut is not text; any character
      // boundary serves.
      if (end == from) {
        end = from + kMaxSegment;
        while (end > from && U8_IS_TRAIL(static_cast<uint8_t>(s[end]))) --end;
        if (end == from) end = from + kMaxSegment;
      }
    }
    const std::string_view segment = s.substr(from, end - from);
    if (!pipeline.fold(segment, out)) out.append(repairUtf8(segment));
    from = end;
  }
}

}  // namespace

SearchFolding::SearchFolding(const TextLocale& locale) : turkic_(locale.turkicCasing()) {}

void SearchFolding::appendFolded(std::string_view text, std::string& out) const {
  const LatinFolds& table = latinFolds(turkic_);
  std::size_t i = foldFast(text, 0, turkic_, table, out);
  if (i == text.size()) return;
  Pipeline pipeline(turkic_);
  while (i < text.size()) {
    const std::size_t end = generalSegmentEnd(text, i, table);
    foldGeneral(text, i, end, pipeline, out);
    i = foldFast(text, end, turkic_, table, out);
  }
}

void SearchFolding::appendFoldedWithoutFastPathForTesting(std::string_view text,
                                                          std::string& out) const {
  Pipeline pipeline(turkic_);
  foldGeneral(text, 0, text.size(), pipeline, out);
}

bool SearchFolding::appendAsciiSkeleton(std::string_view text, std::string& out) const {
  AsciiSkeletons& table = asciiSkeletons(turkic_);
  const uint8_t* bytes = bytesOf(text);
  const std::size_t start = out.size();
  // No character has a skeleton of more than three bytes, and only
  // characters of two bytes or more have one longer than a byte.
  out.resize(start + text.size() + text.size() / 2 + 1);
  char* const first = out.data() + start;
  char* to = first;
  std::size_t i = 0;
  bool known = true;
  // The block of the last character that was not ASCII: text in one script
  // mostly stays in one block.
  const AsciiSkeletons::Block* block = nullptr;
  UChar32 blockFirst = -AsciiSkeletons::kBlockSize;  // no block yet
  const AsciiSkeletons::Entry* entry = nullptr;
  while (i < text.size()) {
    // ASCII, eight bytes at a time, lower-cased as in lowerAscii().
    constexpr uint64_t kOnes = 0x0101010101010101ULL;
    while (text.size() - i >= 8) {
      uint64_t word;
      std::memcpy(&word, bytes + i, sizeof word);
      if ((word & (0x80 * kOnes)) != 0) break;
      word |= (((word + 0x3F * kOnes) ^ (word + 0x25 * kOnes)) & (0x80 * kOnes)) >> 2;
      std::memcpy(to, &word, sizeof word);
      to += 8;
      i += 8;
    }
    while (i < text.size() && bytes[i] < 0x80) {
      const uint8_t b = bytes[i++];
      *to++ = static_cast<char>(static_cast<unsigned>(b - 'A') < 26u ? b | 0x20 : b);
    }
    while (i < text.size() && bytes[i] >= 0x80) {
      UChar32 c;
      // Two- and three-byte characters decoded here, the rest by ICU.
      if (bytes[i] >= 0xC2 && bytes[i] < 0xE0 && i + 1 < text.size() && U8_IS_TRAIL(bytes[i + 1])) {
        c = ((bytes[i] & 0x1F) << 6) | (bytes[i + 1] & 0x3F);
        i += 2;
      } else if (bytes[i] >= 0xE1 && bytes[i] < 0xF0 && bytes[i] != 0xED && i + 2 < text.size() &&
                 U8_IS_TRAIL(bytes[i + 1]) && U8_IS_TRAIL(bytes[i + 2])) {
        c = ((bytes[i] & 0x0F) << 12) | ((bytes[i + 1] & 0x3F) << 6) | (bytes[i + 2] & 0x3F);
        i += 3;
      } else {
        U8_NEXT(bytes, i, text.size(), c);
      }
      if (c < 0) {
        entry = nullptr;
      } else {
        if (c < blockFirst || c >= blockFirst + AsciiSkeletons::kBlockSize) {
          block = &table.block(c);
          blockFirst = c & ~(AsciiSkeletons::kBlockSize - 1);
        }
        entry = &(*block)[static_cast<std::size_t>(c - blockFirst)];
      }
      if (entry == nullptr || (entry->length == 1 && entry->bytes[0] == '\xFF')) {
        // Ill-formed bytes read as U+FFFD. A run of characters without
        // ASCII is one 0xFF: no word of ASCII matches inside it either way.
        if (to == first || to[-1] != '\xFF') *to++ = '\xFF';
      } else if (entry->length == AsciiSkeletons::kUnknown) {
        known = false;
        i = text.size();
      } else {
        std::memcpy(to, entry->bytes, entry->length);
        to += entry->length;
      }
    }
  }
  out.resize(static_cast<std::size_t>(to - out.data()));
  return known;
}

std::string SearchFolding::normalizedForSearch(std::string_view text) const {
  std::string out;
  out.reserve(text.size());
  appendFolded(text, out);
  const std::string_view trimmed = trim(out);
  if (trimmed.size() != out.size()) {
    const auto begin = static_cast<std::size_t>(trimmed.data() - out.data());
    out.erase(begin + trimmed.size());
    out.erase(0, begin);
  }
  return out;
}

std::vector<std::string_view> queryTokens(std::string_view normalizedQuery) {
  return splitAtWhiteSpace(normalizedQuery);
}

}  // namespace orvane::text
