// Replies the services could send wrongly, run through the built program: every command ends with
// its own failure status and a message, never with a crash, and writes nothing partial to
// standard output.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "platform/utf8.h"
#include "support/signed_in_program.h"
#include "support/tokens.h"

namespace Quellmark::Testing {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr const char* kJson = "application/json";
constexpr std::size_t kFewMegabytes = 4 << 20;

// Test listings name a case by its name, not by its bytes.
template <typename Case>
requires requires(const Case& c) { c.name; }
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::string Repeat(const std::string& unit, std::size_t times) {
  std::string out;
  out.reserve(unit.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += unit;
  return out;
}

// What a run waits for, and what the command is.
enum class Target { List, History, SessionRenewal, AccessToken };

std::string TargetName(Target target) {
  switch (target) {
    case Target::List:
      return "List";
    case Target::History:
      return "History";
    case Target::SessionRenewal:
      return "SessionRenewal";
    case Target::AccessToken:
      return "AccessToken";
  }
  return "";
}

void PrintTo(Target target, std::ostream* os) { *os << TargetName(target); }

struct BadReply {
  std::string name;
  FakeReply reply;
  bool needs_time_out = false;  // run with "--timeout 1"
};

// A list of many well-formed channels whose last entry is of the wrong kind: nothing of the
// good part may be shown.
std::string HugeListWithABadEnd() {
  std::string one = R"({"number":1,"channel":1,"createdAt":"2024-05-01T10:00:00Z",)"
                    R"("displayName":"a channel","message":"a notification"},)";
  return "[" + Repeat(one, kFewMegabytes / one.size()) + "true]";
}

std::vector<BadReply> AllBadReplies() {
  return {
      {"Empty", FakeReply(200, "", kJson)},
      {"Blank", FakeReply(200, " \r\n\t ", kJson)},
      {"Truncated", FakeReply(200, R"([{"number":1,"createdAt":"2024-05-0)", kJson)},
      {"TruncatedAfterAComma", FakeReply(200, R"([{"number":1},)", kJson)},
      {"NotJson", FakeReply(200, "<!DOCTYPE html><html><body>Bad gateway</body></html>",
                            "text/html; charset=utf-8")},
      {"TextAfterTheValue", FakeReply(200, "[] []", kJson)},
      {"NestedDeeperThan64",
       FakeReply(200, R"([{"number":1,"x":)" + Repeat("[", 70) + Repeat("]", 70) + "}]", kJson)},
      // Well formed and inside a member that is skipped: only the depth bound refuses it.
      {"NestedAMillionDeep",
       FakeReply(200,
                 R"([{"number":1,"x":)" + Repeat("[", 1000000) + Repeat("]", 1000000) + "}]",
                 kJson)},
      {"HugeGarbage", FakeReply(200, Repeat("garbage ", kFewMegabytes / 8), kJson)},
      {"HugeUnterminatedText",
       FakeReply(200, R"([{"displayName":")" + Repeat("a", kFewMegabytes), kJson)},
      {"HugeListWithABadEnd", FakeReply(200, HugeListWithABadEnd(), kJson)},
      {"ObjectInPlaceOfTheArray", FakeReply(200, R"({"number":1,"channel":1})", kJson)},
      {"NumbersInPlaceOfRecords", FakeReply(200, "[1,2,3]", kJson)},
      {"NumbersAsTexts",
       FakeReply(200, R"([{"number":"1","channel":"1","createdAt":"x"}])", kJson)},
      {"TimeAsANumber",
       FakeReply(200, R"([{"number":1,"channel":1,"createdAt":20240501}])", kJson)},
      {"IllFormedUtf8", FakeReply(200, "\xC0\xAF\xE0\x80\xFF", "application/json; charset=utf-8")},
      {"UnknownCharacterSet",
       FakeReply(200, "[]", "application/json; charset=x-no-such-character-set")},
      {"ResetMidBody",
       FakeReply(200, R"([{"number":1,"channel":1,"createdAt":"2024-05-01T10:00:00Z"}])", kJson)
           .ResetMidBody()},
      {"NotHttp", FakeReply(200).NotHttp()},
      {"TimeOut", FakeReply(200, "[]", kJson).Delay(std::chrono::seconds(30)), true},
      // Refused before the body: one without end is in reply_bound_test.cpp.
      {"DeclaredLengthAboveTheBound",
       FakeReply(200, "", kJson).Stream(FakeReply::Framing::Length, 300 << 20)},
  };
}

class BadReplies : public ::testing::TestWithParam<std::tuple<Target, BadReply>> {
 protected:
  Target target() const { return std::get<0>(GetParam()); }
  const BadReply& bad() const { return std::get<1>(GetParam()); }

  // Points the bad reply at the target; every other request would succeed.
  std::vector<std::string> Arrange() {
    program_.Fake().SetReply("/quellmark/getChannels",
                             FakeReply(200, R"([{"number":1,"displayName":"x"}])", kJson));
    program_.Fake().SetReply("/quellmark/channelHistory", FakeReply(200, "[]", kJson));
    switch (target()) {
      case Target::List:
        program_.Fake().SetReply("/quellmark/getChannels", bad().reply);
        return {"list"};
      case Target::History:
        program_.Fake().SetReply("/quellmark/channelHistory", bad().reply);
        return {"history", "4"};
      case Target::SessionRenewal:
        program_.Store(TokenValidBetween(-900, 100), program_.AccessToken());
        program_.Fake().SetReply("/api/token/create?type=0", bad().reply);
        return {"list"};
      case Target::AccessToken:
        program_.Store(program_.SessionToken(), std::nullopt);
        program_.Fake().SetReply("/api/token/create?type=1", bad().reply);
        return {"list"};
    }
    return {};
  }

  bool IsTokenRequest() const {
    return target() == Target::SessionRenewal || target() == Target::AccessToken;
  }

  SignedInProgram program_;
};

TEST_P(BadReplies, EndTheCommandWithItsFailureStatusAndAMessage) {
  std::vector<std::string> args = Arrange();
  if (bad().needs_time_out) args.insert(args.end(), {"--timeout", "1"});
  RunResult r = program_.Run(args);

  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(Platform::IsWellFormedUtf8(r.err)) << r.err;
  if (IsTokenRequest()) {
    EXPECT_EQ(r.status, Exited(ExitStatus::NotAuthenticated)) << r.err;
    EXPECT_THAT(r.err, EndsWith("\nPlease login again\n"));
    EXPECT_GT(r.err.size(), std::string("\nPlease login again\n").size());
    // A bad reply never replaces a stored token.
    EXPECT_TRUE(program_.FileUnchanged());
    EXPECT_TRUE(program_.RequestsTo("/quellmark/getChannels").empty());
  } else {
    EXPECT_EQ(r.status, Exited(ExitStatus::ServiceFailed)) << r.err;
    EXPECT_THAT(r.err, StartsWith("Request exception: "));
    EXPECT_TRUE(program_.FileUnchanged());
  }
  // A message of its own, not the reply echoed back.
  EXPECT_LT(r.err.size(), 4096u);
}

INSTANTIATE_TEST_SUITE_P(Table, BadReplies,
                         ::testing::Combine(::testing::Values(Target::List, Target::History,
                                                              Target::SessionRenewal,
                                                              Target::AccessToken),
                                            ::testing::ValuesIn(AllBadReplies())),
                         [](const auto& info) {
                           return TargetName(std::get<0>(info.param)) + "_" +
                                  std::get<1>(info.param).name;
                         });

// A token request answered with something that merely looks like a token reply.
struct TokenLookalike {
  std::string name;
  std::string body;
};

class TokenLookalikes : public ::testing::TestWithParam<TokenLookalike> {};

TEST_P(TokenLookalikes, AreNotTakenForTokens) {
  SignedInProgram program;
  program.Store(program.SessionToken(), std::nullopt);
  program.Fake().SetReply("/quellmark/getChannels", FakeReply(200, "[]", kJson));
  program.Fake().SetReply("/api/token/create?type=1", FakeReply(200, GetParam().body, kJson));
  RunResult r = program.Run({"list"});
  EXPECT_EQ(r.status, Exited(ExitStatus::NotAuthenticated));
  EXPECT_EQ(r.err, "Clocks are not in sync, cannot verify access!\nPlease login again\n");
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(program.FileUnchanged());
}

INSTANTIATE_TEST_SUITE_P(
    Table, TokenLookalikes,
    ::testing::Values(TokenLookalike{"QuotedToken", "\"" + TokenValidBetween(-10, 600) + "\""},
                      TokenLookalike{"TokenInAnObject",
                                     R"({"token":")" + TokenValidBetween(-10, 600) + "\"}"},
                      TokenLookalike{"TokenWithALineEnd", TokenValidBetween(-10, 600) + "\n"},
                      TokenLookalike{"PayloadNotJson", Base64Url("{\"alg\":\"none\"}") + "." +
                                                           Base64Url("[[[[") + ".sig"},
                      TokenLookalike{"HugePayload", Base64Url("{\"alg\":\"none\"}") + "." +
                                                        Repeat("A", kFewMegabytes) + ".sig"}),
    [](const auto& info) { return info.param.name; });

// Ill-formed bytes inside a text are the decoder's to replace: the listing shows U+FFFD in their
// place and never passes the raw bytes on.
TEST(BadReplyText, IllFormedUtf8InANameIsShownReplaced) {
  SignedInProgram program;
  program.Fake().SetReply("/quellmark/getChannels",
                          FakeReply(200, "[{\"number\":1,\"displayName\":\"a\xC3(b\xC0\xA2\"}]",
                                    "application/json; charset=utf-8"));
  RunResult r = program.Run({"list"});
  EXPECT_EQ(r.status, Exited(ExitStatus::Success)) << r.err;
  EXPECT_TRUE(Platform::IsWellFormedUtf8(r.out));
  EXPECT_THAT(r.out, StartsWith("Available channels:\nChannel no. 1 - a\xEF\xBF\xBD(b"));
  EXPECT_THAT(r.out, Not(HasSubstr("\"")));
}

}  // namespace
}  // namespace Quellmark::Testing
