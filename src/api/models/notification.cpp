/*
 * Builds the text forms of Notification. DescribeIn writes "[time] " into one stack buffer as own
 * text and passes the message to a separate service sink. Describe joins both pieces into one
 * pre-sized string. WriteLine sends the own text through WriteOut and the message through
 * WriteOutUntrusted, then ends the line. ToString and GetHashCode use the time, the channel number
 * and the message.
 */
#include "api/models/notification.h"

#include <string_view>

#include "api/models/record_text.h"

namespace Quellmark::Client::Api::Models {

namespace {

// Describe() in its pieces: the record's own text to `own`, the service's text to `service`.
template <typename Own, typename Service>
void DescribeIn(const Platform::DateTime& created_at, const std::optional<std::string>& message,
                Platform::LocalZone& zone, Own&& own, Service&& service) {
  constexpr std::size_t kTime = DateTimeExtensions::kLocalTimeStringSize;
  // One byte for '[', kTime for the time and two for "] ", so the whole buffer is filled.
  char head[kTime + 3];
  head[0] = '[';
  DateTimeExtensions::WriteLocalTimeString(std::span<char, kTime>(head + 1, kTime), created_at,
                                           zone);
  head[kTime + 1] = ']';
  head[kTime + 2] = ' ';
  own(std::string_view(head, sizeof head));
  // An absent message leaves only the bracketed time and its trailing space.
  if (message) service(std::string_view(*message));
}

}  // namespace

std::string Notification::Describe() const {
  Platform::LocalZone zone;
  std::string text;
  // Reserves the exact final length: the three bracket and space bytes, the time and the message
  // if present.
  text.reserve(DateTimeExtensions::kLocalTimeStringSize + 3 + (message_ ? message_->size() : 0));
  auto append = [&text](std::string_view piece) { text += piece; };
  DescribeIn(created_at_, message_, zone, append, append);
  return text;
}

void Notification::WriteLine(Platform::Console& console, Platform::LocalZone& zone) const {
  DescribeIn(
      created_at_, message_, zone, [&console](std::string_view own) { console.WriteOut(own); },
      [&console](std::string_view service) { console.WriteOutUntrusted(service); });
  console.WriteOut("\n");
}

std::string Notification::ToString() const {
  return "Notification { CreatedAt = " + detail::InvariantText(created_at_) +
         ", ChannelNumber = " + std::to_string(channel_number_) +
         ", Message = " + message_.value_or("") + " }";
}

std::int32_t Notification::GetHashCode() const noexcept {
  // Mixes the type tag, then time, channel number and message, the fields that make up the
  // notification.
  std::int32_t hash = detail::TypeHash("Notification");
  hash = detail::Combine(hash, detail::HashOf(created_at_));
  hash = detail::Combine(hash, channel_number_);
  return detail::Combine(hash, detail::HashOf(message_));
}

}  // namespace Quellmark::Client::Api::Models
