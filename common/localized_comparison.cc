#include "common/localized_comparison.h"

#include <unicode/uchar.h>
#include <unicode/ucol.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>

namespace orvane::text {
namespace {

// Texts are compared on at most this many bytes, which keeps every ICU
// length, tripled by case folding, inside int32_t. Names that long do not
// occur; the bound only keeps absurd input defined.
constexpr std::size_t kMaxComparedBytes = INT32_MAX / 4;

// The case-folded UTF-16 form of `text` in `folded`; `scratch` holds the
// unfolded form on the way.
void foldToUtf16(std::string_view text, uint32_t caseOptions, std::u16string& scratch,
                 std::u16string& folded) {
  text = text.substr(0, std::min(text.size(), kMaxComparedBytes));
  scratch.resize(text.size());
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(scratch.data(), static_cast<int32_t>(scratch.size()), &length, text.data(),
                       static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) length = 0;
  // Full case folding turns one unit into at most three.
  folded.resize(3 * static_cast<std::size_t>(length));
  status = U_ZERO_ERROR;
  const int32_t foldedLength = u_strFoldCase(folded.data(), static_cast<int32_t>(folded.size()),
                                             scratch.data(), length, caseOptions, &status);
  if (U_FAILURE(status)) {
    folded.assign(scratch.data(), static_cast<std::size_t>(length));
  } else {
    folded.resize(static_cast<std::size_t>(foldedLength));
  }
}

}  // namespace

struct LocalizedComparison::Impl {
  std::unique_ptr<UCollator, decltype(&ucol_close)> collator{nullptr, &ucol_close};
  uint32_t caseOptions = U_FOLD_CASE_DEFAULT;
};

LocalizedComparison::LocalizedComparison(const TextLocale& locale)
    : impl_(std::make_unique<Impl>()) {
  impl_->caseOptions = locale.turkicCasing() ? U_FOLD_CASE_EXCLUDE_SPECIAL_I : U_FOLD_CASE_DEFAULT;
  UErrorCode status = U_ZERO_ERROR;
  UCollator* collator = ucol_open(locale.collation.c_str(), &status);
  if (U_FAILURE(status)) {
    status = U_ZERO_ERROR;
    collator = ucol_open("", &status);
  }
  if (U_FAILURE(status)) return;
  impl_->collator.reset(collator);
  // Case is gone before the collator sees the text; what is left at tertiary
  // strength is width and the variant forms. Blanks and punctuation must
  // count, whatever the locale's default, and normalisation makes
  // canonically equivalent texts the same.
  ucol_setStrength(collator, UCOL_TERTIARY);
  ucol_setAttribute(collator, UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &status);
  ucol_setAttribute(collator, UCOL_NORMALIZATION_MODE, UCOL_ON, &status);
}

LocalizedComparison::~LocalizedComparison() = default;

int LocalizedComparison::compare(std::string_view a, std::string_view b) const {
  std::u16string scratch;
  std::u16string foldedA;
  std::u16string foldedB;
  foldToUtf16(a, impl_->caseOptions, scratch, foldedA);
  foldToUtf16(b, impl_->caseOptions, scratch, foldedB);
  const auto lengthA = static_cast<int32_t>(foldedA.size());
  const auto lengthB = static_cast<int32_t>(foldedB.size());
  if (impl_->collator == nullptr) {
    return u_strCompare(foldedA.data(), lengthA, foldedB.data(), lengthB, /*codePointOrder=*/true);
  }
  switch (ucol_strcoll(impl_->collator.get(), foldedA.data(), lengthA, foldedB.data(), lengthB)) {
    case UCOL_LESS:
      return -1;
    case UCOL_EQUAL:
      return 0;
    case UCOL_GREATER:
      return 1;
  }
  return 0;
}

}  // namespace orvane::text
