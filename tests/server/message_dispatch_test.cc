/*
 * Checks how one incoming text is sorted into request, notification, response, batch or unusable
 * input, and what is sent back for each. answerMessage classifies the text and, for a request,
 * carries the handler's reply; refusalOf supplies the error reply for the kinds that deserve one.
 * The texts in the table reach the handler only with ping or a notification, so no store is
 * needed.
 */
#include "server/message_dispatch.h"

#include <gtest/gtest.h>

namespace orvane::server {
namespace {

class MessageDispatchTest : public ::testing::Test {
 protected:
  // The store provider throws, so a message that asked for the store could not get one here.
  ToolDispatcher tools_{
      []() -> store::CloudKitMemoryStore& { throw std::logic_error("no store in these tests"); }};
  // Built from tools_, so it must stay declared after it: members are initialised in declaration
  // order.
  RequestHandler handler_{tools_};
};

TEST_F(MessageDispatchTest, KindsAndReplies) {
  struct Case {
    std::string_view text;
    MessageKind kind;
    std::optional<std::string_view> reply;
  };
  // A missing "jsonrpc" member is tolerated, and a null id makes a call a notification. A bare
  // JSON string counts as notJson, as does a lone surrogate escape, while an empty array is still
  // a batch.
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","id":1,"method":"ping"})", MessageKind::request,
       R"({"id":1,"jsonrpc":"2.0","result":{}})"},
      {R"({"id":"x","method":"ping","params":[1]})", MessageKind::request,
       R"({"id":"x","jsonrpc":"2.0","result":{}})"},
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", MessageKind::notification,
       std::nullopt},
      {R"({"jsonrpc":"2.0","id":null,"method":"ping"})", MessageKind::notification, std::nullopt},
      {R"({"jsonrpc":"2.0","id":3,"result":{}})", MessageKind::response, std::nullopt},
      {R"({"jsonrpc":"2.0","id":3,"error":{"code":1,"message":"m"}})", MessageKind::response,
       std::nullopt},
      {R"({"jsonrpc":"2.0","id":3})", MessageKind::notMessage, std::nullopt},
      {R"({"jsonrpc":"2.0","id":3,"method":7})", MessageKind::notMessage, std::nullopt},
      {R"({"result":{}})", MessageKind::notMessage, std::nullopt},
      {R"("ping")", MessageKind::notJson, std::nullopt},
      {R"({"id":1,"method":"ping","params":"\ud800"})", MessageKind::notJson, std::nullopt},
      {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", MessageKind::batch, std::nullopt},
      {R"([])", MessageKind::batch, std::nullopt},
      {R"({"id":1,)", MessageKind::notJson, std::nullopt},
      {"", MessageKind::notJson, std::nullopt},
  };
  for (const Case& c : cases) {
    MessageOutcome outcome = answerMessage(c.text, handler_);
    EXPECT_EQ(outcome.kind, c.kind) << c.text;
    // A fatal check, because the comparison below dereferences the reply whenever one is expected.
    ASSERT_EQ(outcome.reply.has_value(), c.reply.has_value()) << c.text;
    if (c.reply) {
      EXPECT_EQ(replyText(*outcome.reply), std::string(*c.reply)) << c.text;
    }
  }
}

TEST_F(MessageDispatchTest, Refusals) {
  // The id is null because text that does not parse offers no id to echo.
  EXPECT_EQ(replyText(*refusalOf(MessageKind::notJson)),
            R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})");
  EXPECT_NE(replyText(*refusalOf(MessageKind::batch))->find("-32600"), std::string::npos);
  EXPECT_NE(replyText(*refusalOf(MessageKind::notMessage))->find("-32600"), std::string::npos);
  EXPECT_FALSE(refusalOf(MessageKind::request));
  EXPECT_FALSE(refusalOf(MessageKind::notification));
  EXPECT_FALSE(refusalOf(MessageKind::response));
}

}  // namespace
}  // namespace orvane::server
