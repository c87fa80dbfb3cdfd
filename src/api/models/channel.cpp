#include "api/models/channel.h"

#include "api/models/record_text.h"

namespace Quellmark::Client::Api::Models {

std::string Channel::Describe() const {
  return "Channel no. " + std::to_string(number_) + " - " + display_name_.value_or("") +
         "\n\tCreated at: " + DateTimeExtensions::ToLocalTimeString(created_at_) + "\n";
}

std::string Channel::ToString() const {
  return "Channel { Number = " + std::to_string(number_) +
         ", CreatedAt = " + detail::InvariantText(created_at_) +
         ", DisplayName = " + display_name_.value_or("") + " }";
}

std::int32_t Channel::GetHashCode() const noexcept {
  std::int32_t hash = detail::TypeHash("Channel");
  hash = detail::Combine(hash, number_);
  hash = detail::Combine(hash, detail::HashOf(created_at_));
  return detail::Combine(hash, detail::HashOf(display_name_));
}

}  // namespace Quellmark::Client::Api::Models
