/*
 * Carries out the CLI's commands against an account service and a channels service, keeping the
 * session and access tokens in a configuration file. Every channel command runs through
 * EnsureAuthenticated. Its AuthenticateTokens checks the stored session and renews it when little
 * of its lifetime is left. It also gets a new access token when the stored one is missing,
 * unreadable or expired, saves the changes, and hands the access token to the channels client
 * before the command body runs. Login and logout replace or clear the stored tokens and save at
 * once. Listings write each record through WriteLine with one LocalZone per listing.
 */
#include "cli/command_actions.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/jwt_json_context.h"
#include "cli/jwt_security_token_extensions.h"
#include "platform/date_time.h"
#include "platform/uri.h"
#include "platform/utf8.h"

namespace Quellmark::Client {

namespace {

using Platform::DecodedToken;

// The session is renewed once less than 30% of its lifetime is left: a fraction of 0.25 triggers
// renewal, and 0.3 does not.
constexpr double kRenewalThreshold = 0.3;

constexpr std::string_view kBanner =
    "\r\n                                  \r\n     ___              _  _        \r\n"
    "    / _ \\  _  _  ___ | || |       \r\n   | (_) || || |/ -_)| || |       \r\n"
    "    \\__\\_\\ \\_,_|\\___||_||_|       \r\n                                  \r\n"
    "                       _          \r\n    _ __   __ _  _ _  | |__       \r\n"
    "   | '  \\ / _` || '_| | / /       \r\n   |_|_|_|\\__,_||_|   |_\\_\\       \r\n"
    "                                  \r\n                          \r\n"
    "                                  ";
// The build fails if an edit to the banner text changes its length.
static_assert(kBanner.size() == 460);

// A --timeout of zero or less passes no timeout to the clients. 15 becomes 15000 ms through the
// seconds-to-milliseconds conversion.
std::optional<std::chrono::milliseconds> TimeoutOf(const CommandLine::ParseResult& parse_result) {
  std::int32_t seconds = parse_result.GetInt32("--timeout");
  if (seconds <= 0) return std::nullopt;
  return std::chrono::seconds(seconds);
}

// Returns the value of the first claim of the given type, so of two email claims only the first is
// shown. Returns none when the type is not present.
std::optional<std::string> FirstClaim(const DecodedToken& token, std::string_view type) {
  for (const auto& claim : token.Claims()) {
    if (claim.Type == type) return claim.Value;
  }
  return std::nullopt;
}

// A token fresh from the account service, decoded; none when it cannot be read.
std::optional<DecodedToken> DecodeNewToken(const std::optional<std::string>& text) {
  // CanReadToken is checked before ReadToken, and a TokenError from ReadToken becomes none, so
  // callers see one outcome for any text that cannot be read.
  const Platform::JwtReader& reader = Config::Configuration::TokenReader();
  if (!text || !reader.CanReadToken(*text)) return std::nullopt;
  try {
    return reader.ReadToken(*text);
  } catch (const Platform::TokenError&) {
    return std::nullopt;
  }
}

// Usable means the token decodes and has not yet expired.
bool IsUsableNewToken(const std::optional<std::string>& text) {
  std::optional<DecodedToken> token = DecodeNewToken(text);
  return token && !JwtSecurityTokenExtensions::IsExpired(token);
}

// The access token travels in a header, which cannot hold a line break (the token shape allows
// a trailing one): such a token would end every channel command with a failure until a logout.
bool FitsInHeader(std::string_view token) { return token.find('\n') == std::string_view::npos; }

}  // namespace

// Both clients take their timeout from --timeout. A server override in the configuration then
// replaces that client's base address.
CommandActions::CommandActions(const CommandLine::ParseResult& parse_result,
                               Platform::Console& console)
    : _configuration(Config::Configuration::TryReadFrom(parse_result.GetFileReference("--config"))),
      _accountClient(TimeoutOf(parse_result)),
      _channelsClient(TimeoutOf(parse_result)),
      _parseResult(parse_result),
      console_(console) {
  if (_configuration.AuthServerOverride) {
    _accountClient.SetBaseAddress(Platform::Uri(*_configuration.AuthServerOverride));
  }
  if (_configuration.AppServerOverride) {
    _channelsClient.SetBaseAddress(Platform::Uri(*_configuration.AppServerOverride));
  }
}

// Gives the text of the configuration's LastFile, or an empty string when there is none, for use
// in the not-logged-in messages.
std::string CommandActions::LastFileText() const {
  const auto& file = _configuration.LastFile();
  return file ? file->Text() : std::string();
}

// Prints the banner in bright blue and then resets the colour, so the lines after it appear in the
// default colour. Always succeeds.
ExitStatus CommandActions::PrintAbout() {
  console_.SetOutColor(Platform::ConsoleColor::BrightBlue);
  console_.WriteLine(kBanner);
  console_.SetOutColor(Platform::ConsoleColor::Default);
  console_.WriteLine("Quellmark Command Line Interface Client");
  console_.WriteLine("Copyright (c) 2026 Quellmark. All rights reserved.");
  return ExitStatus::Success;
}

// Returns true only with a live session and an access token set on the channels client. Every
// false return has already written its reason to standard error. Local reasons are written as they
// are, and reasons from the account service go through the untrusted path.
bool CommandActions::AuthenticateTokens() {
  auto stop = [&](std::string_view reason) {
    console_.WriteErrorLine(reason);
    return false;
  };
  // A reason that the account service gave.
  auto refused = [&](std::string_view reason) {
    console_.WriteUntrustedErrorLine(reason);
    return false;
  };
  if (!_configuration.SessionToken) {
    return stop("You are not logged in! (config path: " + LastFileText() + ")");
  }
  std::optional<DecodedToken> session = _configuration.TryReadSessionToken();
  if (!session) return stop("Malformed session!");
  // The remaining share of the session's lifetime. Zero or less means it has expired.
  double fraction = JwtSecurityTokenExtensions::GetRemainingFraction(session);
  if (fraction <= 0) return stop("Expired session!");

  // With 0.2 left the session is renewed. With 0.5 left the service is not called.
  if (fraction < kRenewalThreshold) {
    auto renewed =
        _accountClient.CreateTokenAsync(Api::TokenType::Session, _configuration.SessionToken);
    if (!renewed.Success()) return refused(renewed.Message().value_or("Cannot extend session!"));
    // A bad renewal must never replace a session that still has time left.
    if (!IsUsableNewToken(renewed.Value())) {
      return stop("Clocks are not in sync, cannot verify session!");
    }
    // Set only after the renewed token has been decoded and found unexpired.
    _configuration.SessionToken = renewed.Value();
    // A logout or login of another run since this one loaded wins: this run only uses the token.
    _configuration.SaveIfSessionUnchanged();
  }

  std::optional<DecodedToken> access;
  // A stored token with a line break is not decoded, so access stays empty, just as for a token
  // that cannot be decoded.
  if (_configuration.AccessToken && FitsInHeader(*_configuration.AccessToken)) {
    try {
      access = _configuration.TryReadAccessToken();
    } catch (const Platform::TokenError&) {
      // An access token that cannot be decoded is as good as expired: ask for a new one.
    }
  }
  if (!_configuration.AccessToken || JwtSecurityTokenExtensions::IsExpired(access)) {
    auto created =
        _accountClient.CreateTokenAsync(Api::TokenType::Access, _configuration.SessionToken);
    if (!created.Success()) {
      return refused(created.Message().value_or("Cannot create access token!"));
    }
    std::optional<DecodedToken> fresh = DecodeNewToken(created.Value());
    // A new token that cannot be decoded, or that would not fit in a header, is not stored, so the
    // previously stored value stays.
    if (!fresh || !FitsInHeader(*created.Value())) {
      return stop("Clocks are not in sync, cannot verify access!");
    }
    // One that has run out replaces only a token that was of no use either, so it is kept: the
    // file then shows what the service issued.
    _configuration.AccessToken = created.Value();
    _configuration.SaveIfSessionUnchanged();
    if (JwtSecurityTokenExtensions::IsExpired(fresh)) {
      return stop("Clocks are not in sync, cannot verify access!");
    }
  }

  // Reached only while a token is stored: either the stored one passed the check above or a new
  // one has just been saved.
  _channelsClient.SetAccessToken(*_configuration.AccessToken);
  return true;
}

// Runs body only after authentication succeeds. Otherwise it adds a login hint and returns
// NotAuthenticated without calling the channels service.
ExitStatus CommandActions::EnsureAuthenticated(const std::function<ExitStatus()>& body) {
  if (!AuthenticateTokens()) {
    console_.WriteErrorLine("Please login again");
    return ExitStatus::NotAuthenticated;
  }
  return body();
}

// The service's text goes through the untrusted path. Without a message a fixed text is shown.
ExitStatus CommandActions::ReportFailure(const std::optional<std::string>& message) {
  console_.WriteUntrustedErrorLine(message.value_or("Response is not successful"));
  return ExitStatus::ServiceFailed;
}

// An absent or empty password from the caller leads to a prompt. An empty or absent answer is
// refused with InvalidInput before any request is sent.
ExitStatus CommandActions::LoginAsync(const std::string& email,
                                      std::optional<std::string> password) {
  if (_configuration.SessionToken) {
    console_.WriteErrorLine(
        "WARNING: Session token already set. This operation will override old settings!");
  }
  if (!password || password->empty()) {
    password = std::move(console_.ReadPasswords({"Enter password:"}).front());
    // An empty answer becomes absent, so the check below covers both cases.
    if (password && password->empty()) password.reset();
  }
  if (!password) {
    console_.WriteErrorLine("Password must not be empty.");
    return ExitStatus::InvalidInput;
  }

  auto result = _accountClient.LoginAsync(Api::TokenType::Session, email, password);
  // A successful reply without a token still counts as a failed login.
  if (!result.Success() || !result.Value()) {
    console_.WriteUntrustedErrorLine(result.Message().value_or("Login failed."));
    return ExitStatus::LoginFailed;
  }
  _configuration.SessionToken = result.Value();
  // A stored access token may belong to another account; the next command fetches one anew.
  _configuration.AccessToken.reset();
  // The token is saved before it is decoded, so one that cannot be read is still stored, and the
  // command succeeds with a warning.
  _configuration.Save();

  std::optional<DecodedToken> token = _configuration.TryReadSessionToken();
  if (!token) {
    console_.WriteErrorLine("WARNING: Couldn't read session token!");
    return ExitStatus::Success;
  }
  console_.WriteUntrustedLine("Account name: ", FirstClaim(*token, "email").value_or(""));
  console_.WriteLine("Session expires at: " +
                     DateTimeExtensions::ToLocalTimeString(token->ValidTo()));
  return ExitStatus::Success;
}

// Returns NothingStored only when neither token is present. Otherwise it clears both tokens and
// saves.
ExitStatus CommandActions::LogoutAsync() {
  if (!_configuration.SessionToken && !_configuration.AccessToken) {
    console_.WriteErrorLine("You are already logged out!");
    return ExitStatus::NothingStored;
  }
  _configuration.SessionToken.reset();
  _configuration.AccessToken.reset();
  _configuration.Save();
  return ExitStatus::Success;
}

// Needs only a stored session that decodes. Nothing is sent to any service.
ExitStatus CommandActions::UserInfoAsync() {
  std::optional<DecodedToken> token = _configuration.TryReadSessionToken();
  if (!token) {
    console_.WriteErrorLine("You are not logged in! (config path: " + LastFileText() + ")");
    return ExitStatus::NoStoredSession;
  }
  console_.WriteLine("Account stored in file: " + LastFileText());
  console_.WriteUntrustedLine("Owner email address:\t", FirstClaim(*token, "email").value_or(""));
  console_.WriteLine("Session created at:\t" +
                     DateTimeExtensions::ToLocalTimeString(token->IssuedAt()));
  console_.WriteLine("Session valid after:\t" +
                     DateTimeExtensions::ToLocalTimeString(token->ValidFrom()));
  console_.WriteLine("Session expires at:\t" +
                     DateTimeExtensions::ToLocalTimeString(token->ValidTo()));
  if (auto nickname = FirstClaim(*token, "nickname")) {
    console_.WriteUntrustedLine("Forum user name:\t", *nickname);
  }

  // --decode-stoken prints the session token's header and payload as JSON. --print-tokens prints
  // both raw tokens through the untrusted path, with N/A for a missing one.
  if (_parseResult.GetFlag("--decode-stoken")) {
    console_.WriteLine("");
    console_.WriteLine("Session token decode result:");
    console_.WriteLine("=== HEADER ===");
    console_.WriteLine(JwtJsonContext::Default().Write(token->Header()));
    console_.WriteLine("\n=== PAYLOAD ===");
    console_.WriteLine(JwtJsonContext::Default().Write(token->Payload()));
  }
  if (_parseResult.GetFlag("--print-tokens")) {
    console_.WriteLine("");
    console_.WriteLine("Session Token:");
    console_.WriteUntrustedLine("", _configuration.SessionToken.value_or("N/A"));
    console_.WriteLine("Access Token:");
    console_.WriteUntrustedLine("", _configuration.AccessToken.value_or("N/A"));
  }
  return ExitStatus::Success;
}

// Without numbers_only the heading comes first. A successful reply with no list prints only that
// heading.
ExitStatus CommandActions::ListChannelsAsync(bool numbers_only) {
  return EnsureAuthenticated([&] {
    auto result = _channelsClient.GetChannelsAsync();
    if (!result.Success()) return ReportFailure(result.Message());
    if (!numbers_only) console_.WriteLine("Available channels:");
    if (!result.Value()) return ExitStatus::Success;
    Platform::LocalZone zone;  // read once for the whole listing
    for (const auto& channel : *result.Value()) {
      if (!channel) continue;  // the service never sends an absent entry; show nothing for one
      if (numbers_only) {
        // INT32_MIN takes 11 characters, so with the line end it fills all 12.
        char line[12];  // the digits and sign of any 32-bit number, and the line end
        char* end = std::to_chars(line, line + sizeof line, channel->Number()).ptr;
        *end++ = '\n';
        // Numbers are written straight to the output without escaping, since they hold only digits
        // and a sign.
        console_.WriteOut(std::string_view(line, static_cast<std::size_t>(end - line)));
      } else {
        channel->WriteLine(console_, zone);
      }
    }
    return ExitStatus::Success;
  });
}

// The heading is written once the request succeeds, and the notifications are shown oldest first.
ExitStatus CommandActions::PrintHistoryAsync(std::int32_t channel) {
  return EnsureAuthenticated([&] {
    auto result = _channelsClient.GetChannelHistoryAsync(channel);
    if (!result.Success()) return ReportFailure(result.Message());
    console_.WriteLine("History of channel no. " + std::to_string(channel) + ":");
    if (!result.Value()) return ExitStatus::Success;
    const Api::NotificationList& list = *result.Value();
    Platform::LocalZone zone;  // read once for the whole listing
    // A reply already in time order, as the service usually sends it, is shown as it came: a
    // stable sort would leave it so.
    const Api::Models::Notification* previous = nullptr;
    bool in_order = true;
    // Looks for the first pair that goes back in time, skipping absent entries. Equal times still
    // count as in order.
    for (const auto& notification : list) {
      if (!notification) continue;
      if (previous != nullptr && notification->CreatedAt() < previous->CreatedAt()) {
        in_order = false;
        break;
      }
      previous = &*notification;
    }
    if (in_order) {
      for (const auto& notification : list) {
        if (notification) notification->WriteLine(console_, zone);
      }
      return ExitStatus::Success;
    }
    // Otherwise pointers to the present entries are sorted, and the reply is left untouched. The
    // stable sort keeps equal times in the order received: times 3, 1a, 1b show as 1a, 1b, 3.
    std::vector<const Api::Models::Notification*> ordered;
    ordered.reserve(list.size());
    for (const auto& notification : list) {
      if (notification) ordered.push_back(&*notification);
    }
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const auto* a, const auto* b) { return a->CreatedAt() < b->CreatedAt(); });
    for (const auto* notification : ordered) notification->WriteLine(console_, zone);
    return ExitStatus::Success;
  });
}

ExitStatus CommandActions::CreateChannelAsync(const std::string& name,
                                              std::optional<std::string> password) {
  return EnsureAuthenticated([&] {
    // The name is measured with Platform::Utf16Length and must be 1 to 256. It is checked before
    // any password prompt.
    std::size_t name_length = Platform::Utf16Length(name);
    if (name_length == 0 || name_length > 256) {
      console_.WriteErrorLine("Invalid name length. Must be in range <1, 256>");
      return ExitStatus::InvalidInput;
    }
    std::string secret = password.value_or("");
    // A password given on the command line skips both the prompts and the confirmation.
    if (secret.empty()) {
      // Echo stays off across both prompts: answers pasted at once are never shown.
      auto answers = console_.ReadPasswords({"Choose a password:", "Confirm your password:"});
      // An absent first answer becomes empty. If the confirmation matches it, the length check
      // below refuses it.
      secret = answers[0].value_or("");
      const std::optional<std::string>& confirmation = answers[1];
      if (!confirmation || *confirmation != secret) {
        console_.WriteErrorLine("Could not confirm your password");
        return ExitStatus::InvalidInput;
      }
    }
    std::size_t secret_length = Platform::Utf16Length(secret);
    // Applies to a password from the command line too: 1 to 32.
    if (secret_length == 0 || secret_length > 32) {
      console_.WriteErrorLine("Invalid password length. Must be in range <1, 32>");
      return ExitStatus::InvalidInput;
    }
    auto result = _channelsClient.CreateChannelAsync(name, secret);
    return result.Success() ? ExitStatus::Success : ReportFailure(result.Message());
  });
}

ExitStatus CommandActions::DeleteChannelAsync(std::int32_t channel) {
  return EnsureAuthenticated([&] {
    // Only the service's result decides the exit status. No input is checked here.
    auto result = _channelsClient.DeleteChannelAsync(channel);
    return result.Success() ? ExitStatus::Success : ReportFailure(result.Message());
  });
}

ExitStatus CommandActions::NotifyChannelAsync(std::int32_t channel, const std::string& message) {
  return EnsureAuthenticated([&] {
    // The message is sent as given, with no length or content check on this side.
    auto result = _channelsClient.NotifyChannelAsync(channel, message);
    return result.Success() ? ExitStatus::Success : ReportFailure(result.Message());
  });
}

}  // namespace Quellmark::Client
