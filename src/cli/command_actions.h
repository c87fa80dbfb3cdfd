#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "api/account_client.h"
#include "api/channels_client.h"
#include "cli/command_line.h"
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

  int PrintAbout();
  int LoginAsync(const std::string& email, std::optional<std::string> password);
  int UserInfoAsync();
  int LogoutAsync();
  int ListChannelsAsync(bool numbers_only);
  int PrintHistoryAsync(std::int32_t channel);
  int CreateChannelAsync(const std::string& name, std::optional<std::string> password);
  int DeleteChannelAsync(std::int32_t channel);
  int NotifyChannelAsync(std::int32_t channel, const std::string& message);

  // Renews the session when it is near its end, obtains an access token when none is usable and
  // hands it to the channel client; false, with the reason written, when the command must stop.
  bool AuthenticateTokens();
  // Runs the body only after authentication succeeded; -4 otherwise.
  int EnsureAuthenticated(const std::function<int()>& body);

 private:
  int ReportFailure(const std::optional<std::string>& message);
  std::string LastFileText() const;

  Config::Configuration _configuration;
  Api::AccountClient _accountClient;
  Api::ChannelsClient _channelsClient;
  const CommandLine::ParseResult& _parseResult;
  Platform::Console& console_;
};

}  // namespace Quellmark::Client
