#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "api/account_client.h"
#include "api/channels_client.h"
#include "cli/exit_status.h"
#include "command_line/parse_result.h"
#include "config/configuration.h"
#include "platform/console.h"

namespace Quellmark::Client {

// The context of one command run: the parse result, the loaded configuration, both service
// clients and one handler per command. Each handler returns the command's exit status.
class CommandActions {
 public:
  // Loads the configuration, creates both clients and applies the stored address overrides;
  // raises when any of that fails.
  CommandActions(const CommandLine::ParseResult& parse_result, Platform::Console& console);

  // Success.
  ExitStatus PrintAbout();
  // Success, LoginFailed, or InvalidInput for an empty password.
  ExitStatus LoginAsync(const std::string& email, std::optional<std::string> password);
  // Success, or NoStoredSession.
  ExitStatus UserInfoAsync();
  // Success, or NothingStored.
  ExitStatus LogoutAsync();
  // The channel commands: Success, NotAuthenticated or ServiceFailed; `create` also
  // InvalidInput for a name or password of the wrong length or a password not confirmed.
  ExitStatus ListChannelsAsync(bool numbers_only);
  ExitStatus PrintHistoryAsync(std::int32_t channel);
  ExitStatus CreateChannelAsync(const std::string& name, std::optional<std::string> password);
  ExitStatus DeleteChannelAsync(std::int32_t channel);
  ExitStatus NotifyChannelAsync(std::int32_t channel, const std::string& message);

  // Renews the session when it is near its end, obtains an access token when none is usable and
  // hands it to the channel client; false, with the reason written, when the command must stop.
  bool AuthenticateTokens();
  // Runs the body only after authentication succeeded and gives its status; NotAuthenticated
  // otherwise.
  ExitStatus EnsureAuthenticated(const std::function<ExitStatus()>& body);

 private:
  // ServiceFailed, with the message (or a fallback text) written.
  ExitStatus ReportFailure(const std::optional<std::string>& message);
  std::string LastFileText() const;

  Config::Configuration _configuration;
  Api::AccountClient _accountClient;
  Api::ChannelsClient _channelsClient;
  const CommandLine::ParseResult& _parseResult;
  Platform::Console& console_;
};

}  // namespace Quellmark::Client
