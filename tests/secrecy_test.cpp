// No login password, channel password, address password or token text reaches standard output
// or standard error, whether the command succeeds or fails; only `userinfo --print-tokens` shows
// the stored tokens, because it is asked to.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/json_text.h"
#include "platform/uri.h"
#include "support/signed_in_program.h"
#include "support/tokens.h"

namespace Quellmark::Testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kJson = "application/json";
// The address is not registered as a secret, so it may appear in output; it goes into the command
// words and into the email claim of every token made by Token.
constexpr const char* kEmail = "user@example.com";
// Each secret holds a core of plain letters, so that every written form of it (as typed,
// percent-escaped in a query, JSON-escaped in a body) still contains that core.
const std::string kLoginPassword = "L0gin-s3cr3t pa&ss+";
const std::string kChannelPassword = "Chan-s3cr3t &+";
// SetUp registers only the login and channel passwords in their written forms, so this password is
// caught through the "s3cr3t" core that SetUp adds on its own.
const std::string kAddressPassword = "Addr-s3cr3t";

// Test listings name a case by its name, not by its bytes.
template <typename Case>
requires requires(const Case& c) { c.name; }
// googletest finds PrintTo by argument-dependent lookup when it prints a parameter; the requires
// clause keeps this template to types with a name member, such as SecretRun.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Declared early because SecretRun's arrange takes a Secrecy&, while Secrecy itself needs
// SecretRun complete as its parameter type.
class Secrecy;

struct SecretRun {
  // Table entries give a name and an arrange function, and may leave out the input and the token
  // flag.
  SecretRun(std::string name, std::function<std::vector<std::string>(Secrecy&)> arrange,
            std::string input = {}, bool prints_tokens = false)
      : name(std::move(name)),
        arrange(std::move(arrange)),
        input(std::move(input)),
        prints_tokens(prints_tokens) {}

  // Also becomes the test's name through the generator at the end of the table, so it must be
  // unique and made only of letters, digits and underscores.
  std::string name;
  // Sets up the fake and the stored file; gives the command's words.
  std::function<std::vector<std::string>(Secrecy&)> arrange;
  // Fed to the program's standard input for prompted passwords, one line per prompt, each ending
  // in "\n".
  std::string input;
  // When set, standard output must hold both stored tokens, and secrets inside them are no longer
  // checked on standard output.
  bool prints_tokens = false;
};

// SetUp registers the secrets and stores fresh tokens before a case's arrange runs, so arrange can
// replace the tokens or add secrets of its own.
class Secrecy : public ::testing::TestWithParam<SecretRun> {
 public:
  // A token running from `from` to `to` seconds around now, with a signature of its own.
  std::string Token(const std::string& tag, std::int64_t from, std::int64_t to) {
    // from and to are offsets from now in seconds: Token("session", -900, 100) was issued 900 s
    // ago and expires in 100 s.
    std::int64_t now = NowSeconds();
    // Each tag gives its own signature, and each signature contains the "s3cr3t" core.
    std::string signature = Base64Url(tag + "-signature-s3cr3t");
    std::string token =
        MakeToken({{"email", kEmail}, {"iat", now + from}, {"nbf", now + from}, {"exp", now + to}},
                  {{"alg", "HS256"}, {"typ", "JWT"}}, signature);
    Secret(token);
    // The signature is registered on its own as well, so output showing only that part of the
    // token also fails.
    Secret(signature);
    return token;
  }
  void Secret(const std::string& text) { secrets_.push_back(text); }

  // Stores a session and access token of this test's own.
  void StoreTokens(bool near_its_end = false, bool with_access = true) {
    // A near-end session is 900 s old with 100 s left; the cases that call StoreTokens(true) also
    // set a reply for /api/token/create?type=0.
    session_ = near_its_end ? Token("session", -900, 100) : Token("session", -100, 3600);
    // Without an access token the stored file holds only the session; the cases that ask for this
    // set a reply for /api/token/create?type=1.
    access_ = with_access ? std::optional<std::string>(Token("access", -10, 600)) : std::nullopt;
    // session_ and access_ are kept so the test can look for them in the output when tokens are
    // printed.
    program.Store(session_, access_);
  }

  // The account or channel address with a user name and password before the host.
  std::string WithUserInfo(const std::string& address) const {
    return "http://alice:" + kAddressPassword + "@" + address.substr(std::string("http://").size());
  }

  void StoreOverride(const std::string& key, const std::string& value) {
    // The same tokens are stored again, so the one setting is the only difference from what SetUp
    // stored.
    program.Store(session_, access_, {{key, value}});
  }

  // Public so that the arrange functions in the table can reach the program and the tokens.
  SignedInProgram program;
  std::string session_;
  std::optional<std::string> access_;

 protected:
  void SetUp() override {
    for (const std::string& password : {kLoginPassword, kChannelPassword}) {
      Secret(password);
      // Each password is registered as typed, percent-escaped as in a query, and JSON-escaped as
      // in a body.
      Secret(Platform::EscapeDataString(password));
      std::string escaped;
      Platform::AppendJsonEscaped(escaped, password);
      Secret(escaped);
    }
    Secret("s3cr3t");  // the core of every secret above
    // The tokens are stored after the passwords, and Token registers each one as it is made.
    StoreTokens();
  }

  std::vector<std::string> secrets_;
};

TEST_P(Secrecy, NoSecretIsWritten) {
  // arrange runs after SetUp, so its replies and stored file are the ones the command sees.
  std::vector<std::string> args = GetParam().arrange(*this);
  // The case's input goes to the program's standard input.
  RunResult r = program.Run(args, GetParam().input);
  // 128 + a signal number; the program's own statuses are 0, 1 and 250 to 255.
  ASSERT_FALSE(r.status > 128 && r.status < Exited(ExitStatus::InvalidInput))
      << "ended by signal " << r.status - 128;
  // Printing the tokens must really show them, or the relaxed check below would pass without
  // checking anything.
  if (GetParam().prints_tokens) {
    EXPECT_THAT(r.out, HasSubstr(session_));
    ASSERT_TRUE(access_.has_value());
    EXPECT_THAT(r.out, HasSubstr(*access_));
  }
  for (const std::string& secret : secrets_) {
    // A part of a stored token may show where the tokens are asked for.
    bool asked_for =
        GetParam().prints_tokens && (session_.find(secret) != std::string::npos ||
                                     (access_ && access_->find(secret) != std::string::npos));
    // Only standard output, and only for a secret found inside a stored token, is excused, as the
    // signature text registered by Token is.
    if (!asked_for) {
      EXPECT_THAT(r.out, Not(HasSubstr(secret))) << "status " << r.status;
    }
    // Standard error is checked for every secret in every case.
    EXPECT_THAT(r.err, Not(HasSubstr(secret))) << "status " << r.status;
  }
}

using Args = std::vector<std::string>;

// Sets one reply and gives fixed words.
std::function<Args(Secrecy&)> Reply(std::string path, FakeReply reply, Args args) {
  // The path, reply and words are moved into the function, so it owns them after Reply returns.
  return [path = std::move(path), reply = std::move(reply), args = std::move(args)](Secrecy& s) {
    s.program.Fake().SetReply(path, reply);
    return args;
  };
}

// The 30-second delay is far longer than the "--timeout 1" used with it, so the program's own
// time-out ends the request.
FakeReply Slow() { return FakeReply(200, "[]", kJson).Delay(std::chrono::seconds(30)); }
FakeReply UnknownCharset(int status) {
  // The status is a parameter so that both a refused login (401) and an accepted reply (200) carry
  // a charset that cannot be decoded.
  return FakeReply(status, "[]", "application/json; charset=x-no-such-character-set");
}

// The password, blank included, is one word of the command line.
const Args kLogin{"login", kEmail, kLoginPassword};
const Args kCreate{"create", "garage", kChannelPassword};

INSTANTIATE_TEST_SUITE_P(
    Table, Secrecy,
    ::testing::Values(
        // Logins.
        SecretRun{"LoginRefused", Reply("/api/token/login", FakeReply(401, "Bad credentials"), kLogin)},
        SecretRun{"LoginPromptedRefused",
                  Reply("/api/token/login", FakeReply(403, ""), {"login", kEmail}),
                  kLoginPassword + "\n"},
        SecretRun{"LoginSucceeds",
                  [](Secrecy& s) {
                    // Token registers the login token, so the accepted reply must not be echoed.
                    s.program.Fake().SetReply("/api/token/login",
                                              FakeReply(200, s.Token("login", -10, 3600)));
                    return kLogin;
                  }},
        SecretRun{"LoginReplyNotAToken",
                  [](Secrecy& s) {
                    // Registered before the reply is set, so a reply that is not a token still
                    // must not be shown.
                    s.Secret("N0t-a-t0ken-s3cr3t");
                    s.program.Fake().SetReply("/api/token/login", FakeReply(200, "N0t-a-t0ken-s3cr3t"));
                    return kLogin;
                  }},
        SecretRun{"LoginTimesOut",
                  Reply("/api/token/login", Slow(),
                        {"login", kEmail, kLoginPassword, "--timeout", "1"})},
        SecretRun{"LoginUnknownCharset", Reply("/api/token/login", UnknownCharset(401), kLogin)},
        SecretRun{"LoginResetMidBody",
                  [](Secrecy& s) {
                    s.program.Fake().SetReply(
                        "/api/token/login", FakeReply(200, s.Token("login", -10, 3600)).ResetMidBody());
                    return kLogin;
                  }},
        SecretRun{"LoginNotHttp", Reply("/api/token/login", FakeReply().NotHttp(), kLogin)},
        // Addresses holding a password.
        SecretRun{"LoginThroughAnAddressWithAPassword",
                  [](Secrecy& s) {
                    s.StoreOverride("authServer", s.WithUserInfo(s.program.Fake().BaseAddress()));
                    s.program.Fake().SetReply("/api/token/login", FakeReply(401, "no"));
                    return kLogin;
                  }},
        SecretRun{"TimeOutThroughAnAddressWithAPassword",
                  [](Secrecy& s) {
                    s.StoreOverride("appServer",
                                    s.WithUserInfo(s.program.Fake().ChannelBaseAddress()));
                    s.program.Fake().SetReply("/quellmark/getChannels", Slow());
                    return Args{"list", "--timeout", "1"};
                  }},
        SecretRun{"UnreachableAddressWithAPassword",
                  [](Secrecy& s) {
                    s.StoreOverride("appServer", s.WithUserInfo("http://127.0.0.1:1/quellmark/"));
                    return Args{"send", "1", "hello"};
                  }},
        SecretRun{"MalformedPortInAnAddressWithAPassword",
                  [](Secrecy& s) {
                    // "port" is not a number, so the address cannot be parsed, and the password
                    // must still stay hidden.
                    s.StoreOverride("authServer", s.WithUserInfo("http://127.0.0.1:port/"));
                    return kLogin;
                  }},
        SecretRun{"BlankInAnAddressWithAPassword",
                  [](Secrecy& s) {
                    s.StoreOverride("appServer", s.WithUserInfo("http://exa mple.com/quellmark/"));
                    return Args{"list"};
                  }},
        SecretRun{"AddressWithAPasswordButNoScheme",
                  [](Secrecy& s) {
                    s.StoreOverride("appServer", "alice:" + kAddressPassword + "@example.com/q/");
                    return Args{"history", "1"};
                  }},
        // Channel passwords.
        SecretRun{"CreateRefused", Reply("/quellmark/createChannel", FakeReply(500), kCreate)},
        SecretRun{"CreateUnauthorized", Reply("/quellmark/createChannel", FakeReply(401), kCreate)},
        SecretRun{"CreatePromptedForbidden",
                  Reply("/quellmark/createChannel", FakeReply(403), {"create", "garage"}),
                  kChannelPassword + "\n" + kChannelPassword + "\n"},
        SecretRun{"CreateTimesOut",
                  Reply("/quellmark/createChannel", Slow(),
                        {"create", "garage", kChannelPassword, "--timeout", "1"})},
        SecretRun{"CreateResetMidBody",
                  Reply("/quellmark/createChannel", FakeReply(200, "0123456789").ResetMidBody(),
                        kCreate)},
        SecretRun{"CreateNotHttp", Reply("/quellmark/createChannel", FakeReply().NotHttp(), kCreate)},
        SecretRun{"CreateUnreachable",
                  [](Secrecy& s) {
                    // Only the channel password is at stake here; the address holds none.
                    s.StoreOverride("appServer", "http://127.0.0.1:1/quellmark/");
                    return kCreate;
                  }},
        SecretRun{"CreateConfirmationDiffers", [](Secrecy&) { return Args{"create", "garage"}; },
                  kChannelPassword + "\n" + kChannelPassword + "x\n"},
        SecretRun{"CreatePasswordTooLong",
                  [](Secrecy& s) {
                    // 14 characters of the password plus 33 give 47; the whole word is registered,
                    // since it is what the command is given.
                    std::string too_long = kChannelPassword + std::string(33, 'x');
                    s.Secret(too_long);
                    return Args{"create", "garage", too_long};
                  }},
        // Tokens on channel commands.
        SecretRun{"ListSucceeds", Reply("/quellmark/getChannels", FakeReply(200, "[]", kJson), {"list"})},
        SecretRun{"ListUnauthorized", Reply("/quellmark/getChannels", FakeReply(401), {"list"})},
        SecretRun{"ListTimesOut",
                  Reply("/quellmark/getChannels", Slow(), {"list", "--timeout", "1"})},
        SecretRun{"ListUnknownCharset",
                  Reply("/quellmark/getChannels", UnknownCharset(200), {"list"})},
        SecretRun{"ListNotJson",
                  Reply("/quellmark/getChannels", FakeReply(200, "<html>", kJson), {"list"})},
        SecretRun{"HistoryTimesOut",
                  Reply("/quellmark/channelHistory", Slow(), {"history", "3", "--timeout", "1"})},
        SecretRun{"SendNotFound",
                  Reply("/quellmark/notifyChannel", FakeReply(404), {"send", "3", "hello"})},
        SecretRun{"SendNotHttp",
                  Reply("/quellmark/notifyChannel", FakeReply().NotHttp(), {"send", "3", "hello"})},
        SecretRun{"DeleteRefused",
                  Reply("/quellmark/deleteChannel", FakeReply(401), {"delete", "3"})},
        // Token requests.
        SecretRun{"SessionRenewed",
                  [](Secrecy& s) {
                    s.StoreTokens(true);
                    s.program.Fake().SetReply("/api/token/create?type=0",
                                              FakeReply(200, s.Token("renewed", -10, 3600)));
                    s.program.Fake().SetReply("/quellmark/getChannels", FakeReply(200, "[]", kJson));
                    return Args{"list"};
                  }},
        SecretRun{"SessionRenewalAlreadyExpired",
                  [](Secrecy& s) {
                    s.StoreTokens(true);
                    // The renewed token expired 10 s ago, before it was received.
                    s.program.Fake().SetReply("/api/token/create?type=0",
                                              FakeReply(200, s.Token("renewed", -100, -10)));
                    return Args{"list"};
                  }},
        SecretRun{"SessionRenewalTimesOut",
                  [](Secrecy& s) {
                    s.StoreTokens(true);
                    s.program.Fake().SetReply("/api/token/create?type=0", Slow());
                    return Args{"list", "--timeout", "1"};
                  }},
        SecretRun{"AccessTokenFetched",
                  [](Secrecy& s) {
                    s.StoreTokens(false, false);
                    s.program.Fake().SetReply("/api/token/create?type=1",
                                              FakeReply(200, s.Token("fresh", -10, 600)));
                    s.program.Fake().SetReply("/quellmark/getChannels", FakeReply(200, "[]", kJson));
                    return Args{"list"};
                  }},
        SecretRun{"AccessTokenWithALineEnd",
                  [](Secrecy& s) {
                    s.StoreTokens(false, false);
                    s.program.Fake().SetReply("/api/token/create?type=1",
                                              FakeReply(200, s.Token("fresh", -10, 600) + "\n"));
                    return Args{"list"};
                  }},
        SecretRun{"AccessTokenUnknownCharset",
                  [](Secrecy& s) {
                    s.StoreTokens(false, false);
                    s.program.Fake().SetReply("/api/token/create?type=1", UnknownCharset(200));
                    return Args{"list"};
                  }},
        SecretRun{"StoredAccessTokenUndecodable",
                  [](Secrecy& s) {
                    // Stored directly rather than made by Token, so it must be registered by hand.
                    s.Secret("AAAA.AAAA.U3RvcmVkLXMzY3IzdA");
                    s.program.Store(s.session_, "AAAA.AAAA.U3RvcmVkLXMzY3IzdA");
                    // The access fetch fails, so the program's output comes from a failure after
                    // reading the undecodable stored token.
                    s.program.Fake().SetReply("/api/token/create?type=1", FakeReply(500, "no"));
                    return Args{"list"};
                  }},
        // Commands that only read the file.
        SecretRun{"UserInfo", [](Secrecy&) { return Args{"userinfo"}; }},
        SecretRun{"UserInfoDecoded", [](Secrecy&) { return Args{"userinfo", "--decode-stoken"}; }},
        SecretRun{"UserInfoPrintsTheTokensItIsAskedFor",
                  [](Secrecy&) { return Args{"userinfo", "--print-tokens", "--decode-stoken"}; },
                  "", true},
        SecretRun{"Logout", [](Secrecy&) { return Args{"logout"}; }},
        SecretRun{"About", [](Secrecy&) { return Args{"about"}; }}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace Quellmark::Testing
