// Service addresses stored in the configuration file, run through the built program: any
// absolute address is taken, with or without "//"; requests are resolved against it by RFC 3986,
// so its query and fragment stay behind; a request to one that is not http or https fails as a
// request failure without reaching the network; and the user information of an address is never
// sent.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "support/signed_in_program.h"

namespace Quellmark::Testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr const char* kFailure =
    "Request exception: Quellmark::Platform::HttpRequestError: An error occurred while sending "
    "the request ";

struct Override {
  std::string name;
  std::string key;  // the other service keeps the fake's address
  std::string value;
  std::string request;  // what the failure names
};

void PrintTo(const Override& c, std::ostream* os) { *os << c.key << '=' << c.value; }

// The signed-in program with one override of the case stored.
template <typename Case>
class StoredOverride : public ::testing::TestWithParam<Case> {
 protected:
  const Case& Param() const { return this->GetParam(); }
  // With the fake's port in place of PORT.
  std::string WithPort(std::string text) const {
    if (std::size_t at = text.find("PORT"); at != std::string::npos) {
      text.replace(at, 4, std::to_string(program_.Fake().Port()));
    }
    return text;
  }
  std::string Value() const { return WithPort(Param().value); }
  void StoreOverride() {
    program_.Store(program_.SessionToken(), program_.AccessToken(), {{Param().key, Value()}});
  }
  bool IsAccount() const { return Param().key == "authServer"; }

  SignedInProgram program_;
};

using AddressesWithoutSlashes = StoredOverride<Override>;

TEST_P(AddressesWithoutSlashes, AreTakenByCommandsThatSendNothing) {
  StoreOverride();
  RunResult about = program_.Run({"about"});
  EXPECT_EQ(about.status, Exited(ExitStatus::Success)) << about.err;
  EXPECT_THAT(about.out, HasSubstr("Quellmark Command Line Interface Client"));
  RunResult info = program_.Run({"userinfo"});
  EXPECT_EQ(info.status, Exited(ExitStatus::Success)) << info.err;
  RunResult logout = program_.Run({"logout"});
  EXPECT_EQ(logout.status, Exited(ExitStatus::Success)) << logout.err;
  // Kept as it was written.
  nlohmann::json saved = nlohmann::json::parse(program_.Runner().ReadFile(program_.ConfigFile()));
  EXPECT_EQ(saved[GetParam().key], Value());
  EXPECT_TRUE(program_.Fake().Requests().empty());
}

TEST_P(AddressesWithoutSlashes, FailEachRequestAsARequestFailure) {
  StoreOverride();
  RunResult r = IsAccount() ? program_.Run({"login", "a@b.example", "pw"}) : program_.Run({"list"});
  EXPECT_EQ(r.status, Exited(IsAccount() ? ExitStatus::LoginFailed : ExitStatus::ServiceFailed))
      << r.err;
  EXPECT_THAT(r.err, HasSubstr(kFailure + WithPort(GetParam().request)));
  EXPECT_THAT(r.err, Not(HasSubstr("email=")));
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(program_.FileUnchanged());
  // libcurl would have guessed "http://127.0.0.1:PORT/" for some of them.
  EXPECT_TRUE(program_.Fake().Requests().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, AddressesWithoutSlashes,
    ::testing::Values(
        Override{"Mailto", "authServer", "mailto:ops@example.org",
                 "POST mailto:api/token/login: Unsupported protocol"},
        Override{"Urn", "appServer", "urn:isbn:123", "GET urn:getChannels: Unsupported protocol"},
        Override{"Tel", "authServer", "tel:+123", "POST tel:api/token/login: Unsupported protocol"},
        Override{"News", "appServer", "news:comp.lang",
                 "GET news:getChannels: Unsupported protocol"},
        Override{"MailtoTheFake", "appServer", "mailto:ops@127.0.0.1:PORT",
                 "GET mailto:getChannels: Unsupported protocol"},
        Override{"HttpWithOneSlash", "appServer", "http:/127.0.0.1:PORT/quellmark/",
                 "GET http:/127.0.0.1:PORT/quellmark/getChannels: The address names no host."}),
    [](const auto& info) { return info.param.name; });

// A "/" in the override's fragment is no path separator: the request still goes below the
// override's path, and nothing of the fragment is sent.
struct Target {
  std::string name;
  std::string key;
  std::string value;
  std::vector<std::string> args;
  std::string method;
  std::string path;
  std::string query;
};

void PrintTo(const Target& c, std::ostream* os) { *os << c.key << '=' << c.value; }

using AddressesWithAFragment = StoredOverride<Target>;

TEST_P(AddressesWithAFragment, LeaveThemBehind) {
  StoreOverride();
  program_.Fake().SetReply(
      GetParam().path,
      FakeReply(200, IsAccount() ? program_.SessionToken() : "[]", "application/json"));
  RunResult r = program_.Run(GetParam().args);
  EXPECT_EQ(r.status, Exited(ExitStatus::Success)) << r.err;
  std::vector<RecordedRequest> requests = program_.Fake().Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, GetParam().method);
  EXPECT_EQ(requests[0].path, GetParam().path);
  EXPECT_EQ(requests[0].query, GetParam().query);
  if (IsAccount()) {
    EXPECT_EQ(requests[0].body, "\"pw\"");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, AddressesWithAFragment,
    ::testing::Values(
        Target{"DeleteBelowAFragmentWithASlash", "appServer",
               "http://127.0.0.1:PORT/quellmark/#x/y", {"delete", "4"}, "DELETE",
               "/quellmark/deleteChannel", "number=4"},
        Target{"LoginBelowAFragmentWithASlash", "authServer", "http://127.0.0.1:PORT/svc/#a/b",
               {"login", "a@b.example", "pw"}, "POST", "/svc/api/token/login",
               "email=a%40b.example&type=0"}),
    [](const auto& info) { return info.param.name; });

// "u:p@" before the host would become "Authorization: Basic" on every request, over plain http
// too; it is neither sent nor shown.
TEST(AddressUserInformation, IsNeverSent) {
  SignedInProgram program;
  auto with_user = [](std::string address) {
    return address.insert(std::string("http://").size(), "alice:Addr-s3cr3t@");
  };
  program.Store(program.SessionToken(), std::nullopt,
                {{"authServer", with_user(program.Fake().BaseAddress())},
                 {"appServer", with_user(program.Fake().ChannelBaseAddress())}});
  program.Fake().SetReply("/api/token/create?type=1", FakeReply(200, program.AccessToken()));
  program.Fake().SetReply("/quellmark/getChannels", FakeReply(200, "[]", "application/json"));
  program.Fake().SetReply("/quellmark/notifyChannel", FakeReply(500));

  RunResult list = program.Run({"list"});
  EXPECT_EQ(list.status, Exited(ExitStatus::Success)) << list.err;
  RunResult send = program.Run({"send", "1", "x"});
  EXPECT_EQ(send.status, Exited(ExitStatus::ServiceFailed));
  EXPECT_EQ(send.err, "The response code 500 does not indicate success.\n");

  std::vector<RecordedRequest> requests = program.Fake().Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].path, "/api/token/create");
  EXPECT_EQ(requests[1].path, "/quellmark/getChannels");
  EXPECT_EQ(requests[2].path, "/quellmark/notifyChannel");
  for (const RecordedRequest& request : requests) {
    EXPECT_EQ(request.Header("Authorization"), std::nullopt) << request.path;
  }
  EXPECT_EQ(requests[1].Header("X-Token"), program.AccessToken());
  for (const RunResult& r : {list, send}) {
    EXPECT_THAT(r.out + r.err, Not(HasSubstr("s3cr3t")));
  }
}

}  // namespace
}  // namespace Quellmark::Testing
