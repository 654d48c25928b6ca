/*
 * Cuts the token out of an Authorization header value; the result is a view into the argument and
 * must not outlive it.
 */
#include "server/authenticator.h"

#include <cctype>

namespace orvane::server {

std::string_view bearerToken(std::string_view authorization) {
  constexpr std::string_view kScheme = "bearer ";
  // A header holding the scheme alone ends here, so the loop below stays within the text.
  if (authorization.size() <= kScheme.size()) return {};
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(authorization[i])) != kScheme[i]) return {};
  }
  std::string_view token = authorization.substr(kScheme.size());
  while (!token.empty() && token.front() == ' ') token.remove_prefix(1);
  while (!token.empty() && token.back() == ' ') token.remove_suffix(1);
  return token;
}

}  // namespace orvane::server
