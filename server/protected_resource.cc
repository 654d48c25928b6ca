/*
 * Builds the three things an OAuth client needs to find its authorization server: the metadata's
 * address, its JSON document and the WWW-Authenticate challenge that points to it. The constructor
 * derives path and address once from the resource URI; the const methods read those members
 * afterwards. Tool names map to scopes separately, without an object.
 */
#include "server/protected_resource.h"

#include <boost/json.hpp>

#include "server/access_token.h"
#include "server/tool_catalogue.h"
#include "server/web_fetch.h"

namespace orvane::server {
namespace {

// A quoted-string of a challenge (RFC 9110) holds no quote or backslash
// here: the texts come from this program, and are kept plain.
std::string quotable(std::string_view text) {
  // Double quotes become single quotes; backslashes, control characters and DEL are dropped, so
  // say "a\b" comes out as say 'ab'. The unsigned cast keeps UTF-8 bytes, which a signed char
  // would make negative.
  std::string plain;
  for (char c : text) {
    if (c == '"') {
      plain += '\'';
    } else if (c != '\\' && static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) {
      plain += c;
    }
  }
  return plain;
}

}  // namespace

ProtectedResource::ProtectedResource(std::string resource, std::string issuer)
    : resource_(std::move(resource)), issuer_(std::move(issuer)) {
  // A resource path of /mcp gives the well-known path followed by /mcp. When the URI does not
  // split, both members stay empty.
  auto parts = splitUrl(resource_);
  if (parts.ok()) {
    resourcePath_ = parts->path;
    metadataUrl_ = parts->origin + kResourceMetadataPath + resourcePath_;
  }
}

bool ProtectedResource::isMetadataPath(std::string_view path) const {
  const std::string base = kResourceMetadataPath;
  return path == base || path == base + resourcePath_ || path == base + "/mcp";
}

std::string ProtectedResource::metadataDocument() const {
  boost::json::object document{
      {"resource", resource_},
      {"authorization_servers", boost::json::array{boost::json::string(issuer_)}},
      {"scopes_supported", boost::json::array{kReadScope, kWriteScope}},
      {"bearer_methods_supported", boost::json::array{"header"}},
      {"resource_name", "Orvane memories"},
  };
  return boost::json::serialize(document);
}

std::string ProtectedResource::challenge(std::string_view error, std::string_view description,
                                         std::string_view scope) const {
  std::string value = "Bearer ";
  if (!error.empty()) {
    value += "error=\"" + quotable(error) + "\", ";
    if (!description.empty()) value += "error_description=\"" + quotable(description) + "\", ";
  }
  // This parameter is present in every challenge, so the error parts can end with a comma and the
  // scope can start with one.
  value += "resource_metadata=\"" + quotable(metadataUrl_) + "\"";
  if (!scope.empty()) value += ", scope=\"" + quotable(scope) + "\"";
  return value;
}

std::string_view scopeForTool(std::string_view tool) {
  if (tool == kCreateMemory || tool == kUpdateMemory) return kWriteScope;
  // Unknown names also land here, so a new writing tool must be added to the test above.
  return kReadScope;
}

}  // namespace orvane::server
