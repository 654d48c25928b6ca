/*
 * Checks what the server publishes about itself as an OAuth protected resource: the metadata
 * address and document, the challenge text for refused calls, and the scope each tool needs. All
 * of it derives from the resource URL and issuer given to the constructor. In challenge
 * descriptions double quotes turn into single ones, and the backslash and newline disappear.
 */
#include "server/protected_resource.h"

#include <gtest/gtest.h>

namespace orvane::server {
namespace {

TEST(ProtectedResourceTest, MetadataPlaceAndChallenges) {
  ProtectedResource resource("https://memories.example:8443/mcp", "https://id.example");
  // The well-known part goes between the authority and the resource's own path, so /mcp ends up
  // last and the port is kept.
  EXPECT_EQ(resource.metadataUrl(),
            "https://memories.example:8443/.well-known/oauth-protected-resource/mcp");
  EXPECT_TRUE(resource.isMetadataPath("/.well-known/oauth-protected-resource"));
  EXPECT_TRUE(resource.isMetadataPath("/.well-known/oauth-protected-resource/mcp"));
  EXPECT_FALSE(resource.isMetadataPath("/.well-known/oauth-protected-resource/other"));
  // An empty error and description are left out altogether, not written as empty parameters.
  EXPECT_EQ(resource.challenge({}, {}, kAllScopes),
            "Bearer resource_metadata=\"https://memories.example:8443/.well-known/"
            "oauth-protected-resource/mcp\", scope=\"memories:read memories:write\"");
  // A description never breaks out of its quotes.
  EXPECT_EQ(resource.challenge("invalid_token", "no \"sub\" claim\\\n", "memories:write"),
            "Bearer error=\"invalid_token\", error_description=\"no 'sub' claim\", "
            "resource_metadata=\"https://memories.example:8443/.well-known/"
            "oauth-protected-resource/mcp\", scope=\"memories:write\"");
  EXPECT_EQ(resource.metadataDocument(),
            R"({"resource":"https://memories.example:8443/mcp",)"
            R"("authorization_servers":["https://id.example"],)"
            R"("scopes_supported":["memories:read","memories:write"],)"
            R"("bearer_methods_supported":["header"],"resource_name":"Orvane memories"})");
}

TEST(ProtectedResourceTest, ScopeOfEachTool) {
  // A tool name that is not known gets the read scope, so a new writing tool has to be added to
  // the mapping to require more.
  for (const char* tool :
       {"search_memories", "get_memory", "list_categories", "list_lists", "no_such_tool"}) {
    EXPECT_EQ(scopeForTool(tool), "memories:read") << tool;
  }
  for (const char* tool : {"create_memory", "update_memory"}) {
    EXPECT_EQ(scopeForTool(tool), "memories:write") << tool;
  }
}

}  // namespace
}  // namespace orvane::server
