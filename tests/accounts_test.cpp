// `login`, `logout` and `userinfo`, run through the built program against the fake services:
// what is asked, sent, printed and saved.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "fake/fake_services.h"
#include "support/program_runner.h"
#include "support/tokens.h"

namespace Quellmark::Testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using Json = nlohmann::ordered_json;

// login writes this to stderr whenever any session text is stored, even an empty or unreadable
// one, as the LoginWarning table shows.
constexpr const char* kWarning =
    "WARNING: Session token already set. This operation will override old settings!\n";
// Goes to stdout before a password is read from standard input. It appears only when no non-empty
// password was given on the command line.
constexpr const char* kPrompt = "Enter password:\n";
// POSIX TZ rule: one hour ahead of UTC in standard time and two in summer time, with summer time
// running from the last Sunday of March to the last Sunday of October at 03:00. The tests set it
// so that the wall-clock output is the same on every machine.
constexpr const char* kCentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";

// Instants with their central European wall-clock texts.
constexpr std::int64_t kIssued = 1767323045;  // 2026-01-02 03:04:05 UTC
// Winter time in the zone, so the shown hour is one later than the UTC hour.
constexpr const char* kIssuedText = "02.01.2026 04:04:05";
// Sixty seconds after issue, so the "created" and "valid after" lines differ by one minute:
// 04:04:05 against 04:05:05.
constexpr std::int64_t kValidFrom = kIssued + 60;
constexpr const char* kValidFromText = "02.01.2026 04:05:05";
constexpr std::int64_t kExpires = 1930482429;  // 2031-03-05 13:07:09 UTC
// Also winter time: 13:07:09 UTC is shown as 14:07:09.
constexpr const char* kExpiresText = "05.03.2031 14:07:09";

// The result of stat is not checked. If stat fails, info stays zeroed and the function returns 0.
// Masking with 07777 keeps the permission and setuid, setgid and sticky bits and drops the
// file-type bits.
mode_t Mode(const std::string& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 07777;
}

// Each test gets its own fake services and program runner. The config file lives in the runner's
// home folder. Store writes the starting file and keeps its bytes in stored_, which Unchanged
// compares against later.
class Accounts : public ::testing::Test {
 protected:
  void SetUp() override { ClearProxyEnvironment(); }

  // Every Run passes this path with --config, so the program never touches the default config
  // file.
  std::string ConfigFile() const { return (runner_.Home() / "cfg.json").string(); }

  // Written indented, unlike the program's own compact form, so that a rewrite shows.
  void Store(const std::optional<std::string>& session, const std::optional<std::string>& access) {
    Json doc;
    // A nullopt becomes JSON null, which the program treats differently from an empty string.
    // Several tables use the empty string as a case of its own.
    doc["sToken"] = session ? Json(*session) : Json();
    doc["aToken"] = access ? Json(*access) : Json();
    doc["authServer"] = fake_.BaseAddress();
    doc["appServer"] = fake_.ChannelBaseAddress();
    // Stored as false whatever the tokens are. After a successful login, Written expects true
    // here.
    doc["IsLoggedIn"] = false;
    runner_.WriteFile(ConfigFile(), doc.dump(2));
    // The file is re-read rather than keeping the dump, so stored_ holds exactly the bytes on
    // disk.
    stored_ = runner_.ReadFile(ConfigFile());
  }

  std::string Saved() const { return runner_.ReadFile(ConfigFile()); }
  // A byte comparison, so even a rewrite with equal values counts as a change.
  bool Unchanged() const { return Saved() == stored_; }

  // The bytes the program writes for these tokens and the fake's two addresses.
  std::string Written(const std::optional<std::string>& session,
                      const std::optional<std::string>& access, bool logged_in) const {
    // dump() of a JSON string gives it quoted and escaped, so the token a.b.c becomes "a.b.c" with
    // its quotes. The key order and the absence of spaces must match the program's output byte for
    // byte, because Saved() is compared with ==.
    auto text = [](const std::optional<std::string>& t) { return t ? Json(*t).dump() : "null"; };
    return "{\"sToken\":" + text(session) + ",\"aToken\":" + text(access) + ",\"authServer\":\"" +
           fake_.BaseAddress() + "\",\"appServer\":\"" + fake_.ChannelBaseAddress() +
           "\",\"IsLoggedIn\":" + (logged_in ? "true" : "false") + "}";
  }

  // The command word goes first, then the caller's words, then --config with this test's file.
  // words is taken by value, so the inserts never change the caller's vector.
  RunResult Run(const std::string& command, std::vector<std::string> words = {},
                const std::string& input = {}) {
    words.insert(words.begin(), command);
    words.push_back("--config");
    words.push_back(ConfigFile());
    return runner_.Run(words, input);
  }

  // Keeps only the requests to the login path, in the order the fake recorded them. The query
  // string is held separately from the path.
  std::vector<RecordedRequest> LoginRequests() const {
    std::vector<RecordedRequest> found;
    for (auto& r : fake_.Requests()) {
      if (r.path == "/api/token/login") found.push_back(r);
    }
    return found;
  }

  FakeServices fake_;
  ProgramRunner runner_;
  // The file bytes as of the last Store. Tests that never call Store must not rely on Unchanged.
  std::string stored_;
};

// Carries iat, nbf and exp as kIssued, kValidFrom and kExpires, so the shown times are
// kIssuedText, kValidFromText and kExpiresText.
std::string SessionToken(const std::string& email = "user@example.com") {
  return MakeToken({{"email", email}, {"iat", kIssued}, {"nbf", kValidFrom}, {"exp", kExpires}});
}

// ---- login ----

using Login = Accounts;

// Nothing is stored, so no warning is printed. The mode is set to 0644 before the run so that the
// saved file's mode can be checked afterwards.
TEST_F(Login, ShowsTheAccountAndSavesTheSession) {
  runner_.SetEnv("TZ", kCentralEurope);
  Store(std::nullopt, std::nullopt);
  ::chmod(ConfigFile().c_str(), 0644);
  std::string token = SessionToken();
  fake_.SetReply("/api/token/login", FakeReply(200, token));

  RunResult r = Run("login", {"user@example.com", "secret"});
  EXPECT_EQ(r.status, Exited(ExitStatus::Success)) << r.err;
  EXPECT_EQ(r.out, std::string("Account name: user@example.com\nSession expires at: ") +
                       kExpiresText + "\n");
  EXPECT_EQ(r.err, "");
  // A successful login saves the new session, writes null for the access token and sets IsLoggedIn
  // to true, keeping both server addresses.
  EXPECT_EQ(Saved(), Written(token, std::nullopt, true));
  EXPECT_EQ(Mode(ConfigFile()), 0644u) << "a save keeps the mode of the file it writes";
}

// A stored session and a stored access token are both replaced. The access token becomes null
// rather than being fetched again.
TEST_F(Login, ClearsAStoredAccessTokenAndReplacesTheSession) {
  Store(TokenValidBetween(-100, 900, "old@example.com"), TokenValidBetween(-10, 900));
  std::string token = SessionToken("new@example.com");
  fake_.SetReply("/api/token/login", FakeReply(200, token));

  RunResult r = Run("login", {"new@example.com", "secret"});
  EXPECT_EQ(r.status, Exited(ExitStatus::Success)) << r.err;
  EXPECT_EQ(r.err, kWarning);
  EXPECT_EQ(Saved(), Written(token, std::nullopt, true));
  // The only request is the login itself.
  ASSERT_EQ(fake_.Requests().size(), 1u);  // no access token fetched by login itself
}

// warned is true whenever sToken holds any string. An access token alone gives no warning.
struct WarningCase {
  std::string name;
  std::optional<std::string> session;
  std::optional<std::string> access;
  bool warned;
  friend void PrintTo(const WarningCase& c, std::ostream* os) { *os << c.name; }
};

class LoginWarning : public Login, public ::testing::WithParamInterface<WarningCase> {};

TEST_P(LoginWarning, ComesWheneverASessionTextIsStored) {
  Store(GetParam().session, GetParam().access);
  fake_.SetReply("/api/token/login", FakeReply(200, SessionToken()));
  RunResult r = Run("login", {"user@example.com", "secret"});
  EXPECT_EQ(r.status, Exited(ExitStatus::Success));
  EXPECT_EQ(r.err, GetParam().warned ? kWarning : "");
}

INSTANTIATE_TEST_SUITE_P(
    Table, LoginWarning,
    ::testing::Values(
        WarningCase{"RunningSession", TokenValidBetween(-10, 900), std::nullopt, true},
        WarningCase{"ExpiredSession", TokenValidBetween(-900, -10), std::nullopt, true},
        WarningCase{"EmptySession", "", std::nullopt, true},
        WarningCase{"UnreadableSession", "garbage", std::nullopt, true},
        WarningCase{"OnlyAnAccessToken", std::nullopt, TokenValidBetween(-10, 900), false},
        WarningCase{"Nothing", std::nullopt, std::nullopt, false}),
    [](const auto& info) { return info.param.name; });

// The warning comes before the request, so a refused login still prints it, followed by the
// service's text. The file is left as it was.
TEST_F(Login, WarnsBeforeARefusedLoginAndKeepsTheFile) {
  Store(TokenValidBetween(-10, 900), TokenValidBetween(-10, 900));
  fake_.SetReply("/api/token/login", FakeReply(401, "Wrong password"));
  RunResult r = Run("login", {"user@example.com", "secret"});
  EXPECT_EQ(r.status, Exited(ExitStatus::LoginFailed));
  EXPECT_EQ(r.err, std::string(kWarning) + "Login failed: Wrong password\n");
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(Unchanged());
}

// No password word and no input. The warning is printed before the password is rejected, so
// warning comes before validation.
TEST_F(Login, WarnsBeforeAnEmptyPassword) {
  Store("", std::nullopt);
  RunResult r = Run("login", {"user@example.com"});
  EXPECT_EQ(r.status, Exited(ExitStatus::InvalidInput));
  EXPECT_EQ(r.err, std::string(kWarning) + "Password must not be empty.\n");
  EXPECT_TRUE(Unchanged());
}

struct PasswordCase {
  std::string name;
  std::vector<std::string> password;  // the words after the e-mail address
  std::string input;
  bool prompted;
  std::string body;  // what the service receives
  friend void PrintTo(const PasswordCase& c, std::ostream* os) { *os << c.name; }
};

class LoginPassword : public Login, public ::testing::WithParamInterface<PasswordCase> {};

// Nothing is stored, so stderr carries no warning. The password words follow the e-mail address on
// the command line.
TEST_P(LoginPassword, IsTakenFromTheLineOrThePromptAndSentAsJson) {
  Store(std::nullopt, std::nullopt);
  fake_.SetReply("/api/token/login", FakeReply(200, SessionToken()));
  std::vector<std::string> words{"user@example.com"};
  words.insert(words.end(), GetParam().password.begin(), GetParam().password.end());

  RunResult r = Run("login", words, GetParam().input);
  EXPECT_EQ(r.status, Exited(ExitStatus::Success)) << r.err;
  // This test sets no TZ, and the expected expiry is kExpires in UTC (13:07:09), unlike the
  // 14:07:09 shown under kCentralEurope.
  std::string account =
      std::string("Account name: user@example.com\nSession expires at: 05.03.2031 13:07:09\n");
  EXPECT_EQ(r.out, GetParam().prompted ? kPrompt + account : account);
  auto requests = LoginRequests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  // The e-mail address goes in the query, percent-escaped ('@' becomes %40), followed by type=0.
  EXPECT_EQ(requests[0].query, "email=user%40example.com&type=0");
  // The password is sent as a bare JSON string, not inside an object.
  EXPECT_EQ(requests[0].body, GetParam().body);
  EXPECT_EQ(requests[0].Header("Content-Type"), "application/json; charset=utf-8");
  // Login sends no X-Token header.
  EXPECT_EQ(requests[0].Header("X-Token"), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LoginPassword,
    ::testing::Values(
        PasswordCase{"OnTheLine", {"secret"}, "", false, R"("secret")"},
        PasswordCase{"BlanksOnlyOnTheLine", {"   "}, "", false, R"("   ")"},
        PasswordCase{
            "EscapedOnTheLine", {"p w&+@\xC3\xA9"}, "", false, R"("p w\u0026\u002B@\u00E9")"},
        PasswordCase{"Prompted", {}, "typed\n", true, R"("typed")"},
        PasswordCase{"EmptyArgumentPrompts", {""}, "typed\n", true, R"("typed")"},
        PasswordCase{
            "EscapedAtThePrompt", {}, "p w&+@\xC3\xA9\n", true, R"("p w\u0026\u002B@\u00E9")"},
        PasswordCase{"BlanksAtThePrompt", {}, "  \n", true, R"("  ")"},
        PasswordCase{"CarriageReturnLineEnd", {}, "typed\r\n", true, R"("typed")"},
        PasswordCase{"FirstLineOnly", {}, "first\nsecond\n", true, R"("first")"},
        PasswordCase{"LastLineWithoutLineEnd", {}, "typed", true, R"("typed")"}),
    [](const auto& info) { return info.param.name; });

struct EmailCase {
  std::string name;
  std::string email;
  std::string query;
  friend void PrintTo(const EmailCase& c, std::ostream* os) { *os << c.name; }
};

class LoginEmail : public Login, public ::testing::WithParamInterface<EmailCase> {};

TEST_P(LoginEmail, IsSentAsGivenWithQueryEscaping) {
  Store(std::nullopt, std::nullopt);
  fake_.SetReply("/api/token/login", FakeReply(200, SessionToken()));
  EXPECT_EQ(Run("login", {GetParam().email, "secret"}).status, Exited(ExitStatus::Success));
  auto requests = LoginRequests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].query, GetParam().query);
}

// Reserved characters are escaped with uppercase hex. Letters, digits and "-_.~" are kept. A space
// becomes %20, not '+'. A non-ASCII character is escaped one UTF-8 byte at a time.
INSTANTIATE_TEST_SUITE_P(
    Table, LoginEmail,
    ::testing::Values(EmailCase{"Plain", "user@example.com", "email=user%40example.com&type=0"},
                      EmailCase{"Reserved", "a+b&c=d/e?f#g",
                                "email=a%2Bb%26c%3Dd%2Fe%3Ff%23g&type=0"},
                      EmailCase{"UnreservedKept", "A-z_0.9~x", "email=A-z_0.9~x&type=0"},
                      EmailCase{"NotTrimmed", " u@x ", "email=%20u%40x%20&type=0"},
                      EmailCase{"NonAscii", "j\xC3\xB6rg@\xF0\x9F\x98\x80.example",
                                "email=j%C3%B6rg%40%F0%9F%98%80.example&type=0"}),
    [](const auto& info) { return info.param.name; });

struct EmptyPasswordCase {
  std::string name;
  std::vector<std::string> password;
  std::string input;
  friend void PrintTo(const EmptyPasswordCase& c, std::ostream* os) { *os << c.name; }
};

class LoginWithoutPassword : public Login,
                             public ::testing::WithParamInterface<EmptyPasswordCase> {};

// An access token is stored but no session, so no warning is printed. With no usable password the
// prompt appears, no request is made and the file is not written.
TEST_P(LoginWithoutPassword, StopsBeforeTheService) {
  Store(std::nullopt, TokenValidBetween(-10, 900));
  std::vector<std::string> words{"user@example.com"};
  words.insert(words.end(), GetParam().password.begin(), GetParam().password.end());
  RunResult r = Run("login", words, GetParam().input);
  EXPECT_EQ(r.status, Exited(ExitStatus::InvalidInput));
  EXPECT_EQ(r.out, kPrompt);
  EXPECT_EQ(r.err, "Password must not be empty.\n");
  EXPECT_TRUE(fake_.Requests().empty());
  EXPECT_TRUE(Unchanged());
}

// All of these count as empty: end of input, an empty line with or without "\r", and an empty
// argument followed by either. Only the first line is read, so the later line in the last row does
// not help.
INSTANTIATE_TEST_SUITE_P(
    Table, LoginWithoutPassword,
    ::testing::Values(EmptyPasswordCase{"EndOfInput", {}, ""},
                      EmptyPasswordCase{"EmptyLine", {}, "\n"},
                      EmptyPasswordCase{"EmptyLineWithCarriageReturn", {}, "\r\n"},
                      EmptyPasswordCase{"EmptyArgumentThenEndOfInput", {""}, ""},
                      EmptyPasswordCase{"EmptyArgumentThenEmptyLine", {""}, "\n"},
                      EmptyPasswordCase{"EmptyLineBeforeAnother", {}, "\nlater\n"}),
    [](const auto& info) { return info.param.name; });

struct RefusalCase {
  std::string name;
  std::optional<FakeReply> reply;  // none: the fake's 404 with an empty body
  std::string message;
  friend void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }
};

class LoginRefused : public Login, public ::testing::WithParamInterface<RefusalCase> {};

// With no reply set, the fake answers 404 with an empty body, as the field comment says.
TEST_P(LoginRefused, ReportsTheServiceTextAndChangesNothing) {
  Store(std::nullopt, TokenValidBetween(-10, 900));
  if (GetParam().reply) fake_.SetReply("/api/token/login", *GetParam().reply);
  RunResult r = Run("login", {"user@example.com", "secret"});
  EXPECT_EQ(r.status, Exited(ExitStatus::LoginFailed));
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, GetParam().message + "\n");
  EXPECT_TRUE(Unchanged());
}

// Any non-success status, including 500, takes the "Login failed:" path with the body text. An
// empty body is shown as "Unknown error".
INSTANTIATE_TEST_SUITE_P(
    Table, LoginRefused,
    ::testing::Values(
        RefusalCase{"WithText", FakeReply(401, "Wrong password"), "Login failed: Wrong password"},
        RefusalCase{"WithEmptyBody", FakeReply(401, ""), "Login failed: Unknown error"},
        RefusalCase{"ServerError", FakeReply(500, "down"), "Login failed: down"},
        RefusalCase{"NotFound", std::nullopt, "Login failed: Unknown error"}),
    [](const auto& info) { return info.param.name; });

// A reply that is not HTTP is reported as "Request exception:" but exits with the same status as a
// refused login. Only the prefix of the message is checked.
TEST_F(Login, AFailedExchangeIsARequestException) {
  Store(std::nullopt, std::nullopt);
  fake_.SetReply("/api/token/login", FakeReply(200).NotHttp());
  RunResult r = Run("login", {"user@example.com", "secret"});
  EXPECT_EQ(r.status, Exited(ExitStatus::LoginFailed));
  EXPECT_THAT(r.err, StartsWith("Request exception: "));
  EXPECT_TRUE(Unchanged());
}

struct AccountCase {
  std::string name;
  Json payload;
  std::string out;
  friend void PrintTo(const AccountCase& c, std::ostream* os) { *os << c.name; }
};

class LoginAccountLines : public Login, public ::testing::WithParamInterface<AccountCase> {};

// The token payload is given directly, so the account lines can be checked against unusual claims.
TEST_P(LoginAccountLines, NameTheEmailAndTheLocalExpiry) {
  runner_.SetEnv("TZ", kCentralEurope);
  Store(std::nullopt, std::nullopt);
  fake_.SetReply("/api/token/login", FakeReply(200, MakeToken(GetParam().payload)));
  RunResult r = Run("login", {"user@example.com", "secret"});
  EXPECT_EQ(r.status, Exited(ExitStatus::Success)) << r.err;
  EXPECT_EQ(r.out, GetParam().out);
  EXPECT_EQ(r.err, "");
}

// Winter and summer times show +1 and +2 hours, so 12:00:00 UTC becomes 14:00:00, and +1 hour
// carries 23:30 UTC into the next year. The claim is looked up only under the exact key "email".
// If it is missing, the name is empty. An array gives its first element, and the text is printed
// unescaped. If exp is missing, the expiry is tick zero shifted one hour by the zone.
INSTANTIATE_TEST_SUITE_P(
    Table, LoginAccountLines,
    ::testing::Values(
        AccountCase{"WinterTime",
                    {{"email", "a@x"}, {"exp", kExpires}},
                    "Account name: a@x\nSession expires at: 05.03.2031 14:07:09\n"},
        AccountCase{"SummerTime",
                    {{"email", "a@x"}, {"exp", 1940673600}},  // 2031-07-01 12:00:00 UTC
                    "Account name: a@x\nSession expires at: 01.07.2031 14:00:00\n"},
        AccountCase{"IntoTheNextYear",
                    {{"email", "a@x"}, {"exp", 1924990200}},  // 2030-12-31 23:30:00 UTC
                    "Account name: a@x\nSession expires at: 01.01.2031 00:30:00\n"},
        AccountCase{"NoEmail",
                    {{"sub", "a@x"}, {"exp", kExpires}},
                    "Account name: \nSession expires at: 05.03.2031 14:07:09\n"},
        AccountCase{"EmailInOtherCase",
                    {{"Email", "a@x"}, {"exp", kExpires}},
                    "Account name: \nSession expires at: 05.03.2031 14:07:09\n"},
        AccountCase{"EmailArray",
                    {{"email", {"first@x", "second@x"}}, {"exp", kExpires}},
                    "Account name: first@x\nSession expires at: 05.03.2031 14:07:09\n"},
        AccountCase{"EmailUnescaped",
                    {{"email", "a&b<c>\xC3\xA9@x"}, {"exp", kExpires}},
                    "Account name: a&b<c>\xC3\xA9@x\nSession expires at: 05.03.2031 14:07:09\n"},
        AccountCase{"NoExp",
                    {{"email", "a@x"}},
                    "Account name: a@x\nSession expires at: 01.01.0001 01:00:00\n"}),
    [](const auto& info) { return info.param.name; });

struct UnreadableCase {
  std::string name;
  std::string token;
  friend void PrintTo(const UnreadableCase& c, std::ostream* os) { *os << c.name; }
};

class LoginUnreadableToken : public Login, public ::testing::WithParamInterface<UnreadableCase> {};

// A token without three parts is still saved, but with IsLoggedIn false and a warning, and no
// account lines are printed.
TEST_P(LoginUnreadableToken, IsSavedWithAWarning) {
  Store(std::nullopt, TokenValidBetween(-10, 900));
  fake_.SetReply("/api/token/login", FakeReply(200, GetParam().token));
  RunResult r = Run("login", {"user@example.com", "secret"});
  EXPECT_EQ(r.status, Exited(ExitStatus::Success));
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "WARNING: Couldn't read session token!\n");
  EXPECT_EQ(Saved(), Written(GetParam().token, std::nullopt, false));

  // The next command rejects that saved session as malformed and asks for a new login.
  RunResult next = Run("list");
  EXPECT_EQ(next.status, Exited(ExitStatus::NotAuthenticated));
  EXPECT_EQ(next.err, "Malformed session!\nPlease login again\n");
}

INSTANTIATE_TEST_SUITE_P(Table, LoginUnreadableToken,
                         ::testing::Values(UnreadableCase{"NotAToken", "not-a-token"},
                                           UnreadableCase{"TwoParts", "abc.def"},
                                           UnreadableCase{"Empty", ""}),
                         [](const auto& info) { return info.param.name; });

// The token has the three-part shape, so it is saved as logged in before reading its claims fails.
// The run then ends with Failure and an "Unhandled exception:" message.
TEST_F(Login, ATokenThatHasTheShapeButDoesNotDecodeIsSavedThenFails) {
  Store(std::nullopt, std::nullopt);
  fake_.SetReply("/api/token/login", FakeReply(200, "AAAA.AAAA.sig"));
  RunResult r = Run("login", {"user@example.com", "secret"});
  EXPECT_EQ(r.status, Exited(ExitStatus::Failure));
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, StartsWith("Unhandled exception: "));
  EXPECT_EQ(Saved(), Written("AAAA.AAAA.sig", std::nullopt, true));
}

// ---- logout ----

using Logout = Accounts;

struct LogoutCase {
  std::string name;
  std::optional<std::string> session;
  std::optional<std::string> access;
  friend void PrintTo(const LogoutCase& c, std::ostream* os) { *os << c.name; }
};

class LogoutStored : public Logout, public ::testing::WithParamInterface<LogoutCase> {};

// Both tokens are cleared whether they are readable or not, and the server addresses are kept. No
// request is made. A second logout finds nothing stored.
TEST_P(LogoutStored, ClearsBothTokensAndKeepsTheOverrides) {
  Store(GetParam().session, GetParam().access);
  RunResult r = Run("logout");
  EXPECT_EQ(r.status, Exited(ExitStatus::Success));
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Saved(), Written(std::nullopt, std::nullopt, false));
  EXPECT_TRUE(fake_.Requests().empty());

  RunResult again = Run("logout");
  EXPECT_EQ(again.status, Exited(ExitStatus::NothingStored));
  EXPECT_EQ(again.out, "");
  EXPECT_EQ(again.err, "You are already logged out!\n");
}

// Empty strings count as stored, so an empty session or access text is still cleared.
INSTANTIATE_TEST_SUITE_P(
    Table, LogoutStored,
    ::testing::Values(LogoutCase{"BothTokens", SessionToken(), TokenValidBetween(-10, 900)},
                      LogoutCase{"OnlyASession", SessionToken(), std::nullopt},
                      LogoutCase{"OnlyAnAccessToken", std::nullopt, TokenValidBetween(-10, 900)},
                      LogoutCase{"EmptySessionText", "", std::nullopt},
                      LogoutCase{"EmptyAccessText", std::nullopt, ""},
                      LogoutCase{"UnreadableTexts", "garbage", "AAAA.AAAA.sig"}),
    [](const auto& info) { return info.param.name; });

// With both tokens null, the file is not rewritten.
TEST_F(Logout, WithNothingStoredLeavesTheFileUnwritten) {
  Store(std::nullopt, std::nullopt);
  RunResult r = Run("logout");
  EXPECT_EQ(r.status, Exited(ExitStatus::NothingStored));
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "You are already logged out!\n");
  EXPECT_TRUE(Unchanged());
}

TEST_F(Logout, WithoutAFileCreatesNone) {
  RunResult r = Run("logout");
  EXPECT_EQ(r.status, Exited(ExitStatus::NothingStored));
  EXPECT_EQ(r.err, "You are already logged out!\n");
  EXPECT_FALSE(std::filesystem::exists(ConfigFile()));
}

// Keys missing from the file are not added, apart from IsLoggedIn, which is written as false.
TEST_F(Logout, WithoutOverridesWritesNone) {
  runner_.WriteFile(ConfigFile(), R"({"sToken":"x.y.z","aToken":null})");
  EXPECT_EQ(Run("logout").status, Exited(ExitStatus::Success));
  EXPECT_EQ(Saved(), R"({"sToken":null,"aToken":null,"IsLoggedIn":false})");
}

// ---- userinfo ----

class UserInfo : public Accounts {
 protected:
  // Every userinfo test starts in kCentralEurope. Tests that call SetEnv("TZ", ...) again override
  // it.
  void SetUp() override {
    Accounts::SetUp();
    runner_.SetEnv("TZ", kCentralEurope);
  }

  // Stores a token made from the payload with no access token, then runs userinfo with the given
  // flags.
  RunResult Show(const Json& payload, std::vector<std::string> flags = {}) {
    Store(MakeToken(payload), std::nullopt);
    return Run("userinfo", std::move(flags));
  }

  // The lines every shown session begins with.
  std::string Lines(const std::string& email, const std::string& created, const std::string& valid,
                    const std::string& expires,
                    const std::optional<std::string>& nickname = std::nullopt) const {
    // The first line names the config path as it was passed. Labels and values are separated by
    // tabs. The forum line appears only when a nickname is given, even an empty one.
    std::string out = "Account stored in file: " + ConfigFile() + "\nOwner email address:\t" +
                      email + "\nSession created at:\t" + created + "\nSession valid after:\t" +
                      valid + "\nSession expires at:\t" + expires + "\n";
    if (nickname) out += "Forum user name:\t" + *nickname + "\n";
    return out;
  }
};

TEST_F(UserInfo, ShowsTheSessionInLocalTimeAndTouchesNothing) {
  RunResult r = Show({{"email", "user@example.com"},
                      {"nickname", "Nick"},
                      {"iat", kIssued},
                      {"nbf", kValidFrom},
                      {"exp", kExpires}});
  EXPECT_EQ(r.status, Exited(ExitStatus::Success)) << r.err;
  EXPECT_EQ(r.out, "Account stored in file: " + ConfigFile() +
                       "\n"
                       "Owner email address:\tuser@example.com\n"
                       "Session created at:\t02.01.2026 04:04:05\n"
                       "Session valid after:\t02.01.2026 04:05:05\n"
                       "Session expires at:\t05.03.2031 14:07:09\n"
                       "Forum user name:\tNick\n");
  EXPECT_EQ(r.err, "");
  // userinfo only reads: the file stays byte for byte the same and the fake records no request.
  EXPECT_TRUE(Unchanged());
  EXPECT_TRUE(fake_.Requests().empty());
}

struct ClaimCase {
  std::string name;
  Json claims;  // beside iat, nbf and exp
  std::string email;
  std::optional<std::string> nickname;
  friend void PrintTo(const ClaimCase& c, std::ostream* os) { *os << c.name; }
};

class UserInfoClaims : public UserInfo, public ::testing::WithParamInterface<ClaimCase> {};

TEST_P(UserInfoClaims, PickTheEmailAndTheForumName) {
  Json payload = GetParam().claims;
  payload["iat"] = kIssued;
  payload["nbf"] = kValidFrom;
  payload["exp"] = kExpires;
  RunResult r = Show(payload);
  EXPECT_EQ(r.status, Exited(ExitStatus::Success)) << r.err;
  EXPECT_EQ(r.out, Lines(GetParam().email, kIssuedText, kValidFromText, kExpiresText,
                         GetParam().nickname));
}

// A nickname claim that is present prints the forum line even when it is empty or null, and null
// shows as an empty name. Keys are matched by exact case, an e-mail array gives its first element,
// and the position of a claim in the payload does not matter.
INSTANTIATE_TEST_SUITE_P(
    Table, UserInfoClaims,
    ::testing::Values(
        ClaimCase{"NoNickname", {{"email", "a@x"}}, "a@x", std::nullopt},
        ClaimCase{"EmptyNickname", {{"email", "a@x"}, {"nickname", ""}}, "a@x", ""},
        ClaimCase{"NullNickname", {{"email", "a@x"}, {"nickname", nullptr}}, "a@x", ""},
        ClaimCase{
            "NicknameInOtherCase", {{"email", "a@x"}, {"Nickname", "N"}}, "a@x", std::nullopt},
        ClaimCase{"NoEmail", {{"nickname", "N"}}, "", "N"},
        ClaimCase{"EmailInOtherCase", {{"Email", "a@x"}, {"EMAIL", "b@x"}}, "", std::nullopt},
        ClaimCase{"EmailArray", {{"email", {"first@x", "second@x"}}}, "first@x", std::nullopt},
        ClaimCase{"EmailAfterOtherClaims", {{"sub", "s"}, {"email", "a@x"}}, "a@x", std::nullopt},
        ClaimCase{
            "EmailUnescaped", {{"email", "a&b<c>\xC3\xA9@x"}}, "a&b<c>\xC3\xA9@x", std::nullopt}),
    [](const auto& info) { return info.param.name; });

// An expired session is still shown and accepted. In summer time the offset is +2, so exp shows as
// 14:26:40. iat lies 10000 seconds (2:46:40) earlier, which gives 11:40:00.
TEST_F(UserInfo, AnExpiredSessionIsShownAsAnyOther) {
  // 2020-09-13 12:26:40 UTC, in summer time.
  RunResult r =
      Show({{"email", "a@x"}, {"iat", 1599990000}, {"nbf", 1599990000}, {"exp", 1600000000}});
  EXPECT_EQ(r.status, Exited(ExitStatus::Success));
  EXPECT_EQ(r.out,
            Lines("a@x", "13.09.2020 11:40:00", "13.09.2020 11:40:00", "13.09.2020 14:26:40"));
}

struct ZoneCase {
  std::string name;
  std::string zone;
  std::string earliest;  // tick 0 as the zone shows it
  friend void PrintTo(const ZoneCase& c, std::ostream* os) { *os << c.name; }
};

class UserInfoWithoutTimes : public UserInfo, public ::testing::WithParamInterface<ZoneCase> {};

// With no iat, nbf or exp, all three time lines show tick zero as the zone shifts it.
TEST_P(UserInfoWithoutTimes, ShowTheEarliestTimeShiftedByTheZone) {
  runner_.SetEnv("TZ", GetParam().zone);
  RunResult r = Show({{"email", "a@x"}});
  EXPECT_EQ(r.status, Exited(ExitStatus::Success)) << r.err;
  const std::string& t = GetParam().earliest;
  EXPECT_EQ(r.out, Lines("a@x", t, t, t));
}

// "<+14>-14" is a POSIX zone 14 hours ahead of UTC. A zone behind UTC would move tick zero before
// the earliest representable time, so the unshifted value is shown instead.
INSTANTIATE_TEST_SUITE_P(
    Table, UserInfoWithoutTimes,
    ::testing::Values(ZoneCase{"Utc", "UTC0", "01.01.0001 00:00:00"},
                      ZoneCase{"AheadOfUtc", kCentralEurope, "01.01.0001 01:00:00"},
                      ZoneCase{"FarAheadOfUtc", "<+14>-14", "01.01.0001 14:00:00"},
                      ZoneCase{"BehindUtcIsClamped", "EST5EDT,M3.2.0,M11.1.0",
                               "01.01.0001 00:00:00"}),
    [](const auto& info) { return info.param.name; });

// The decode block for a token whose header is what MakeToken writes when no header is passed, as
// the tests using it show.
const std::string kHeaderBlock =
    "\nSession token decode result:\n"
    "=== HEADER ===\n"
    "{\n"
    "  \"alg\": \"HS256\",\n"
    "  \"typ\": \"JWT\"\n"
    "}\n";

TEST_F(UserInfo, DecodeWritesHeaderAndPayloadOfEveryKind) {
  Json payload = {
      {"email", "a&b<c>\xC3\xA9@x"},
      {"email_verified", true},
      {"admin", false},
      {"level", 5},
      {"big", 5000000000},
      {"score", 1.5},
      {"when", "2026-01-02T03:04:05.0000000Z"},
      {"profile", {{"city", "Z\xC3\xBCrich"}, {"tags", {"x", 1}}, {"empty", Json::array()}}},
      {"gone", nullptr},
      {"iat", kIssued},
      {"exp", kExpires}};
  RunResult r = Show(payload, {"--decode-stoken"});
  EXPECT_EQ(r.status, Exited(ExitStatus::Success)) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, Lines("a&b<c>\xC3\xA9@x", kIssuedText, "01.01.0001 01:00:00", kExpiresText) +
                       kHeaderBlock +
                       "\n"
                       "=== PAYLOAD ===\n"
                       "{\n"
                       "  \"email\": \"a\\u0026b\\u003Cc\\u003E\\u00E9@x\",\n"
                       "  \"email_verified\": true,\n"
                       "  \"admin\": false,\n"
                       "  \"level\": 5,\n"
                       "  \"big\": 5000000000,\n"
                       "  \"score\": 1.5,\n"
                       "  \"when\": \"2026-01-02T03:04:05.0000000Z\",\n"
                       "  \"profile\": {\n"
                       "    \"city\": \"Z\\u00FCrich\",\n"
                       "    \"tags\": [\n"
                       "      \"x\",\n"
                       "      1\n"
                       "    ],\n"
                       "    \"empty\": []\n"
                       "  },\n"
                       "  \"gone\": null,\n"
                       "  \"iat\": 1767323045,\n"
                       "  \"exp\": 1930482429\n"
                       "}\n");
}

// sub, iss and jti are printed as strings even when the token holds a number or a boolean. exp
// stays a number.
TEST_F(UserInfo, DecodeWritesTheTextMembersAsTexts) {
  RunResult r = Show({{"sub", 42}, {"iss", 5000000000}, {"jti", true}, {"exp", kExpires}},
                     {"--decode-stoken"});
  EXPECT_EQ(r.status, Exited(ExitStatus::Success)) << r.err;
  EXPECT_THAT(r.out, ::testing::EndsWith("\n=== PAYLOAD ===\n"
                                         "{\n"
                                         "  \"sub\": \"42\",\n"
                                         "  \"iss\": \"5000000000\",\n"
                                         "  \"jti\": \"true\",\n"
                                         "  \"exp\": 1930482429\n"
                                         "}\n"));
}

TEST_F(UserInfo, DecodeEscapesHeaderKeysAndTexts) {
  Store(MakeToken({{"exp", kExpires}}, {{"alg", "none"}, {"k<id>", "a+b'c"}}), std::nullopt);
  RunResult r = Run("userinfo", {"--decode-stoken"});
  EXPECT_EQ(r.status, Exited(ExitStatus::Success)) << r.err;
  EXPECT_THAT(r.out, HasSubstr("=== HEADER ===\n"
                               "{\n"
                               "  \"alg\": \"none\",\n"
                               "  \"k\\u003Cid\\u003E\": \"a\\u002Bb\\u0027c\"\n"
                               "}\n"
                               "\n=== PAYLOAD ===\n"
                               "{\n"
                               "  \"exp\": 1930482429\n"
                               "}\n"));
}

TEST_F(UserInfo, DecodeWritesEveryIntegerExactly) {
  // The payload is built by hand because these integers exceed 64 bits. -9223372036854775809 is
  // one below the int64 minimum. Both must come out digit for digit.
  Store(Base64Url(R"({"alg":"none"})") + "." +
            Base64Url(R"({"a":123456789012345678901234567890,"d":-9223372036854775809,)"
                      R"("exp":1930482429})") +
            ".c2ln",
        std::nullopt);
  RunResult r = Run("userinfo", {"--decode-stoken"});
  EXPECT_EQ(r.status, Exited(ExitStatus::Success)) << r.err;
  EXPECT_THAT(r.out, ::testing::EndsWith("\n=== PAYLOAD ===\n"
                                         "{\n"
                                         "  \"a\": 123456789012345678901234567890,\n"
                                         "  \"d\": -9223372036854775809,\n"
                                         "  \"exp\": 1930482429\n"
                                         "}\n"));
}

// Well-formed JSON beside the session, whatever it holds, is skipped and the session shown.
TEST_F(UserInfo, OddButWellFormedValuesInTheFileAreSkipped) {
  runner_.WriteFile(ConfigFile(),
                    R"({"note":1e400,"sToken":")" + SessionToken() + R"(","x":["\ud83d",-1e400]})");
  RunResult r = Run("userinfo");
  EXPECT_EQ(r.status, Exited(ExitStatus::Success)) << r.err;
  EXPECT_THAT(r.out, StartsWith("Account stored in file: " + ConfigFile() + "\n"));
}

// A five-part token with an empty second part, in the JWE compact shape. Only its header is
// decoded, the payload shows as {}, and with no claims the email is empty and all times show tick
// zero in UTC.
TEST_F(UserInfo, AFivePartTokenShowsItsHeaderOnly) {
  runner_.SetEnv("TZ", "UTC0");
  std::string header = Base64Url(R"({"alg":"RSA-OAEP","enc":"A256GCM"})");
  Store(header + "..aXY.Y2lwaGVy.dGFn", std::nullopt);
  RunResult r = Run("userinfo", {"--decode-stoken"});
  EXPECT_EQ(r.status, Exited(ExitStatus::Success)) << r.err;
  const char* t = "01.01.0001 00:00:00";
  EXPECT_EQ(r.out, Lines("", t, t, t) +
                       "\nSession token decode result:\n"
                       "=== HEADER ===\n"
                       "{\n"
                       "  \"alg\": \"RSA-OAEP\",\n"
                       "  \"enc\": \"A256GCM\"\n"
                       "}\n"
                       "\n=== PAYLOAD ===\n"
                       "{}\n");
}

struct PrintCase {
  std::string name;
  std::optional<std::string> access;
  std::string shown;
  friend void PrintTo(const PrintCase& c, std::ostream* os) { *os << c.name; }
};

class UserInfoPrintTokens : public UserInfo, public ::testing::WithParamInterface<PrintCase> {};

// --print-tokens adds the raw stored texts after the account lines. A missing access token shows
// as "N/A", while an empty or unreadable one is printed as stored.
TEST_P(UserInfoPrintTokens, WritesBothRawTexts) {
  std::string session = SessionToken();
  Store(session, GetParam().access);
  RunResult r = Run("userinfo", {"--print-tokens"});
  EXPECT_EQ(r.status, Exited(ExitStatus::Success)) << r.err;
  EXPECT_EQ(r.out, Lines("user@example.com", kIssuedText, kValidFromText, kExpiresText) +
                       "\nSession Token:\n" + session + "\nAccess Token:\n" + GetParam().shown +
                       "\n");
}

INSTANTIATE_TEST_SUITE_P(Table, UserInfoPrintTokens,
                         ::testing::Values(PrintCase{"NoAccessToken", std::nullopt, "N/A"},
                                           PrintCase{"EmptyAccessToken", "", ""},
                                           PrintCase{"UnreadableAccessToken", "bad", "bad"}),
                         [](const auto& info) { return info.param.name; });

TEST_F(UserInfo, BothFlagsPutTheDecodeBlockFirst) {
  std::string session = MakeToken({{"email", "a@x"}, {"exp", kExpires}});
  // This token has no iat or nbf, so those two lines show tick zero plus one hour.
  std::string expected = Lines("a@x", "01.01.0001 01:00:00", "01.01.0001 01:00:00", kExpiresText) +
                         kHeaderBlock +
                         "\n=== PAYLOAD ===\n{\n  \"email\": \"a@x\",\n  \"exp\": 1930482429\n}\n"
                         "\nSession Token:\n" +
                         session + "\nAccess Token:\nN/A\n";
  Store(session, std::nullopt);
  // The order of the flags on the command line does not matter: the decode block always comes
  // before the raw tokens.
  for (const auto& flags : std::vector<std::vector<std::string>>{
           {"--decode-stoken", "--print-tokens"}, {"--print-tokens", "--decode-stoken"}}) {
    SCOPED_TRACE(flags[0]);
    RunResult r = Run("userinfo", flags);
    EXPECT_EQ(r.status, Exited(ExitStatus::Success)) << r.err;
    EXPECT_EQ(r.out, expected);
  }
}

struct UndecodableCase {
  std::string name;
  std::string token;
  friend void PrintTo(const UndecodableCase& c, std::ostream* os) { *os << c.name; }
};

class UserInfoUndecodable : public UserInfo,
                            public ::testing::WithParamInterface<UndecodableCase> {};

// Even with only --print-tokens, a three-part token whose parts do not parse stops the run before
// any account line reaches stdout.
TEST_P(UserInfoUndecodable, FailsBeforeAnyOutput) {
  Store(GetParam().token, std::nullopt);
  RunResult r = Run("userinfo", {"--print-tokens"});
  EXPECT_EQ(r.status, Exited(ExitStatus::Failure));
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, StartsWith("Unhandled exception: "));
  EXPECT_TRUE(Unchanged());
}

// The header is not JSON, the payload is cut-off JSON, or the header is JSON but not an object.
INSTANTIATE_TEST_SUITE_P(
    Table, UserInfoUndecodable,
    ::testing::Values(
        UndecodableCase{"HeaderNotJson", Base64Url("not json") + "." + Base64Url("{}") + ".c2ln"},
        UndecodableCase{"PayloadNotJson",
                        Base64Url(R"({"alg":"none"})") + "." + Base64Url("[1,") + ".c2ln"},
        UndecodableCase{"HeaderNotAnObject", Base64Url("[]") + "." + Base64Url("{}") + ".c2ln"}),
    [](const auto& info) { return info.param.name; });

struct NotLoggedInCase {
  std::string name;
  std::optional<std::string> session;
  std::optional<std::string> access;
  friend void PrintTo(const NotLoggedInCase& c, std::ostream* os) { *os << c.name; }
};

class UserInfoNotLoggedIn : public UserInfo,
                            public ::testing::WithParamInterface<NotLoggedInCase> {};

// A missing session, or one without three parts, counts as not logged in, and an access token
// alone does not help. The message names the config path.
TEST_P(UserInfoNotLoggedIn, NamesTheFile) {
  Store(GetParam().session, GetParam().access);
  RunResult r = Run("userinfo", {"--decode-stoken", "--print-tokens"});
  EXPECT_EQ(r.status, Exited(ExitStatus::NoStoredSession));
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "You are not logged in! (config path: " + ConfigFile() + ")\n");
  EXPECT_TRUE(Unchanged());
}

INSTANTIATE_TEST_SUITE_P(
    Table, UserInfoNotLoggedIn,
    ::testing::Values(NotLoggedInCase{"Nothing", std::nullopt, std::nullopt},
                      NotLoggedInCase{"OnlyAnAccessToken", std::nullopt, SessionToken()},
                      NotLoggedInCase{"EmptySession", "", std::nullopt},
                      NotLoggedInCase{"TwoParts", "abc.def", std::nullopt},
                      NotLoggedInCase{"NotAToken", "not a token", std::nullopt}),
    [](const auto& info) { return info.param.name; });

TEST_F(UserInfo, WithoutAnyFileNamesTheDefaultFile) {
  // Calls the runner directly so that no --config is added, and the error names the runner's
  // default config file.
  RunResult r = runner_.Run({"userinfo"});
  EXPECT_EQ(r.status, Exited(ExitStatus::NoStoredSession));
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "You are not logged in! (config path: " + runner_.DefaultConfigFile().string() + ")\n");
}

TEST_F(UserInfo, ARelativeConfigPathIsShownAsTyped) {
  // With the working folder set to home, the relative paths lead to the file written under
  // home/sub.
  runner_.SetWorkingFolder(runner_.Home());
  runner_.WriteFile(runner_.Home() / "sub" / "cfg.json", Json{{"sToken", SessionToken()}}.dump());
  for (const std::string path : {"sub/cfg.json", "./sub/../sub/cfg.json"}) {
    SCOPED_TRACE(path);
    RunResult r = runner_.Run({"userinfo", "--config", path});
    EXPECT_EQ(r.status, Exited(ExitStatus::Success)) << r.err;
    // The path is shown as typed, not normalized or made absolute.
    EXPECT_THAT(r.out, StartsWith("Account stored in file: " + path + "\nOwner email address:\t"));
  }
  RunResult missing = runner_.Run({"userinfo", "--config", "missing.json"});
  EXPECT_EQ(missing.status, Exited(ExitStatus::NoStoredSession));
  // A missing file is also named exactly as typed.
  EXPECT_EQ(missing.err, "You are not logged in! (config path: missing.json)\n");
}

}  // namespace
}  // namespace Quellmark::Testing
