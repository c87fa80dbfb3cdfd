#include "api/models/notification.h"

#include "api/models/record_text.h"

namespace Quellmark::Client::Api::Models {

std::string Notification::Describe() const {
  return "[" + DateTimeExtensions::ToLocalTimeString(created_at_) + "] " + message_.value_or("");
}

std::string Notification::ToString() const {
  return "Notification { CreatedAt = " + detail::InvariantText(created_at_) +
         ", ChannelNumber = " + std::to_string(channel_number_) +
         ", Message = " + message_.value_or("") + " }";
}

std::int32_t Notification::GetHashCode() const noexcept {
  std::int32_t hash = detail::TypeHash("Notification");
  hash = detail::Combine(hash, detail::HashOf(created_at_));
  hash = detail::Combine(hash, channel_number_);
  return detail::Combine(hash, detail::HashOf(message_));
}

}  // namespace Quellmark::Client::Api::Models
