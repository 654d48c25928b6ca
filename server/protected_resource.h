// The network server as an OAuth protected resource (RFC 9728): its
// canonical URI, the authorization server it trusts, the scopes its tools
// need, and what it tells a client that comes without a good token.
#ifndef ORVANE_SERVER_PROTECTED_RESOURCE_H_
#define ORVANE_SERVER_PROTECTED_RESOURCE_H_

#include <string>
#include <string_view>

namespace orvane::server {

inline constexpr char kResourceMetadataPath[] = "/.well-known/oauth-protected-resource";

class ProtectedResource {
 public:
  // `resource`: the canonical resource URI, as checked by
  // checkServiceUrl(); `issuer`: the authorization server.
  ProtectedResource(std::string resource, std::string issuer);

  const std::string& resource() const { return resource_; }
  const std::string& issuer() const { return issuer_; }

  // Where the metadata is: the well-known path inserted before the
  // resource's path (RFC 9728 section 3.1).
  const std::string& metadataUrl() const { return metadataUrl_; }
  // Whether this server answers `path` with the metadata: the well-known
  // path alone, with the resource's path, or with /mcp.
  bool isMetadataPath(std::string_view path) const;
  // The metadata document (JSON).
  std::string metadataDocument() const;

  // A WWW-Authenticate value: Bearer with `error` and its description when
  // given, the metadata's URL and `scope`.
  std::string challenge(std::string_view error, std::string_view description,
                        std::string_view scope) const;

 private:
  std::string resource_;
  std::string issuer_;
  std::string resourcePath_;
  std::string metadataUrl_;
};

// Both scopes, as a challenge names them to a caller without a token.
inline constexpr char kAllScopes[] = "memories:read memories:write";

// The scope a tool call needs: memories:write for create_memory and
// update_memory, memories:read for every other tool.
std::string_view scopeForTool(std::string_view tool);

}  // namespace orvane::server

#endif  // ORVANE_SERVER_PROTECTED_RESOURCE_H_
