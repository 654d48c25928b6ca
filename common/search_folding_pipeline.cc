#include "common/search_folding_pipeline.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstring>

namespace orvane::text {
namespace {

bool isWidthVariant(UChar32 c) {
  // Every character with a <wide> or <narrow> decomposition lies in U+3000
  // to U+FFEE; the range test keeps the property lookup off the common path.
  if (c < 0x3000 || c > 0xFFEE) return false;
  const int type = u_getIntPropertyValue(c, UCHAR_DECOMPOSITION_TYPE);
  return type == U_DT_WIDE || type == U_DT_NARROW;
}

}  // namespace

UChar* FoldingPipeline::Utf16Buffer::reserve(std::size_t capacity) {
  if (capacity > capacity_) {
    capacity_ = std::max(capacity, 2 * capacity_);
    data_ = std::make_unique_for_overwrite<UChar[]>(capacity_);
  }
  return data_.get();
}

FoldingPipeline::FoldingPipeline(bool turkic)
    : caseOptions_(turkic ? U_FOLD_CASE_EXCLUDE_SPECIAL_I : U_FOLD_CASE_DEFAULT) {
  UErrorCode status = U_ZERO_ERROR;
  nfd_ = unorm2_getNFDInstance(&status);
  nfc_ = unorm2_getNFCInstance(&status);
  nfkd_ = unorm2_getNFKDInstance(&status);
  ready_ = U_SUCCESS(status);
}

bool FoldingPipeline::fold(std::string_view segment, std::string& out) {
  if (!ready_) return false;
  const std::size_t outSize = out.size();
  if (toUtf16(segment) && foldWidth() && foldCase() && normalize(nfd_) && dropNonspacingMarks() &&
      normalize(nfc_) && appendUtf8(out)) {
    return true;
  }
  out.resize(outSize);
  return false;
}

std::size_t FoldingPipeline::safeCut(std::string_view s, std::size_t from,
                                     std::size_t limit) const {
  const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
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

bool FoldingPipeline::toUtf16(std::string_view segment) {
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
bool FoldingPipeline::foldWidth() {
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

bool FoldingPipeline::foldCase() {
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

bool FoldingPipeline::normalize(const UNormalizer2* form) {
  UErrorCode status = U_ZERO_ERROR;
  const UChar* src = current();
  if (unorm2_spanQuickCheckYes(form, src, length_, &status) == length_) return U_SUCCESS(status);
  Utf16Buffer& dest = other();
  dest.reserve(2 * static_cast<std::size_t>(length_) + 16);
  int32_t normalized = unorm2_normalize(form, src, length_, dest.data(), dest.capacity(), &status);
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

bool FoldingPipeline::dropNonspacingMarks() {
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

bool FoldingPipeline::appendUtf8(std::string& out) {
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

}  // namespace orvane::text
