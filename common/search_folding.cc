#include "common/search_folding.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "common/ascii_words.h"
#include "common/search_folding_pipeline.h"
#include "common/search_folding_table.h"
#include "common/text.h"
#include "common/utf8.h"

// Why the fast path is exact, and where a text may be cut into segments.
//
// Every step of the general pipeline except composition works character by
// character: width folding, case folding (u_strFoldCase has no context:
// final sigma folds to σ like any other), decomposition (canonical
// reordering only moves characters of non-zero combining class, and never
// across one of class zero) and the removal of nonspacing marks. So a
// character whose folding decomposes into characters of class zero, the
// first of which composes with nothing before it, folds the same wherever
// it stands, as long as its folding composes with nothing after it; and a
// text may be cut before such a character, each segment folded on its own
// and the results joined. FoldTable holds these foldings (search_folding_
// table.h). ASCII needs no table: it only needs lower-casing (and I -> ı
// under Turkic rules), no ASCII character is the second of a composition
// pair, and the pairs that start with one end in a nonspacing mark, which
// is gone before composition.
//
// The fast path copies foldings from the table as long as they stand
// alone, and skips characters that fold to nothing (nonspacing marks). An
// open character (one that a character after it may compose with) is fast
// only when the next character that folding keeps stands alone: no such
// character composes with one before it. So where the fast path stops
// after an open character and any marks after it, it gives them back to
// the general pipeline with what follows (jamo ᄀ, U+0301, jamo ᅡ compose
// into 가 once the mark is gone).

namespace orvane::text {
namespace {

// A fast run shorter than this inside other text goes through ICU with its
// neighbours: calling into ICU for every word would cost more than it saves.
constexpr std::size_t kMinFastRun = 32;

constexpr std::string_view kDotlessI = "\xC4\xB1";  // U+0131

const uint8_t* bytesOf(std::string_view s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// The entry of the character at s[i] (not ASCII), and its length in
// `length`; a kGeneral entry when the bytes there are ill-formed.
const FoldEntry& entryAt(std::string_view s, std::size_t i, int& length,
                         FoldTable::Cursor& cursor) {
  static constexpr FoldEntry kIllFormed = {{}, 0, FoldKind::kGeneral};
  char32_t c;
  length = decodeMultibyteUtf8(bytesOf(s), i, s.size(), c);
  return length == 0 ? kIllFormed : cursor.at(c);
}

// Collects foldings in a buffer and appends them to `out` in larger pieces:
// appending a few bytes at a time to a string costs more than looking them
// up.
class FoldWriter {
 public:
  static constexpr std::size_t kCapacity = 2048;

  explicit FoldWriter(std::string& out) : out_(out) {}
  ~FoldWriter() { flush(); }
  FoldWriter(const FoldWriter&) = delete;
  FoldWriter& operator=(const FoldWriter&) = delete;

  // Where to write up to `n` bytes (at most kCapacity); commit() takes them.
  char* reserve(std::size_t n) {
    if (used_ > kCapacity - n) [[unlikely]]
      flush();
    return buffer_ + used_;
  }
  void commit(const char* end) { used_ = static_cast<std::size_t>(end - buffer_); }
  // The size of the folding written so far, and a way back to it.
  std::size_t size() const { return out_.size() + used_; }
  void truncate(std::size_t size) {
    flush();
    out_.resize(size);
  }

  // Out of line, so that the loops that write keep their registers.
  [[gnu::noinline]] void flush() {
    out_.append(buffer_, used_);
    used_ = 0;
  }

 private:
  std::string& out_;
  std::size_t used_ = 0;
  char buffer_[kCapacity];
};

// Input bytes that the fast path folds between two checks of the room
// left: a byte of ASCII folds to at most two (I to ı), another character of
// two bytes or more to at most six, and stores write eight bytes at a time.
constexpr std::size_t kChunk = 256;
constexpr std::size_t kChunkRoom = 3 * (kChunk + 8) + 8;
static_assert(sizeof(FoldTable::Entry) == 8 && sizeof(FoldTable::Entry::bytes) <= 6);
static_assert(kChunkRoom <= FoldWriter::kCapacity);

// The fast path stopped at s[stop] (after `start`), before a character that
// needs the general pipeline. When the last character before it that
// folding keeps (after any dropped marks) is open, that character goes to
// the general pipeline too: takes its folding back from `writer` and
// returns where it starts. Else returns `stop`.
[[gnu::noinline]] std::size_t giveBackOpen(std::string_view s, std::size_t start, std::size_t stop,
                                           const FoldTable& table, FoldWriter& writer) {
  const uint8_t* bytes = bytesOf(s);
  std::size_t last = stop;
  while (last > start) {
    do {
      --last;
    } while (last > start && U8_IS_TRAIL(bytes[last]));
    if (bytes[last] < 0x80) break;
    char32_t c;
    if (decodeMultibyteUtf8(bytes, last, s.size(), c) == 0) break;  // never: the fast path took it
    const FoldTable::Entry& entry = table.at(c);
    if (entry.kind == FoldTable::Kind::kOpen) {
      writer.truncate(writer.size() - entry.length);
      return last;
    }
    if (entry.kind != FoldTable::Kind::kDropped) break;
  }
  return stop;
}

// Folds s from i while its characters' foldings stand alone; returns where
// it stopped: the end, or a character that needs the general pipeline (or,
// when an open character and marks come before that, the open character).
// The text may be cut at i: i is 0, or a character whose folding stands
// alone. kTurkic: I folds to ı.
template <bool kTurkic>
std::size_t foldFast(std::string_view s, std::size_t i, const FoldTable& table, std::string& out) {
  const uint8_t* bytes = bytesOf(s);
  const std::size_t n = s.size();
  const std::size_t start = i;
  // The block of the last character, in a local that stores through `to`
  // cannot touch: text in one script mostly stays in one block.
  FoldTable::Cursor cursor(table);
  FoldWriter writer(out);
  bool stopped = false;
  while (i < n && !stopped) {
    // Stores write whole words and entries: the bytes beyond a folding are
    // overwritten by what follows, or never committed.
    char* to = writer.reserve(kChunkRoom);
    const std::size_t chunkEnd = std::min(n, i + kChunk);
    // Words of eight bytes that start before this are in the text and the chunk.
    const std::size_t wordsEnd = n < 8 ? 0 : std::min(chunkEnd, n - 7);
    while (i < chunkEnd) {
      if (bytes[i] < 0x80) {
        // Eight bytes at a time while they are ASCII (and hold no I under
        // Turkic rules); else one.
        const std::size_t from = i;
        while (i < wordsEnd) {
          uint64_t word;
          std::memcpy(&word, bytes + i, sizeof word);
          if (kTurkic && holdsByte(word, 'I')) break;
          const uint64_t lowered = lowerAsciiWord(word);
          std::memcpy(to, &lowered, sizeof lowered);
          const std::size_t ascii = asciiBytesIn(word);
          to += ascii;
          i += ascii;
          if (ascii < 8) break;
        }
        if (i != from) continue;
        const uint8_t b = bytes[i++];
        if (kTurkic && b == 'I') {
          std::memcpy(to, kDotlessI.data(), kDotlessI.size());
          to += kDotlessI.size();
        } else {
          *to++ = static_cast<char>(static_cast<unsigned>(b - 'A') < 26u ? b | 0x20 : b);
        }
        continue;
      }
      char32_t c;
      const int length = decodeMultibyteUtf8(bytes, i, n, c);
      if (length == 0) {
        stopped = true;
        break;
      }
      const FoldTable::Entry& entry = cursor.at(c);
      if (entry.kind == FoldTable::Kind::kGeneral) {
        stopped = true;
        break;
      }
      std::memcpy(to, &entry, sizeof entry);  // a dropped character's folding is empty
      to += entry.length;
      i += static_cast<std::size_t>(length);
    }
    writer.commit(to);
  }
  return i == n ? i : giveBackOpen(s, start, i, table, writer);
}

// Whether the character at s[i] folds on its own and the text may be cut
// before it.
bool standsAlone(std::string_view s, std::size_t i, FoldTable::Cursor& cursor) {
  if (static_cast<uint8_t>(s[i]) < 0x80) return true;
  int length;
  const FoldTable::Kind kind = entryAt(s, i, length, cursor).kind;
  return kind == FoldTable::Kind::kClosed || kind == FoldTable::Kind::kOpen;
}

// The end of the character at s[i] when the fast path could take it
// (roughly: an open character counts), else i.
std::size_t fastUnitEnd(std::string_view s, std::size_t i, FoldTable::Cursor& cursor) {
  if (static_cast<uint8_t>(s[i]) < 0x80) return i + 1;
  int length;
  return entryAt(s, i, length, cursor).kind == FoldTable::Kind::kGeneral
             ? i
             : i + static_cast<std::size_t>(length);
}

// Where the segment for the general pipeline that starts at s[i] ends:
// before a character whose folding stands alone and which starts a fast
// run at least kMinFastRun bytes long, or at the end.
std::size_t generalSegmentEnd(std::string_view s, std::size_t i, const FoldTable& table) {
  const uint8_t* bytes = bytesOf(s);
  FoldTable::Cursor cursor(table);
  std::size_t p = i;
  while (true) {
    // Step over characters that need the general pipeline.
    do {
      UChar32 c;
      U8_NEXT(bytes, p, s.size(), c);
    } while (p < s.size() && !standsAlone(s, p, cursor));
    if (p == s.size()) return p;
    std::size_t q = p;
    while (q < s.size() && q - p < kMinFastRun) {
      const std::size_t end = fastUnitEnd(s, q, cursor);
      if (end == q) break;
      q = end;
    }
    if (q - p >= kMinFastRun || q == s.size()) return p;
    p = q;  // too short to leave the general pipeline for
  }
}

// Folds s[from, to) through the pipeline, in segments that ICU can take. `to`
// must be a place where the text may be cut.
void foldGeneral(std::string_view s, std::size_t from, std::size_t to, FoldingPipeline& pipeline,
                 std::string& out) {
  while (from < to) {
    std::size_t end = to;
    if (to - from > FoldingPipeline::kMaxSegment) {
      end = pipeline.safeCut(s, from, from + FoldingPipeline::kMaxSegment);
      // A megabyte without a single safe cut is not text; any character
      // boundary serves.
      if (end == from) {
        end = from + FoldingPipeline::kMaxSegment;
        while (end > from && U8_IS_TRAIL(static_cast<uint8_t>(s[end]))) --end;
        if (end == from) end = from + FoldingPipeline::kMaxSegment;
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
  const FoldTable& table = FoldTable::forCasing(turkic_);
  const auto fast = turkic_ ? foldFast<true> : foldFast<false>;
  std::size_t i = fast(text, 0, table, out);
  if (i == text.size()) return;
  FoldingPipeline pipeline(turkic_);
  while (i < text.size()) {
    const std::size_t end = generalSegmentEnd(text, i, table);
    foldGeneral(text, i, end, pipeline, out);
    i = fast(text, end, table, out);
  }
}

void SearchFolding::appendFoldedWithoutFastPathForTesting(std::string_view text,
                                                          std::string& out) const {
  FoldingPipeline pipeline(turkic_);
  foldGeneral(text, 0, text.size(), pipeline, out);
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
