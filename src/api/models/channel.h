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

// One alarm channel of the account; an immutable value.
class Channel {
 public:
  Channel(std::int32_t number, Platform::DateTime created_at,
          std::optional<std::string> display_name)
      : number_(number), created_at_(created_at), display_name_(std::move(display_name)) {}

  std::int32_t Number() const noexcept { return number_; }
  Platform::DateTime CreatedAt() const noexcept { return created_at_; }
  const std::optional<std::string>& DisplayName() const noexcept { return display_name_; }

  // "Channel no. N - name", a line end, TAB "Created at: " and the local time, a line end.
  std::string Describe() const;
  // Describe() and a line end to standard output, the name as service text, the time in `zone`:
  // a listing writes its lines into the console without a text for each.
  void WriteLine(Platform::Console& console, Platform::LocalZone& zone) const;
  std::string ToString() const;
  std::int32_t GetHashCode() const noexcept;

  friend bool operator==(const Channel& a, const Channel& b) noexcept {
    return a.number_ == b.number_ && a.created_at_ == b.created_at_ &&
           a.display_name_ == b.display_name_;
  }

 private:
  std::int32_t number_;
  Platform::DateTime created_at_;
  std::optional<std::string> display_name_;
};

}  // namespace Quellmark::Client::Api::Models

template <>
struct std::hash<Quellmark::Client::Api::Models::Channel> {
  std::size_t operator()(const Quellmark::Client::Api::Models::Channel& c) const noexcept {
    return static_cast<std::uint32_t>(c.GetHashCode());
  }
};
