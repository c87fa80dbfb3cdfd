/*
 * Checks through the real clients that GuardedOperation names the operation that called it. Both
 * clients are disposed first, so each operation fails before sending anything, and its failure
 * result must start with the ObjectDisposedError text. Each result must end with a line "   at "
 * plus that operation's name, namespace-qualified. Since the name ends the text, no parameter list
 * follows it.
 */
#include "api/guarded_operation.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "api/account_client.h"
#include "api/channels_client.h"

namespace Quellmark::Client::Api {
namespace {

using ::testing::EndsWith;
using ::testing::StartsWith;

// A released client refuses every request before anything is sent, so each operation catches
// the refusal and must name itself, qualified and without its signature, as the place.
TEST(GuardedOperationTest, EachOperationNamesItselfAsThePlaceThatCaught) {
  AccountClient account;
  ChannelsClient channels;
  account.Dispose();
  channels.Dispose();
  struct Case {
    const char* operation;
    // Every call is wrapped to return only its message, so operations with different result types
    // fit one table.
    std::function<std::optional<std::string>()> call;
  };
  const Case cases[] = {
      {"AccountClient::LoginAsync",
       [&] { return account.LoginAsync(TokenType::Session, "a@b.example", "pw").Message(); }},
      {"AccountClient::CreateTokenAsync",
       [&] { return account.CreateTokenAsync(TokenType::Access, "s").Message(); }},
      {"ChannelsClient::GetChannelsAsync", [&] { return channels.GetChannelsAsync().Message(); }},
      {"ChannelsClient::GetChannelHistoryAsync",
       [&] { return channels.GetChannelHistoryAsync(-7).Message(); }},
      {"ChannelsClient::CreateChannelAsync",
       [&] { return channels.CreateChannelAsync("n", "12345678").Message(); }},
      {"ChannelsClient::DeleteChannelAsync",
       [&] { return channels.DeleteChannelAsync(1).Message(); }},
      {"ChannelsClient::NotifyChannelAsync",
       [&] { return channels.NotifyChannelAsync(1, "m").Message(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    std::optional<std::string> message = c.call();
    ASSERT_TRUE(message);
    EXPECT_THAT(*message,
                StartsWith("Request exception: Quellmark::Platform::ObjectDisposedError: "));
    EXPECT_THAT(*message, EndsWith(std::string("\n   at Quellmark::Client::Api::") + c.operation));
  }
}

}  // namespace
}  // namespace Quellmark::Client::Api
