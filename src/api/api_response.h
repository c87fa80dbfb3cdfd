#pragma once

#include <concepts>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "platform/error.h"
#include "platform/utf8.h"

namespace Quellmark::Client::Api {

namespace detail {

// White space as the platform counts it: the ASCII controls TAB to CR, the blank, NEL and every
// Unicode space, line and paragraph separator. Ill-formed bytes are not white space.
inline bool IsBlank(std::string_view text) noexcept {
  for (std::size_t at = 0; at < text.size();) {
    char32_t c = Platform::DecodeUtf8(text, at);
    bool white = (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
                 (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
                 c == 0x205F || c == 0x3000;
    if (!white) return false;
  }
  return true;
}

template <typename T>
std::string TextForm(const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    return value ? "True" : "False";
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return std::string(std::string_view(value));
  } else if constexpr (requires {
                         { value.ToString() } -> std::convertible_to<std::string>;
                       }) {
    return value.ToString();
  } else if constexpr (std::is_arithmetic_v<T>) {
    return std::to_string(value);
  } else {
    return Platform::TypeName(typeid(T));
  }
}

}  // namespace detail

// The payload type of ApiResponse<>, never present. An empty type of our own: std::any inside
// std::optional draws a false "may be used uninitialized" from g++ 12 in optimised builds.
struct NoPayload {};

// The result of a service operation: success with an optional payload, or failure with a text.
// Operations never raise; a failure they catch becomes a result through FromFailure.
// ApiResponse<> (its payload always absent) serves the operations without a payload.
template <typename T = NoPayload>
class ApiResponse {
 public:
  virtual ~ApiResponse() = default;
  ApiResponse(const ApiResponse&) = default;
  ApiResponse(ApiResponse&&) noexcept = default;
  ApiResponse& operator=(const ApiResponse&) = default;
  ApiResponse& operator=(ApiResponse&&) noexcept = default;

  static ApiResponse Ok() { return ApiResponse(true, std::nullopt, std::nullopt); }
  // ApiResponse<> carries no payload, so its results have none to show.
  static ApiResponse Ok(T value) requires(!std::is_same_v<T, NoPayload>) {
    return ApiResponse(true, std::nullopt, std::move(value));
  }
  static ApiResponse Fail(std::string message) {
    return ApiResponse(false, std::move(message), std::nullopt);
  }
  // The caught failure as a result: "Request exception: " and its full text, the operation that
  // caught it named as the outermost place; an absent failure gives a fixed text.
  static ApiResponse FromFailure(const std::exception_ptr& failure,
                                 std::string_view operation = {}) {
    if (!failure) return Fail("Unknown error occured (null)");
    return Fail("Request exception: " + Platform::DescribeFailure(failure, operation));
  }

  bool Success() const noexcept { return success_; }
  const std::optional<std::string>& Message() const noexcept { return message_; }
  const std::optional<T>& Value() const noexcept { return value_; }

  virtual std::string ToString() const {
    std::string text = "[";
    text += success_ ? "Success" : "Fail";
    if (message_ && !detail::IsBlank(*message_)) text += ": " + *message_;
    if constexpr (!std::is_same_v<T, NoPayload>) {
      if (value_) text += ", arg: " + detail::TextForm(*value_);
    }
    return text + "]";
  }

 private:
  ApiResponse(bool success, std::optional<std::string> message, std::optional<T> value)
      : success_(success), message_(std::move(message)), value_(std::move(value)) {}

  bool success_;
  std::optional<std::string> message_;
  std::optional<T> value_;
};

}  // namespace Quellmark::Client::Api
