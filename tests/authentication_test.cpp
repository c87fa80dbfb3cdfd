// The authentication step before every channel command, run through the built program against
// the fake services: which tokens are renewed or fetched, what is saved, what is written.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fake/fake_services.h"
#include "support/program_runner.h"
#include "support/tokens.h"

namespace Quellmark::Testing {
namespace {

using ::testing::HasSubstr;

// Fixture shared by every test here: a test writes a config file with Store, runs the built
// program's "list" command against the fake services, then checks the exit status, the output, the
// recorded requests and the file as the run left it.
class Authentication : public ::testing::Test {
 protected:
  // By default the channel list reply is an empty JSON array, so a run that gets past
  // authentication succeeds and prints only the "Available channels:" heading. Tests that need
  // another reply call SetReply again.
  void SetUp() override {
    ClearProxyEnvironment();
    fake_.SetReply("/quellmark/getChannels", FakeReply(200, "[]", "application/json"));
  }

  // Every run passes this path with --config, and the not-logged-in message quotes it back.
  std::string ConfigFile() const { return (runner_.Home() / "cfg.json").string(); }

  // A missing token is written as JSON null rather than left out, so the program always finds both
  // keys. Both server addresses point at the fake services, so any token or channel request lands
  // there and is recorded.
  void Store(const std::optional<std::string>& session, const std::optional<std::string>& access) {
    nlohmann::ordered_json doc;
    doc["sToken"] = session ? nlohmann::ordered_json(*session) : nlohmann::ordered_json();
    doc["aToken"] = access ? nlohmann::ordered_json(*access) : nlohmann::ordered_json();
    doc["authServer"] = fake_.BaseAddress();
    doc["appServer"] = fake_.ChannelBaseAddress();
    doc["IsLoggedIn"] = false;
    runner_.WriteFile(ConfigFile(), doc.dump());
    // The file is read back as it now lies on disk. Unchanged compares with these exact bytes, so
    // any rewrite of the file fails it, even one with equal values.
    stored_ = runner_.ReadFile(ConfigFile());
  }

  // Parses the file after the run, to check which tokens the program saved.
  nlohmann::json Saved() const { return nlohmann::json::parse(runner_.ReadFile(ConfigFile())); }
  bool Unchanged() const { return runner_.ReadFile(ConfigFile()) == stored_; }

  RunResult List() { return runner_.Run({"list", "--config", ConfigFile()}); }

  // Only the path is matched; the query is kept apart. Both session renewals (type=0) and access
  // token fetches (type=1) are collected, in the order they arrived, and one test relies on that
  // order.
  std::vector<RecordedRequest> TokenRequests() const {
    std::vector<RecordedRequest> found;
    for (auto& r : fake_.Requests()) {
      if (r.path == "/api/token/create") found.push_back(r);
    }
    return found;
  }

  // The X-Token header of the first channel list request is the access token actually used.
  // nullopt means the command never reached the channel service.
  std::optional<std::string> SentAccessToken() const {
    for (auto& r : fake_.Requests()) {
      if (r.path == "/quellmark/getChannels") return r.Header("X-Token");
    }
    return std::nullopt;
  }

  FakeServices fake_;
  ProgramRunner runner_;
  std::string stored_;
};

// The token is valid from 100 s ago to 900 s ahead: 1000 s of life with 900 left, hence 0.9.
// NearItsEnd has 100 of 1000 left, and Expired ended 10 s ago.
std::string Running() { return TokenValidBetween(-100, 900); }     // 0.9 of its life left
std::string NearItsEnd() { return TokenValidBetween(-900, 100); }  // 0.1 left
std::string Expired() { return TokenValidBetween(-1000, -10); }

// An empty reason stands for the not-logged-in message, which the test builds because it contains
// the config path.
struct StopCase {
  std::string name;
  std::optional<std::string> session;
  std::optional<std::string> access;
  std::string reason;
};

// Test names and failure output show the case name instead of the token bytes.
void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class AuthenticationStops : public Authentication,
                            public ::testing::WithParamInterface<StopCase> {};

// In every case the program stops before sending any request, writes nothing to standard output
// and leaves the file as it was.
TEST_P(AuthenticationStops, WritesTheReasonAndAsksForALogin) {
  Store(GetParam().session, GetParam().access);
  RunResult r = List();
  // For example, with no session the expected standard error is "You are not logged in! (config
  // path: <home>/cfg.json)" followed by "\nPlease login again\n".
  std::string reason = GetParam().reason.empty()
                           ? "You are not logged in! (config path: " + ConfigFile() + ")"
                           : GetParam().reason;
  EXPECT_EQ(r.status, Exited(ExitStatus::NotAuthenticated));
  EXPECT_EQ(r.err, reason + "\nPlease login again\n");
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(fake_.Requests().empty());
  EXPECT_TRUE(Unchanged());
}

// An empty string and a token of only two dot-separated parts are malformed. A session without
// exp, or whose nbf lies after its exp, counts as expired rather than malformed.
INSTANTIATE_TEST_SUITE_P(
    Table, AuthenticationStops,
    ::testing::Values(StopCase{"NoSessionButAnAccessToken", std::nullopt, Running(), ""},
                      StopCase{"EmptySession", "", Running(), "Malformed session!"},
                      StopCase{"TwoPartSession", "abc.def", std::nullopt, "Malformed session!"},
                      StopCase{"ExpiredSession", Expired(), Running(), "Expired session!"},
                      StopCase{"SessionWithoutExp", MakeToken({{"nbf", NowSeconds() - 10}}),
                               std::nullopt, "Expired session!"},
                      StopCase{
                          "ValidFromAfterValidTo",
                          MakeToken({{"nbf", NowSeconds() + 2000}, {"exp", NowSeconds() + 1000}}),
                          std::nullopt, "Expired session!"}),
    [](const auto& info) { return info.param.name; });

// The access token has 3 s left of a 13 s life, about 0.23, which is below the session's renewal
// fraction, yet it is used unchanged. The fraction only governs the session.
TEST_F(Authentication, ARunningSessionAndAccessTokenAreUsedAsTheyAre) {
  std::string access = TokenValidBetween(-10, 3);  // seconds left are enough
  Store(Running(), access);
  RunResult r = List();
  EXPECT_EQ(r.status, Exited(ExitStatus::Success)) << r.err;
  EXPECT_EQ(r.out, "Available channels:\n");
  EXPECT_TRUE(TokenRequests().empty());
  EXPECT_EQ(SentAccessToken(), access);
  EXPECT_TRUE(Unchanged());
}

// Renewal is a POST with the query type=0, whose body is the old session as a JSON string and
// which carries no X-Token header. The access token still runs, so it is kept, and only sToken
// changes in the file.
TEST_F(Authentication, ASessionNearItsEndIsRenewedAndSaved) {
  std::string old_session = NearItsEnd();
  std::string new_session = Running();
  std::string access = Running();
  Store(old_session, access);
  fake_.SetReply("/api/token/create?type=0", FakeReply(200, new_session));
  RunResult r = List();
  EXPECT_EQ(r.status, Exited(ExitStatus::Success)) << r.err;
  auto requests = TokenRequests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].query, "type=0");
  EXPECT_EQ(requests[0].body, "\"" + old_session + "\"");
  EXPECT_EQ(requests[0].Header("X-Token"), std::nullopt);
  EXPECT_EQ(Saved()["sToken"], new_session);
  EXPECT_EQ(Saved()["aToken"], access);  // still running: reused
  EXPECT_EQ(Saved()["authServer"], fake_.BaseAddress());
  EXPECT_EQ(SentAccessToken(), access);
}

struct RenewalCase {
  std::string name;
  std::string session;
  bool renewed;
};

void PrintTo(const RenewalCase& c, std::ostream* os) { *os << c.name; }

class RenewalThreshold : public Authentication,
                         public ::testing::WithParamInterface<RenewalCase> {};

// The session is renewed only when less than 0.3 of its life is left. Each session case here has a
// life of 10000 s: 3100 s left is 0.31 and is kept, 2900 s left is 0.29 and is renewed.
TEST_P(RenewalThreshold, RenewsBelowThreeTenthsOnly) {
  Store(GetParam().session, Running());
  fake_.SetReply("/api/token/create?type=0", FakeReply(200, Running()));
  EXPECT_EQ(List().status, Exited(ExitStatus::Success));
  EXPECT_EQ(TokenRequests().size(), GetParam().renewed ? 1u : 0u);
}

// With nbf equal to exp the life is zero, so the fraction left is infinite and there is no
// renewal. A token whose nbf lies ahead is also not renewed. Without nbf the token is renewed.
INSTANTIATE_TEST_SUITE_P(
    Table, RenewalThreshold,
    ::testing::Values(
        RenewalCase{"JustAbove", TokenValidBetween(-6900, 3100), false},
        RenewalCase{"JustBelow", TokenValidBetween(-7100, 2900), true},
        RenewalCase{"InfiniteFraction",
                    MakeToken({{"nbf", NowSeconds() + 1000}, {"exp", NowSeconds() + 1000}}), false},
        RenewalCase{"FromTheFuture", TokenValidBetween(500, 1000), false},
        RenewalCase{"WithoutNbf", MakeToken({{"exp", NowSeconds() + 1000}}), true}),
    [](const auto& info) { return info.param.name; });

struct BadRenewal {
  std::string name;
  FakeReply reply;
  std::string reason;
};

void PrintTo(const BadRenewal& c, std::ostream* os) { *os << c.name; }

class RenewalFailures : public Authentication, public ::testing::WithParamInterface<BadRenewal> {};

// A failed renewal ends the run as not authenticated and keeps the stored session in the file.
TEST_P(RenewalFailures, KeepTheStoredSession) {
  Store(NearItsEnd(), Running());
  fake_.SetReply("/api/token/create?type=0", GetParam().reply);
  RunResult r = List();
  EXPECT_EQ(r.status, Exited(ExitStatus::NotAuthenticated));
  EXPECT_EQ(r.err, GetParam().reason + "\nPlease login again\n");
  EXPECT_TRUE(Unchanged());
}

// A refusal by status gives "Access denied". Any 200 body that is not a token still running,
// whether empty, not a token, undecodable or already expired, gives the clock message.
INSTANTIATE_TEST_SUITE_P(
    Table, RenewalFailures,
    ::testing::Values(
        BadRenewal{"Refused", FakeReply(500, "no"), "Access denied. Please login again."},
        BadRenewal{"Empty", FakeReply(200, ""), "Clocks are not in sync, cannot verify session!"},
        BadRenewal{"NotAToken", FakeReply(200, "nonsense"),
                   "Clocks are not in sync, cannot verify session!"},
        BadRenewal{"Undecodable", FakeReply(200, "AAAA.AAAA.sig"),
                   "Clocks are not in sync, cannot verify session!"},
        BadRenewal{"AlreadyExpired", FakeReply(200, Expired()),
                   "Clocks are not in sync, cannot verify session!"}),
    [](const auto& info) { return info.param.name; });

struct AccessCase {
  std::string name;
  std::optional<std::string> stored;
};

void PrintTo(const AccessCase& c, std::ostream* os) { *os << c.name; }

class AccessTokenRequests : public Authentication,
                            public ::testing::WithParamInterface<AccessCase> {};

// A stored access token that cannot be used makes the program fetch a new one with type=1, using
// the unchanged session as the body. The fresh token is saved and then sent with the channel
// request.
TEST_P(AccessTokenRequests, FetchANewTokenWhenTheStoredOneIsNotUsable) {
  std::string session = Running();
  std::string fresh = Running();
  Store(session, GetParam().stored);
  fake_.SetReply("/api/token/create?type=1", FakeReply(200, fresh));
  RunResult r = List();
  EXPECT_EQ(r.status, Exited(ExitStatus::Success)) << r.err;
  auto requests = TokenRequests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].query, "type=1");
  EXPECT_EQ(requests[0].body, "\"" + session + "\"");
  EXPECT_EQ(Saved()["aToken"], fresh);
  EXPECT_EQ(Saved()["sToken"], session);
  EXPECT_EQ(SentAccessToken(), fresh);
}

// Even a running token counts as unusable when it ends in a line break.
INSTANTIATE_TEST_SUITE_P(Table, AccessTokenRequests,
                         ::testing::Values(AccessCase{"None", std::nullopt},
                                           AccessCase{"Expired", Expired()},
                                           AccessCase{"NotAToken", "bad"}, AccessCase{"Empty", ""},
                                           AccessCase{"Undecodable", "AAAA.AAAA.sig"},
                                           AccessCase{"EndsInALineBreak", Running() + "\n"}),
                         [](const auto& info) { return info.param.name; });

struct BadAccess {
  std::string name;
  FakeReply reply;
  std::string reason;
};

void PrintTo(const BadAccess& c, std::ostream* os) { *os << c.name; }

class AccessTokenFailures : public Authentication,
                            public ::testing::WithParamInterface<BadAccess> {};

// The session runs, so the only token request is the access token fetch, and its failure leaves
// both stored tokens in place.
TEST_P(AccessTokenFailures, KeepTheStoredConfiguration) {
  Store(Running(), Expired());
  fake_.SetReply("/api/token/create?type=1", GetParam().reply);
  RunResult r = List();
  EXPECT_EQ(r.status, Exited(ExitStatus::NotAuthenticated));
  EXPECT_EQ(r.err, GetParam().reason + "\nPlease login again\n");
  EXPECT_TRUE(Unchanged());
}

INSTANTIATE_TEST_SUITE_P(
    Table, AccessTokenFailures,
    ::testing::Values(
        BadAccess{"Refused", FakeReply(401, ""), "Access denied. Please login again."},
        BadAccess{"Empty", FakeReply(200, ""), "Clocks are not in sync, cannot verify access!"},
        BadAccess{"Undecodable", FakeReply(200, "AAAA.AAAA.sig"),
                  "Clocks are not in sync, cannot verify access!"}),
    [](const auto& info) { return info.param.name; });

// The service's token is kept even when it has run out: the stored one was of no use either.
TEST_F(Authentication, ANewAccessTokenThatHasRunOutIsStoredAndSaved) {
  // Unlike a failed renewal, this run rewrites the file with the expired token the service sent.
  // It stops before any channel request.
  std::string session = Running();
  std::string fresh = Expired();
  Store(session, std::nullopt);
  fake_.SetReply("/api/token/create?type=1", FakeReply(200, fresh));
  RunResult r = List();
  EXPECT_EQ(r.status, Exited(ExitStatus::NotAuthenticated));
  EXPECT_EQ(r.err, "Clocks are not in sync, cannot verify access!\nPlease login again\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(Saved()["aToken"], fresh);
  EXPECT_EQ(Saved()["sToken"], session);
  EXPECT_EQ(SentAccessToken(), std::nullopt);
}

// Renewal comes first, and the access token is then requested with the renewed session, not the
// stored one. Both new tokens end up in the file.
TEST_F(Authentication, RenewalAndAccessTokenInOneRunAreBothSaved) {
  std::string new_session = Running();
  std::string access = Running();
  Store(NearItsEnd(), std::nullopt);
  fake_.SetReply("/api/token/create?type=0", FakeReply(200, new_session));
  fake_.SetReply("/api/token/create?type=1", FakeReply(200, access));
  RunResult r = List();
  EXPECT_EQ(r.status, Exited(ExitStatus::Success)) << r.err;
  auto requests = TokenRequests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].query, "type=0");
  EXPECT_EQ(requests[1].query, "type=1");
  EXPECT_EQ(requests[1].body, "\"" + new_session + "\"");  // the renewed session asks
  EXPECT_EQ(Saved()["sToken"], new_session);
  EXPECT_EQ(Saved()["aToken"], access);
}

// Once authentication passes, a failing channel reply gives the service failure status, not the
// authentication one, and the message names the status code.
TEST_F(Authentication, TheBodysOwnStatusIsTheCommandsStatus) {
  Store(Running(), Running());
  fake_.SetReply("/quellmark/getChannels", FakeReply(500, ""));
  RunResult r = List();
  EXPECT_EQ(r.status, Exited(ExitStatus::ServiceFailed));
  EXPECT_EQ(r.err, "The response code 500 does not indicate success.\n");
}

}  // namespace
}  // namespace Quellmark::Testing
