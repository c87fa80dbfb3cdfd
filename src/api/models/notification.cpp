#include "api/models/notification.h"

#include "api/models/record_text.h"

namespace Quellmark::Client::Api::Models {

// Appended into one text: a history prints this once per line (and g++ 12 warns falsely on
// "[" + std::string at -O3).
std::string Notification::Describe() const {
  std::string time = DateTimeExtensions::ToLocalTimeString(created_at_);
  std::string text;
  text.reserve(time.size() + 3 + (message_ ? message_->size() : 0));
  text += '[';
  text += time;
  text += "] ";
  if (message_) text += *message_;
  return text;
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
