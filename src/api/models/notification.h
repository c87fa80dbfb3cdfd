#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "platform/console.h"
#include "platform/date_time.h"

namespace Quellmark::Client::Api::Models {

// One notification that was sent to a channel; an immutable value.
class Notification {
 public:
  Notification(Platform::DateTime created_at, std::int32_t channel_number,
               std::optional<std::string> message)
      : created_at_(created_at), channel_number_(channel_number), message_(std::move(message)) {}

  Platform::DateTime CreatedAt() const noexcept { return created_at_; }
  std::int32_t ChannelNumber() const noexcept { return channel_number_; }
  const std::optional<std::string>& Message() const noexcept { return message_; }

  // "[" local time "] " message; no line end.
  std::string Describe() const;
  // Describe() and a line end to standard output, the message as service text, the time in
  // `zone`: a listing writes its lines into the console without a text for each.
  void WriteLine(Platform::Console& console, Platform::LocalZone& zone) const;
  std::string ToString() const;
  std::int32_t GetHashCode() const noexcept;

  friend bool operator==(const Notification& a, const Notification& b) noexcept {
    return a.created_at_ == b.created_at_ && a.channel_number_ == b.channel_number_ &&
           a.message_ == b.message_;
  }

 private:
  Platform::DateTime created_at_;
  std::int32_t channel_number_;
  std::optional<std::string> message_;
};

}  // namespace Quellmark::Client::Api::Models

template <>
struct std::hash<Quellmark::Client::Api::Models::Notification> {
  std::size_t operator()(const Quellmark::Client::Api::Models::Notification& n) const noexcept {
    return static_cast<std::uint32_t>(n.GetHashCode());
  }
};
