/*
 * Turns change sequence numbers into record tags and feed tokens and back. Both forms hold the
 * same decimal text, but a token carries a prefix, so a bare tag is refused as a token. One strict
 * parser serves both.
 */
#include "cloud/change_sequence.h"

#include <charconv>

namespace orvane::cloud {
namespace {

// Tells tokens of this format apart from any other string, and leaves room
// for a later format to be recognised as such.
constexpr std::string_view kTokenPrefix = "orvane-changes-1:";

// Accepts just the text std::to_string() gives for a number from 0 up: "0" and "42" pass; "007",
// "-1" and "12x" do not. The first-digit test is needed because from_chars() would take a minus
// sign.
std::optional<ChangeSequence> parseDecimal(std::string_view text) {
  if (text.empty() || text[0] < '0' || text[0] > '9') return std::nullopt;
  if (text.size() > 1 && text[0] == '0') return std::nullopt;
  ChangeSequence value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::string changeTagFor(ChangeSequence sequence) { return std::to_string(sequence); }

std::optional<ChangeSequence> parseChangeTag(std::string_view tag) { return parseDecimal(tag); }

std::string encodeChangeToken(ChangeSequence sequence) {
  return std::string(kTokenPrefix) + std::to_string(sequence);
}

std::optional<ChangeSequence> decodeChangeToken(std::string_view token) {
  if (!token.starts_with(kTokenPrefix)) return std::nullopt;
  return parseDecimal(token.substr(kTokenPrefix.size()));
}

// The token is checked before the limit, so a request wrong in both reports the token. A limit of
// 0 is accepted.
CloudResult<ChangeSequence> pageStart(const std::optional<std::string>& since, int resultsLimit) {
  ChangeSequence after = 0;
  if (since) {
    auto decoded = decodeChangeToken(*since);
    if (!decoded) return fail(foreignTokenError());
    after = *decoded;
  }
  if (resultsLimit < 0) return fail(negativeLimitError());
  return after;
}

}  // namespace orvane::cloud
