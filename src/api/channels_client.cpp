#include "api/channels_client.h"

#include <string_view>
#include <utility>

#include "api/guarded_operation.h"
#include "platform/error.h"

namespace Quellmark::Client::Api {

namespace {

constexpr char kTokenHeader[] = "X-Token";
// The channel operations that tell failed statuses apart (history has one text for all).
enum Operation : unsigned { kList = 1, kCreate = 2, kDelete = 4, kNotify = 8 };

struct StatusText {
  long status;
  unsigned operations;  // the operations that give this text for this status
  std::string_view text;
};

// The statuses that the channel operations tell apart; any other failed status gives the
// generic text.
constexpr StatusText kStatusTexts[] = {
    {401, kList | kCreate | kNotify, "Your session has expired. Please log in again."},
    {403, kList | kCreate | kNotify,
     "Go to the customer panel page to enable or purchase this feature for your account."},
    {404, kNotify, "The channel does not exist or does not belong to you."},
    {429, kCreate, "Go to the customer panel page to increase your account's channel limit."},
    {429, kNotify, "You are sending too many notifications or have exceeded your channel limit."},
};

std::string FailureText(Operation operation, long status) {
  for (const StatusText& row : kStatusTexts) {
    if (row.status == status && (row.operations & operation) != 0) return std::string(row.text);
  }
  return "The response code " + std::to_string(status) + " does not indicate success.";
}

const std::string& Required(const std::optional<std::string>& value, const char* name) {
  if (!value) {
    throw Platform::ArgumentNullError(std::string("Value cannot be null. (Parameter '") + name +
                                      "')");
  }
  return *value;
}

template <typename List>
List OrEmpty(std::optional<List> list) {
  return list ? std::move(*list) : List{};
}

// The list in a reply's body. A body that decoding would give back as it is, were it well-formed
// UTF-8, is read as it came: the reader checks the UTF-8 of every string and refuses any other
// byte above 0x7F, so a read that succeeds has read exactly the decoded text. Only a body that
// the reader refuses is decoded first (bytes that are not UTF-8 become U+FFFD, a leading
// byte-order mark goes) and read again, to the outcome that decoding first always had.
template <typename Read>
auto ReadList(Platform::HttpResponse& reply, Read read) {
  if (reply.DecodesUtf8Unchanged()) {
    try {
      return OrEmpty(read(std::string_view(reply.Body)));
    } catch (const Platform::JsonError&) {
    }
  }
  return OrEmpty(read(reply.ReadAsString()));
}

}  // namespace

ChannelsClient::ChannelsClient(std::optional<std::chrono::milliseconds> timeout) {
  connection_.SetTimeout(timeout.value_or(kDefaultTimeout));
  connection_.SetBaseAddress(DefaultBaseAddress());
}

ChannelsClient::~ChannelsClient() = default;

Platform::Uri ChannelsClient::DefaultBaseAddress() {
  return Platform::Uri("https://" QUELLMARK_SERVICE_HOST "/quellmark/");
}

const Platform::Uri& ChannelsClient::BaseAddress() const { return *connection_.BaseAddress(); }

void ChannelsClient::SetBaseAddress(Platform::Uri address) {
  connection_.SetBaseAddress(std::move(address));
}

void ChannelsClient::SetAccessToken(std::string_view token) {
  connection_.ClearDefaultHeaders();
  connection_.AddDefaultHeader(kTokenHeader, token);
}

ApiResponse<ChannelList> ChannelsClient::GetChannelsAsync() {
  using Result = ApiResponse<ChannelList>;
  return detail::GuardedOperation([&] {
    Platform::HttpResponse reply = connection_.Get("getChannels");
    if (reply.StatusCode == 200) {
      return Result::Ok(ReadList(reply, [](std::string_view text) {
        return ApiJsonContext::Default().ReadChannelArray(text);
      }));
    }
    // Decoded before the status test: an undecodable body fails whatever the status.
    reply.ReadAsString();
    return Result::Fail(FailureText(kList, reply.StatusCode));
  });
}

ApiResponse<NotificationList> ChannelsClient::GetChannelHistoryAsync(std::int32_t number) {
  using Result = ApiResponse<NotificationList>;
  return detail::GuardedOperation([&] {
    Platform::HttpResponse reply =
        connection_.Get("channelHistory?number=" + std::to_string(number));
    if (!reply.IsSuccessStatusCode()) {
      return Result::Fail("Unable to retrieve alarm history for channel no. " +
                          std::to_string(number));
    }
    return Result::Ok(ReadList(reply, [](std::string_view text) {
      return ApiJsonContext::Default().ReadNotificationArray(text);
    }));
  });
}

ApiResponse<> ChannelsClient::CreateChannelAsync(std::optional<std::string> name,
                                                 std::optional<std::string> password) {
  using Result = ApiResponse<>;
  return detail::GuardedOperation([&] {
    std::string target =
        "createChannel?name=" + Platform::EscapeDataString(Required(name, "name")) +
        "&password=" + Platform::EscapeDataString(Required(password, "password"));
    Platform::HttpResponse reply = connection_.PostEmpty(target);
    if (reply.StatusCode == 200) return Result::Ok();
    return Result::Fail(FailureText(kCreate, reply.StatusCode));
  });
}

ApiResponse<> ChannelsClient::DeleteChannelAsync(std::int32_t number) {
  using Result = ApiResponse<>;
  return detail::GuardedOperation([&] {
    Platform::HttpResponse reply =
        connection_.Delete("deleteChannel?number=" + std::to_string(number));
    if (reply.IsSuccessStatusCode()) return Result::Ok();
    return Result::Fail(FailureText(kDelete, reply.StatusCode));
  });
}

ApiResponse<> ChannelsClient::NotifyChannelAsync(std::int32_t number,
                                                 std::optional<std::string> message) {
  using Result = ApiResponse<>;
  return detail::GuardedOperation([&] {
    Platform::HttpResponse reply =
        connection_.PostJson("notifyChannel?number=" + std::to_string(number),
                             ApiJsonContext::Default().WriteString(message));
    if (reply.StatusCode == 200) return Result::Ok();
    return Result::Fail(FailureText(kNotify, reply.StatusCode));
  });
}

void ChannelsClient::Dispose() { connection_.Dispose(); }

}  // namespace Quellmark::Client::Api
