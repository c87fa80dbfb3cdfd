#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "api/api_json_context.h"
#include "api/api_response.h"
#include "platform/http_connection.h"
#include "platform/uri.h"

namespace Quellmark::Client::Api {

// The client of the channel service. Every request carries the access token in "X-Token" once
// SetAccessToken was called. Its operations never raise; every failure comes back as a result.
class ChannelsClient {
 public:
  static constexpr std::chrono::milliseconds kDefaultTimeout{15'000};

  // Raises ArgumentOutOfRangeError for a time-out that is not positive or above 2147483647 ms.
  explicit ChannelsClient(std::optional<std::chrono::milliseconds> timeout = std::nullopt);
  ~ChannelsClient();
  ChannelsClient(const ChannelsClient&) = delete;
  ChannelsClient& operator=(const ChannelsClient&) = delete;

  // The built-in address: the account service's host with the path "/quellmark/".
  static Platform::Uri DefaultBaseAddress();

  const Platform::Uri& BaseAddress() const;
  // Raises once a request was sent, or after Dispose.
  void SetBaseAddress(Platform::Uri address);

  // Replaces the "X-Token" header; raises ArgumentError for a value with CR, LF or NUL.
  void SetAccessToken(std::string_view token);

  // GET "getChannels"; a JSON null body gives an empty list.
  ApiResponse<ChannelList> GetChannelsAsync();
  // GET "channelHistory?number=N".
  ApiResponse<NotificationList> GetChannelHistoryAsync(std::int32_t number);
  // POST "createChannel?name=...&password=..." without a body.
  ApiResponse<> CreateChannelAsync(std::optional<std::string> name,
                                   std::optional<std::string> password);
  // DELETE "deleteChannel?number=N".
  ApiResponse<> DeleteChannelAsync(std::int32_t number);
  // POST "notifyChannel?number=N" with the message as a JSON string.
  ApiResponse<> NotifyChannelAsync(std::int32_t number, std::optional<std::string> message);

  void Dispose();

 private:
  Platform::HttpConnection connection_;
};

}  // namespace Quellmark::Client::Api
