#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/models/channel.h"
#include "api/models/notification.h"
#include "platform/date_time.h"

namespace Quellmark::Client::Api {

using ChannelList = std::vector<std::optional<Models::Channel>>;
using NotificationList = std::vector<std::optional<Models::Notification>>;

// The JSON mapping of the service records. Reads raise Platform::JsonError, whose message names
// what failed and ends with the place: "Path: $[1].createdAt | LineNumber: 0 |
// BytePositionInLine: 25." A whole-text read yields nullopt for the JSON literal null.
class ApiJsonContext {
 public:
  // The most a list read from a reply may take: each record's own bytes and the heap bytes of its
  // text. A list past it fails the read with Platform::InvalidDataError naming the limit, and
  // the list is never sized beyond it.
  static constexpr std::size_t kMaxListBytes = std::size_t{256} << 20;

  // One shared, immutable instance per process.
  static const ApiJsonContext& Default();

  std::optional<ChannelList> ReadChannelArray(std::string_view json,
                                              std::size_t max_list_bytes = kMaxListBytes) const;
  std::optional<NotificationList> ReadNotificationArray(
      std::string_view json, std::size_t max_list_bytes = kMaxListBytes) const;

  // One JSON string (or null for an absent text) with the system's escaping; a request body.
  std::string WriteString(const std::optional<std::string>& text) const;

  // Writing records exists for completeness; the system itself never writes one.
  std::string WriteChannel(const std::optional<Models::Channel>& channel) const;
  std::string WriteNotification(const std::optional<Models::Notification>& notification) const;
  std::string WriteChannelArray(const std::optional<ChannelList>& channels) const;
  std::string WriteNotificationArray(const std::optional<NotificationList>& notifications) const;

  // The date-and-time grammar of the wire: nullopt when the text does not match it.
  static std::optional<Platform::DateTime> ParseDateTime(std::string_view text);
  // The round-trip form written for a date and time.
  static std::string FormatDateTime(const Platform::DateTime& time);

 private:
  ApiJsonContext() = default;
};

}  // namespace Quellmark::Client::Api
