// The general folding pipeline for search, on top of ICU: every step of
// folding applied to a whole segment of text.
#ifndef ORVANE_COMMON_SEARCH_FOLDING_PIPELINE_H_
#define ORVANE_COMMON_SEARCH_FOLDING_PIPELINE_H_

#include <unicode/unorm2.h>
#include <unicode/utypes.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace orvane::text {

// Folds a segment of text in five steps, each over the whole segment:
// width folding (only characters with a <wide> or <narrow> decomposition,
// each to the character it names), full case folding (Turkic rules when
// asked), canonical decomposition, removal of nonspacing marks (general
// category Mn) and canonical composition. SearchFolding and its tables are
// built on it. Keeps scratch buffers between calls, so one pipeline serves
// many segments; not to be shared between threads.
class FoldingPipeline {
 public:
  // Segments longer than this must be cut first (see safeCut): ICU lengths
  // are int32_t, and the scratch buffers stay small.
  static constexpr std::size_t kMaxSegment = std::size_t{1} << 20;

  explicit FoldingPipeline(bool turkic);
  FoldingPipeline(const FoldingPipeline&) = delete;
  FoldingPipeline& operator=(const FoldingPipeline&) = delete;

  // Appends the folding of `segment` (at most kMaxSegment bytes; ill-formed
  // UTF-8 reads as U+FFFD) to `out`, in NFC. False when ICU failed (out of
  // memory, missing data); `out` is then as before.
  bool fold(std::string_view segment, std::string& out);

  // The last place at or before `limit` in `s` (after `from`) where cutting
  // the text cannot change its folding: before a character of combining
  // class zero that composes with nothing before it and is no nonspacing
  // mark. `from` when there is none.
  std::size_t safeCut(std::string_view s, std::size_t from, std::size_t limit) const;

 private:
  // A UTF-16 buffer that only grows and is never cleared, so that a text of
  // many segments allocates once and nothing is filled in vain.
  class Utf16Buffer {
   public:
    UChar* reserve(std::size_t capacity);
    UChar* data() const { return data_.get(); }
    int32_t capacity() const { return static_cast<int32_t>(capacity_); }

   private:
    std::unique_ptr<UChar[]> data_;
    std::size_t capacity_ = 0;
  };

  UChar* current() const { return buffers_[index_].data(); }
  Utf16Buffer& other() { return buffers_[1 - index_]; }
  // Makes the other buffer current after a step wrote its result there.
  void flip() { index_ = 1 - index_; }

  bool toUtf16(std::string_view segment);
  bool foldWidth();
  bool foldCase();
  bool normalize(const UNormalizer2* form);
  bool dropNonspacingMarks();
  bool appendUtf8(std::string& out);

  uint32_t caseOptions_;
  const UNormalizer2* nfd_ = nullptr;
  const UNormalizer2* nfc_ = nullptr;
  const UNormalizer2* nfkd_ = nullptr;
  bool ready_ = false;
  Utf16Buffer buffers_[2];
  int index_ = 0;
  int32_t length_ = 0;  // units of the current buffer in use
};

}  // namespace orvane::text

#endif  // ORVANE_COMMON_SEARCH_FOLDING_PIPELINE_H_
