#pragma once

#include <any>
#include <concepts>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "platform/error.h"

namespace Quellmark::Client::Api {

namespace detail {

template <typename T>
std::string TextForm(const T& value) {
  if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return std::string(std::string_view(value));
  } else if constexpr (requires { { value.ToString() } -> std::convertible_to<std::string>; }) {
    return value.ToString();
  } else if constexpr (std::is_arithmetic_v<T>) {
    return std::to_string(value);
  } else {
    return Platform::TypeName(typeid(T));
  }
}

}  // namespace detail

// The result of a service operation: success with an optional payload, or failure with a text.
// Operations never raise; a failure they catch becomes a result through FromFailure.
// ApiResponse<> (an untyped payload, always absent) serves the operations without a payload.
template <typename T = std::any>
class ApiResponse {
 public:
  virtual ~ApiResponse() = default;
  ApiResponse(const ApiResponse&) = default;
  ApiResponse(ApiResponse&&) noexcept = default;
  ApiResponse& operator=(const ApiResponse&) = default;
  ApiResponse& operator=(ApiResponse&&) noexcept = default;

  static ApiResponse Ok() { return ApiResponse(true, std::nullopt, std::nullopt); }
  static ApiResponse Ok(T value) { return ApiResponse(true, std::nullopt, std::move(value)); }
  static ApiResponse Fail(std::string message) {
    return ApiResponse(false, std::move(message), std::nullopt);
  }
  // The caught failure as a result: "Request exception: " and its full text, the operation that
  // caught it named as the outermost place; an absent failure gives a fixed text.
  static ApiResponse FromFailure(const std::exception_ptr& failure, std::string_view operation = {}) {
    if (!failure) return Fail("Unknown error occured (null)");
    return Fail("Request exception: " + Platform::DescribeFailure(failure, operation));
  }

  bool Success() const noexcept { return success_; }
  const std::optional<std::string>& Message() const noexcept { return message_; }
  const std::optional<T>& Value() const noexcept { return value_; }

  virtual std::string ToString() const {
    std::string text = "[";
    text += success_ ? "Success" : "Fail";
    if (message_ && message_->find_first_not_of(" \t\n\v\f\r") != std::string::npos) {
      text += ": " + *message_;
    }
    if constexpr (!std::is_same_v<T, std::any>) {
      if (value_) text += ", arg: " + detail::TextForm(*value_);
    } else {
      if (value_ && value_->has_value()) text += ", arg: " + Platform::TypeName(value_->type());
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
