/*
 * Builds the text forms of Channel. DescribeIn writes a fixed header and a time line into stack
 * buffers, and it hands each piece either to an own sink or, for the display name, to a service
 * sink. Describe points both sinks at one string. WriteLine sends its own text through WriteOut
 * and the name through WriteOutUntrusted, then ends the line. ToString and GetHashCode cover the
 * same three fields that operator== compares.
 */
#include "api/models/channel.h"

#include <charconv>
#include <string_view>

#include "api/models/record_text.h"

namespace Quellmark::Client::Api::Models {

namespace {

constexpr std::string_view kNumberLead = "Channel no. ";
constexpr std::string_view kNameLead = " - ";
constexpr std::string_view kTimeLead = "\n\tCreated at: ";

// Describe() in its pieces: the record's own text to `own`, the service's text to `service`.
template <typename Own, typename Service>
void DescribeIn(std::int32_t number, const Platform::DateTime& created_at,
                const std::optional<std::string>& display_name, Platform::LocalZone& zone,
                Own&& own, Service&& service) {
  // Ten digits of 2147483648 plus a sign, so -2147483648 fills the space exactly and to_chars
  // cannot run out.
  constexpr std::size_t kDigits = 11;  // the digits and sign of any 32-bit number
  char head[kNumberLead.size() + kDigits + kNameLead.size()];
  kNumberLead.copy(head, kNumberLead.size());
  // For number 7 the head reads "Channel no. 7 - ", 16 bytes: 12 for the lead, one digit and 3 for
  // the separator.
  char* end =
      std::to_chars(head + kNumberLead.size(), head + kNumberLead.size() + kDigits, number).ptr;
  end += kNameLead.copy(end, kNameLead.size());
  own(std::string_view(head, static_cast<std::size_t>(end - head)));
  // An absent name writes nothing, so " - " is followed directly by the time line.
  if (display_name) service(std::string_view(*display_name));

  constexpr std::size_t kTime = DateTimeExtensions::kLocalTimeStringSize;
  char tail[kTimeLead.size() + kTime + 1];
  kTimeLead.copy(tail, kTimeLead.size());
  DateTimeExtensions::WriteLocalTimeString(std::span<char, kTime>(tail + kTimeLead.size(), kTime),
                                           created_at, zone);
  // The buffer is exactly lead + time + 1, and the last byte is the line end, so the whole buffer
  // is passed on.
  tail[sizeof tail - 1] = '\n';
  own(std::string_view(tail, sizeof tail));
}

}  // namespace

std::string Channel::Describe() const {
  Platform::LocalZone zone;
  std::string text;
  auto append = [&text](std::string_view piece) { text += piece; };
  DescribeIn(number_, created_at_, display_name_, zone, append, append);
  return text;
}

void Channel::WriteLine(Platform::Console& console, Platform::LocalZone& zone) const {
  DescribeIn(
      number_, created_at_, display_name_, zone,
      [&console](std::string_view own) { console.WriteOut(own); },
      [&console](std::string_view service) { console.WriteOutUntrusted(service); });
  // A second line end after the one the time line already ends with.
  console.WriteOut("\n");
}

std::string Channel::ToString() const {
  return "Channel { Number = " + std::to_string(number_) +
         ", CreatedAt = " + detail::InvariantText(created_at_) +
         ", DisplayName = " + display_name_.value_or("") + " }";
}

std::int32_t Channel::GetHashCode() const noexcept {
  // Mixes the type tag, number, time and name in that order, so channels equal under operator==
  // give equal hashes.
  std::int32_t hash = detail::TypeHash("Channel");
  hash = detail::Combine(hash, number_);
  hash = detail::Combine(hash, detail::HashOf(created_at_));
  return detail::Combine(hash, detail::HashOf(display_name_));
}

}  // namespace Quellmark::Client::Api::Models
