#include "common/search_folding.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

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

constexpr uint64_t kOnes = 0x0101010101010101ULL;

// `word` with its ASCII letters lower-cased; its bytes that are not ASCII
// come out changed. A byte is upper case when adding 0x3F sets its top bit
// ('A' and above) and adding 0x25 does not (not above 'Z'); with the top
// bits cleared first, no sum carries out of a byte.
inline uint64_t lowerAsciiWord(uint64_t word) {
  const uint64_t low = word & (0x7F * kOnes);
  return low | ((((low + 0x3F * kOnes) ^ (low + 0x25 * kOnes)) & (0x80 * kOnes)) >> 2);
}

// The number of bytes before the first one of `word` whose top bit is set
// in `high` (which has no other bits set, and one of them set), in memory
// order.
inline std::size_t bytesBefore(uint64_t high) {
  if constexpr (std::endian::native == std::endian::little) {
    return static_cast<std::size_t>(std::countr_zero(high)) / 8;
  } else {
    return static_cast<std::size_t>(std::countl_zero(high)) / 8;
  }
}

// Whether one of the bytes of `word` is `byte`.
inline bool holdsByte(uint64_t word, uint8_t byte) {
  const uint64_t x = word ^ (byte * kOnes);
  return ((x - kOnes) & ~x & (0x80 * kOnes)) != 0;
}

// Decodes the well-formed character of two to four bytes at bytes[i, n)
// into `c`; returns its length, or 0 when the bytes there are ill-formed.
inline int decodeUtf8(const uint8_t* bytes, std::size_t i, std::size_t n, char32_t& c) {
  const uint8_t lead = bytes[i];
  if (lead < 0xC2) return 0;
  if (lead < 0xE0) {
    if (n - i < 2 || !U8_IS_TRAIL(bytes[i + 1])) return 0;
    c = (char32_t{lead} & 0x1F) << 6 | (bytes[i + 1] & 0x3F);
    return 2;
  }
  if (lead < 0xF0) {
    if (n - i < 3 || !U8_IS_TRAIL(bytes[i + 1]) || !U8_IS_TRAIL(bytes[i + 2])) return 0;
    c = (char32_t{lead} & 0x0F) << 12 | (bytes[i + 1] & 0x3F) << 6 | (bytes[i + 2] & 0x3F);
    return c >= 0x800 && (c < 0xD800 || c > 0xDFFF) ? 3 : 0;
  }
  if (lead > 0xF4 || n - i < 4 || !U8_IS_TRAIL(bytes[i + 1]) || !U8_IS_TRAIL(bytes[i + 2]) ||
      !U8_IS_TRAIL(bytes[i + 3])) {
    return 0;
  }
  c = (char32_t{lead} & 0x07) << 18 | (bytes[i + 1] & 0x3F) << 12 | (bytes[i + 2] & 0x3F) << 6 |
      (bytes[i + 3] & 0x3F);
  return c >= 0x10000 && c <= 0x10FFFF ? 4 : 0;
}

// Looks characters up in a FoldTable, keeping the block of the last one:
// text in one script mostly stays in one block.
class FoldLookup {
 public:
  explicit FoldLookup(const FoldTable& table) : table_(table) {}

  const FoldTable::Entry& at(char32_t c) {
    if ((c >> FoldTable::kBlockBits) != blockIndex_) {
      block_ = &table_.block(c);
      blockIndex_ = c >> FoldTable::kBlockBits;
    }
    return (*block_)[c % FoldTable::kBlockSize];
  }

  // The entry of the character at s[i] (not ASCII), and its length in
  // `length`; a kGeneral entry when the bytes there are ill-formed.
  const FoldTable::Entry& at(std::string_view s, std::size_t i, int& length) {
    char32_t c;
    length = decodeUtf8(bytesOf(s), i, s.size(), c);
    return length == 0 ? kIllFormed : at(c);
  }

 private:
  static constexpr FoldTable::Entry kIllFormed = {{}, 0, FoldTable::Kind::kGeneral};

  const FoldTable& table_;
  const FoldTable::Block* block_ = nullptr;
  char32_t blockIndex_ = ~char32_t{0};
};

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
    if (decodeUtf8(bytes, last, s.size(), c) == 0) break;  // never: the fast path took it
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
  const FoldTable::Block* block = nullptr;
  char32_t blockIndex = ~char32_t{0};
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
          const uint64_t high = word & (0x80 * kOnes);
          const std::size_t ascii = high == 0 ? 8 : bytesBefore(high);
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
      const int length = decodeUtf8(bytes, i, n, c);
      if (length == 0) {
        stopped = true;
        break;
      }
      // The block of the last character, in locals that stores through `to`
      // cannot touch: text in one script mostly stays in one block.
      if ((c >> FoldTable::kBlockBits) != blockIndex) {
        block = &table.block(c);
        blockIndex = c >> FoldTable::kBlockBits;
      }
      const FoldTable::Entry& entry = (*block)[c % FoldTable::kBlockSize];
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
bool standsAlone(std::string_view s, std::size_t i, FoldLookup& lookup) {
  if (static_cast<uint8_t>(s[i]) < 0x80) return true;
  int length;
  const FoldTable::Kind kind = lookup.at(s, i, length).kind;
  return kind == FoldTable::Kind::kClosed || kind == FoldTable::Kind::kOpen;
}

// The end of the character at s[i] when the fast path could take it
// (roughly: an open character counts), else i.
std::size_t fastUnitEnd(std::string_view s, std::size_t i, FoldLookup& lookup) {
  if (static_cast<uint8_t>(s[i]) < 0x80) return i + 1;
  int length;
  return lookup.at(s, i, length).kind == FoldTable::Kind::kGeneral
             ? i
             : i + static_cast<std::size_t>(length);
}

// Where the segment for the general pipeline that starts at s[i] ends:
// before a character whose folding stands alone and which starts a fast
// run at least kMinFastRun bytes long, or at the end.
std::size_t generalSegmentEnd(std::string_view s, std::size_t i, const FoldTable& table) {
  const uint8_t* bytes = bytesOf(s);
  FoldLookup lookup(table);
  std::size_t p = i;
  while (true) {
    // Step over characters that need the general pipeline.
    do {
      UChar32 c;
      U8_NEXT(bytes, p, s.size(), c);
    } while (p < s.size() && !standsAlone(s, p, lookup));
    if (p == s.size()) return p;
    std::size_t q = p;
    while (q < s.size() && q - p < kMinFastRun) {
      const std::size_t end = fastUnitEnd(s, q, lookup);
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

    // Whether the skeleton (a known one) holds `byte`.
    bool holds(uint8_t byte) const {
      return (length > 0 && static_cast<uint8_t>(bytes[0]) == byte) ||
             (length > 1 && static_cast<uint8_t>(bytes[1]) == byte) ||
             (length > 2 && static_cast<uint8_t>(bytes[2]) == byte);
    }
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

  // What the skeletons of a group of 64 characters can hold, as bits: one
  // for each lower-case ASCII letter (bit 0 for 'a'), one for any digit,
  // one for any other byte and one for a skeleton too long to know. A group
  // is the characters whose UTF-8 forms share all bytes but the last: those
  // of two bytes by their first byte, those of three by their first two.
  static constexpr uint32_t kAnyDigit = 1u << 26;
  static constexpr uint32_t kAnyOther = 1u << 27;
  static constexpr uint32_t kAnyUnknown = 1u << 28;
  static constexpr std::size_t kTwoByteGroups = 32;
  static constexpr std::size_t kGroups = kTwoByteGroups + 1024;

  // The bit of `byte` in a group's mask.
  static uint32_t bitOf(uint8_t byte) {
    if (byte >= 'a' && byte <= 'z') return 1u << (byte - 'a');
    return byte >= '0' && byte <= '9' ? kAnyDigit : kAnyOther;
  }

  // The mask of the group of the character whose UTF-8 form starts with
  // `lead` (0xC0 to 0xEF) and `second`. Ill-formed forms land in some group
  // too: a mask may say more than the bytes can hold, never less.
  uint32_t groupMask(uint8_t lead, uint8_t second) {
    const std::size_t group =
        lead < 0xE0 ? lead & 0x1Fu : kTwoByteGroups + ((lead & 0x0Fu) << 6 | (second & 0x3Fu));
    const uint32_t known = groups_[group].load(std::memory_order_relaxed);
    if (known != 0) return known;
    const auto first =
        static_cast<UChar32>(lead < 0xE0 ? group << 6 : (group - kTwoByteGroups) << 6);
    const Block& entries = block(first);
    uint32_t mask = kGroupKnown;
    for (UChar32 c = first; c < first + 64; ++c) {
      const Entry& entry = entries[static_cast<std::size_t>(c & (kBlockSize - 1))];
      if (entry.length == kUnknown) {
        mask |= kAnyUnknown;
        continue;
      }
      for (std::size_t k = 0; k < entry.length; ++k) {
        mask |= bitOf(static_cast<uint8_t>(entry.bytes[k]));
      }
    }
    // Threads that compute a group at once store the same mask.
    groups_[group].store(mask, std::memory_order_relaxed);
    return mask;
  }

 private:
  static constexpr uint32_t kGroupKnown = 1u << 31;

  std::unique_ptr<Block> build(UChar32 first) const {
    auto block = std::make_unique<Block>();
    FoldingPipeline pipeline(turkic_);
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
  // groupMask() of each group, 0 until computed.
  std::array<std::atomic<uint32_t>, kGroups> groups_{};
};

AsciiSkeletons& asciiSkeletons(bool turkic) {
  static AsciiSkeletons kRoot(false);
  static AsciiSkeletons kTurkic(true);
  return turkic ? kTurkic : kRoot;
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

namespace {

// The first bytes of the UTF-8 forms of the characters whose skeletons
// hold ASCII, or are too long for the table: C3 to C8 (Latin), CD (U+037E,
// the Greek question mark, is ';'), E1 to E3 (Latin Extended Additional,
// letter-like symbols, the ideographic space) and EF (ligatures, fullwidth
// forms), taken from ICU's data by a test over every character. Given here
// as ranges a stretch is quickly tested against: C3 to CD, E1 to E3, and EF.
constexpr uint8_t kAsciiLeads[][2] = {{0xC3, 0xCD}, {0xE1, 0xE3}, {0xEF, 0xEF}};

// The bytes of a stretch of text that findInAsciiSkeleton() looks at, one
// bit each, in text order.
struct StretchBits {
  uint64_t anchors;      // the anchor byte, in either case for a letter
  uint64_t leads;        // bytes that start a character whose skeleton may hold ASCII
  uint64_t backslashes;  // backslashes, which may start an escape of JSON
};

// Reads stretches of kStretch bytes for the bits of an anchor byte.
class StretchReader {
 public:
  static constexpr std::size_t kStretch = 64;

  StretchReader(uint8_t anchor, uint8_t caseBit) : anchor_(anchor), caseBit_(caseBit) {}

  StretchBits read(const uint8_t* p) const {
    StretchBits bits{0, 0, 0};
    for (std::size_t k = 0; k < kStretch; k += 16) {
      const Bits16 read = read16(p + k);
      bits.anchors |= uint64_t{read.anchors} << k;
      bits.leads |= uint64_t{read.leads} << k;
      bits.backslashes |= uint64_t{read.backslashes} << k;
    }
    return bits;
  }

 private:
  struct Bits16 {
    uint32_t anchors;
    uint32_t leads;
    uint32_t backslashes;
  };

#if defined(__SSE2__)
  // The bytes of `bytes` from `range[0]` to `range[1]`, as 0xFF.
  static __m128i inRange(__m128i bytes, const uint8_t (&range)[2]) {
    const __m128i above = _mm_sub_epi8(bytes, _mm_set1_epi8(static_cast<char>(range[0])));
    const __m128i width = _mm_set1_epi8(static_cast<char>(range[1] - range[0]));
    return _mm_cmpeq_epi8(_mm_min_epu8(above, width), above);
  }

  Bits16 read16(const uint8_t* p) const {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i folded = _mm_or_si128(bytes, _mm_set1_epi8(static_cast<char>(caseBit_)));
    const auto anchors = static_cast<uint32_t>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(folded, _mm_set1_epi8(static_cast<char>(anchor_)))));
    const __m128i leads =
        _mm_or_si128(_mm_or_si128(inRange(bytes, kAsciiLeads[0]), inRange(bytes, kAsciiLeads[1])),
                     inRange(bytes, kAsciiLeads[2]));
    const auto backslashes =
        static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'))));
    return {anchors, static_cast<uint32_t>(_mm_movemask_epi8(leads)), backslashes};
  }
#else
  Bits16 read16(const uint8_t* p) const {
    Bits16 bits{0, 0, 0};
    for (uint32_t k = 0; k < 16; ++k) {
      if ((p[k] | caseBit_) == anchor_) bits.anchors |= 1u << k;
      for (const auto& range : kAsciiLeads) {
        if (p[k] >= range[0] && p[k] <= range[1]) bits.leads |= 1u << k;
      }
      if (p[k] == '\\') bits.backslashes |= 1u << k;
    }
    return bits;
  }
#endif

  uint8_t anchor_;
  uint8_t caseBit_;
};

// What the skeleton holds around an anchor byte of the text.
enum class AnchorMatch { no, yes, unsure };

// Whether `skeleton` byte `s` is word byte `w`: ASCII letters of the text
// are compared in either case, since the skeleton lower-cases them.
inline bool sameAscii(uint8_t s, char w) {
  const auto c = static_cast<uint8_t>(w);
  return (c >= 'a' && c <= 'z' ? (s | 0x20) : s) == c;
}

// Compares the skeleton of the text next to an anchor byte with the word,
// walking outwards from the anchor: ASCII byte by byte, other characters by
// their skeletons from the table. The character boundaries are those the
// skeleton is built on: ASCII bytes always stand alone, and a well-formed
// character starts where the previous one ends.
class AnchorWalk {
 public:
  AnchorWalk(AsciiSkeletons& table, const uint8_t* bytes, std::size_t size, std::string_view word)
      : table_(table), bytes_(bytes), size_(size), word_(word) {}

  // Whether word[0, anchor) ends the skeleton of bytes[0, at).
  AnchorMatch left(std::size_t at, std::size_t anchor) const {
    std::size_t k = anchor;  // word[0, k) is still to match
    std::size_t i = at;      // ... against the skeleton of bytes[0, i)
    while (k > 0) {
      if (i == 0) return AnchorMatch::no;
      const uint8_t b = bytes_[i - 1];
      if (b < 0x80) {
        if (!sameAscii(b, word_[--k])) return AnchorMatch::no;
        --i;
        continue;
      }
      // The character that ends here: its first byte is at most three
      // continuation bytes back, and it must end exactly here.
      std::size_t lead = i - 1;
      while (lead > 0 && i - lead < 4 && U8_IS_TRAIL(bytes_[lead])) --lead;
      char32_t c;
      const int length = decodeUtf8(bytes_, lead, size_, c);
      if (length == 0 || lead + static_cast<std::size_t>(length) != i) return AnchorMatch::unsure;
      const AsciiSkeletons::Entry& entry = entryOf(c);
      if (entry.length == AsciiSkeletons::kUnknown) return AnchorMatch::unsure;
      for (std::size_t e = entry.length; e > 0 && k > 0; --e) {
        if (static_cast<uint8_t>(entry.bytes[e - 1]) != static_cast<uint8_t>(word_[--k])) {
          return AnchorMatch::no;
        }
      }
      i = lead;
    }
    return AnchorMatch::yes;
  }

  // Whether word[from, end) starts the skeleton of bytes[at, size).
  AnchorMatch right(std::size_t at, std::size_t from) const {
    std::size_t j = from;
    std::size_t i = at;
    while (j < word_.size()) {
      if (i >= size_) return AnchorMatch::no;
      const uint8_t b = bytes_[i];
      if (b < 0x80) {
        if (!sameAscii(b, word_[j++])) return AnchorMatch::no;
        ++i;
        continue;
      }
      char32_t c;
      const int length = decodeUtf8(bytes_, i, size_, c);
      // Ill-formed bytes read as U+FFFD, whose skeleton is 0xFF: no word
      // byte.
      if (length == 0) return AnchorMatch::no;
      const AsciiSkeletons::Entry& entry = entryOf(c);
      if (entry.length == AsciiSkeletons::kUnknown) return AnchorMatch::unsure;
      for (std::size_t e = 0; e < entry.length && j < word_.size(); ++e) {
        if (static_cast<uint8_t>(entry.bytes[e]) != static_cast<uint8_t>(word_[j++])) {
          return AnchorMatch::no;
        }
      }
      i += static_cast<std::size_t>(length);
    }
    return AnchorMatch::yes;
  }

 private:
  const AsciiSkeletons::Entry& entryOf(char32_t c) const {
    const auto code = static_cast<UChar32>(c);
    return table_.block(code)[static_cast<std::size_t>(code & (AsciiSkeletons::kBlockSize - 1))];
  }

  AsciiSkeletons& table_;
  const uint8_t* bytes_;
  std::size_t size_;
  std::string_view word_;
};

// Whether the word lies around its anchor byte, an ASCII byte at bytes[at].
AnchorMatch matchAround(const AnchorWalk& walk, std::size_t at, std::size_t anchor) {
  const AnchorMatch right = walk.right(at + 1, anchor + 1);
  if (right == AnchorMatch::no) return right;
  const AnchorMatch left = walk.left(at, anchor);
  if (left == AnchorMatch::no) return left;
  return left == AnchorMatch::yes && right == AnchorMatch::yes ? AnchorMatch::yes
                                                               : AnchorMatch::unsure;
}

// Whether the word lies around the anchor byte where the skeleton of a
// character that is not ASCII holds it: the character at bytes[at], of
// `length` bytes, with skeleton `entry`. The word's anchor byte may stand
// at each place of the skeleton that holds it; the rest of the skeleton
// must match the word on both sides, and the text around the character
// what is left of it.
AnchorMatch matchInside(const AnchorWalk& walk, const AsciiSkeletons::Entry& entry, std::size_t at,
                        std::size_t length, std::string_view word, std::size_t anchor) {
  auto same = [](char a, char b) { return static_cast<uint8_t>(a) == static_cast<uint8_t>(b); };
  AnchorMatch found = AnchorMatch::no;
  for (std::size_t k = 0; k < entry.length; ++k) {
    if (!same(entry.bytes[k], word[anchor])) continue;
    std::size_t w = anchor;  // word[0, w) is left to match before the anchor
    std::size_t e = k;
    while (w > 0 && e > 0 && same(entry.bytes[e - 1], word[w - 1])) --w, --e;
    if (w > 0 && e > 0) continue;
    std::size_t r = anchor + 1;  // word[r, end) is left to match after it
    e = k + 1;
    while (r < word.size() && e < entry.length && same(entry.bytes[e], word[r])) ++r, ++e;
    if (r < word.size() && e < entry.length) continue;
    const AnchorMatch right = walk.right(at + length, r);
    if (right == AnchorMatch::no) continue;
    const AnchorMatch left = walk.left(at, w);
    if (left == AnchorMatch::no) continue;
    if (left == AnchorMatch::yes && right == AnchorMatch::yes) return AnchorMatch::yes;
    found = AnchorMatch::unsure;
  }
  return found;
}

}  // namespace

bool SearchFolding::skeletonMayHoldAscii(uint8_t leadByte) {
  return std::any_of(std::begin(kAsciiLeads), std::end(kAsciiLeads), [&](const auto& range) {
    return leadByte >= range[0] && leadByte <= range[1];
  });
}

SearchFolding::SkeletonFind SearchFolding::findInAsciiSkeleton(std::string_view text,
                                                               const WordFinder& finder,
                                                               bool* unicodeEscapes) const {
  const std::string_view word = finder.word();
  if (word.empty()) return SkeletonFind::found;
  AsciiSkeletons& table = asciiSkeletons(turkic_);
  const uint8_t* bytes = bytesOf(text);
  const std::size_t size = text.size();
  const std::size_t anchorIndex = finder.anchor();
  const auto anchor = static_cast<uint8_t>(word[anchorIndex]);
  const uint8_t caseBit = anchor >= 'a' && anchor <= 'z' ? 0x20 : 0;
  const uint32_t anchorBits = AsciiSkeletons::bitOf(anchor) | AsciiSkeletons::kAnyUnknown;
  // Set once an occurrence may hide where only the skeleton shows it; the
  // text is then still searched for an occurrence that needs no skeleton.
  bool unsure = false;
  bool escapeSeen = false;  // a backslash followed by 'u', when unicodeEscapes asks
  constexpr auto kSkeletonBlockSize = static_cast<char32_t>(AsciiSkeletons::kBlockSize);
  const AsciiSkeletons::Block* block = nullptr;
  char32_t blockFirst = 0;
  const AnchorWalk walk(table, bytes, size, word);

  const StretchReader reader(anchor, caseBit);
  constexpr std::size_t kStretch = StretchReader::kStretch;
  for (std::size_t i = 0; i < size; i += kStretch) {
    StretchBits bits;
    if (size - i >= kStretch) {
      bits = reader.read(bytes + i);
    } else {
      uint8_t last[kStretch] = {};
      std::memcpy(last, bytes + i, size - i);
      bits = reader.read(last);
      const uint64_t inText = (uint64_t{1} << (size - i)) - 1;
      bits.anchors &= inText;
      bits.leads &= inText;
      bits.backslashes &= inText;
    }
    if (unicodeEscapes != nullptr && !escapeSeen) {
      for (uint64_t slashes = bits.backslashes; slashes != 0; slashes &= slashes - 1) {
        const std::size_t at = i + static_cast<std::size_t>(std::countr_zero(slashes));
        if (at + 1 < size && bytes[at + 1] == 'u') {
          escapeSeen = true;
          break;
        }
      }
    }
    if ((bits.anchors | bits.leads) == 0) continue;
    for (uint64_t hits = bits.anchors; hits != 0; hits &= hits - 1) {
      const std::size_t at = i + static_cast<std::size_t>(std::countr_zero(hits));
      const AnchorMatch match = matchAround(walk, at, anchorIndex);
      if (match == AnchorMatch::yes) return SkeletonFind::found;
      unsure = unsure || match == AnchorMatch::unsure;
    }
    // A character that is not ASCII matters when its skeleton holds the
    // anchor byte: the word is then matched around it as around an ASCII
    // one. The mask of its group mostly says it does not; ill-formed bytes
    // read as U+FFFD, whose skeleton holds no ASCII.
    for (uint64_t leads = bits.leads; leads != 0; leads &= leads - 1) {
      const std::size_t at = i + static_cast<std::size_t>(std::countr_zero(leads));
      const uint8_t second = at + 1 < size ? bytes[at + 1] : 0;
      if ((table.groupMask(bytes[at], second) & anchorBits) == 0) continue;
      char32_t c;
      const int length = decodeUtf8(bytes, at, size, c);
      if (length == 0) continue;
      if (block == nullptr || c < blockFirst || c - blockFirst >= kSkeletonBlockSize) {
        block = &table.block(static_cast<UChar32>(c));
        blockFirst = c & ~(kSkeletonBlockSize - 1);
      }
      const AsciiSkeletons::Entry& entry = (*block)[c - blockFirst];
      if (entry.length == AsciiSkeletons::kUnknown) {
        unsure = true;
        continue;
      }
      if (!entry.holds(anchor)) continue;
      const AnchorMatch match =
          matchInside(walk, entry, at, static_cast<std::size_t>(length), word, anchorIndex);
      if (match == AnchorMatch::yes) return SkeletonFind::found;
      unsure = unsure || match == AnchorMatch::unsure;
    }
  }
  if (unicodeEscapes != nullptr) *unicodeEscapes = escapeSeen;
  return unsure ? SkeletonFind::unsure : SkeletonFind::absent;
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
