/*
 * Checks ApiResponse at compile time and at run time. The static_asserts fix that ApiResponse<>
 * means ApiResponse<NoPayload> and that its Ok takes no payload. The TEST cases check what Ok,
 * Fail and FromFailure hold, and a parameter table pins the ToString text for each kind of payload
 * and message. Nested and Standard build captured failures for FromFailure; each test builds its
 * own results and shares no state.
 */
#include "api/api_response.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "api/models/channel.h"
#include "platform/error.h"

namespace Quellmark::Client::Api {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Holds when R::Ok accepts a V, so the requires clause on Ok can be tested by a static_assert
// instead of by a build that fails.
template <typename R, typename V>
concept CanCarry = requires(V value) {
  R::Ok(value);
};
static_assert(std::is_same_v<ApiResponse<>, ApiResponse<NoPayload>>);
// Only the payload-free Ok exists for ApiResponse<>, so a NoPayload argument must find no
// overload.
static_assert(!CanCarry<ApiResponse<>, NoPayload>, "ApiResponse<> has no payload to carry");
static_assert(CanCarry<ApiResponse<int>, int>);

// Returns the captured HttpRequestError("boom"), which carries IoError("connection reset") as its
// nested failure.
std::exception_ptr Nested() {
  try {
    try {
      throw Platform::IoError("connection reset");
    } catch (...) {
      // throw_with_nested throws an object that derives from HttpRequestError and
      // std::nested_exception and holds the IoError being handled; the test expects that IoError
      // after " ---> ".
      std::throw_with_nested(Platform::HttpRequestError("boom"));
    }
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

std::exception_ptr Standard() { return std::make_exception_ptr(std::runtime_error("boom")); }

// A typed Ok() still holds no payload, and only Fail sets a message.
TEST(ApiResponseShapes, SuccessFailureAndCaughtFailure) {
  auto empty = ApiResponse<std::string>::Ok();
  EXPECT_TRUE(empty.Success());
  EXPECT_FALSE(empty.Message());
  EXPECT_FALSE(empty.Value());

  auto token = ApiResponse<std::string>::Ok("eyJ.x.y");
  EXPECT_TRUE(token.Success());
  EXPECT_FALSE(token.Message());
  EXPECT_EQ(token.Value(), "eyJ.x.y");

  auto failed = ApiResponse<std::string>::Fail("Invalid credentials");
  EXPECT_FALSE(failed.Success());
  EXPECT_EQ(failed.Message(), "Invalid credentials");
  EXPECT_FALSE(failed.Value());

  auto untyped = ApiResponse<>::Ok();
  EXPECT_TRUE(untyped.Success());
  EXPECT_FALSE(untyped.Message());
  EXPECT_FALSE(untyped.Value());
}

// The fixed text comes whether or not an operation is named.
TEST(ApiResponseFromFailure, AbsentFailureHasAFixedText) {
  auto typed = ApiResponse<std::vector<int>>::FromFailure(nullptr);
  EXPECT_FALSE(typed.Success());
  EXPECT_EQ(typed.Message(), "Unknown error occured (null)");
  EXPECT_FALSE(typed.Value());

  auto untyped = ApiResponse<>::FromFailure(nullptr, "ChannelsClient::DeleteChannelAsync");
  EXPECT_FALSE(untyped.Success());
  EXPECT_EQ(untyped.Message(), "Unknown error occured (null)");
  EXPECT_FALSE(untyped.Value());
}

TEST(ApiResponseFromFailure, CaughtFailureGivesItsWholeText) {
  auto result = ApiResponse<std::string>::FromFailure(Standard());
  EXPECT_FALSE(result.Success());
  EXPECT_FALSE(result.Value());
  EXPECT_EQ(result.Message(), "Request exception: std::runtime_error: boom");

  auto nested = ApiResponse<>::FromFailure(Nested(), "AccountClient::LoginAsync");
  ASSERT_TRUE(nested.Message());
  // A second Nested() is thrown from the same places, so the whole message must equal
  // DescribeFailure's text for it; the matchers below then check only its fixed parts.
  EXPECT_EQ(*nested.Message(), "Request exception: " + Platform::DescribeFailure(
                                                           Nested(), "AccountClient::LoginAsync"));
  EXPECT_THAT(*nested.Message(),
              StartsWith("Request exception: Quellmark::Platform::HttpRequestError: boom\n"
                         " ---> Quellmark::Platform::IoError: connection reset\n   at "));
  EXPECT_THAT(*nested.Message(), HasSubstr("--- End of inner exception stack trace ---"));
  // The location points into this file because Nested throws both failures here.
  EXPECT_THAT(*nested.Message(), HasSubstr(" in src/api/api_response_test.cpp:line "));
  // The operation named in FromFailure comes last, as the outermost place.
  EXPECT_THAT(*nested.Message(), EndsWith("\n   at AccountClient::LoginAsync"));
}

struct TextCase {
  std::string name;
  std::string text;
  std::string expected;
};

// Lets gtest print a case by its name rather than by its bytes.
void PrintTo(const TextCase& c, std::ostream* out) { *out << c.name; }

class ApiResponseText : public ::testing::TestWithParam<TextCase> {};

// Each text is produced when the table is built, so the test only compares two strings.
TEST_P(ApiResponseText, FollowsTheTextRules) { EXPECT_EQ(GetParam().text, GetParam().expected); }

// A fixed channel whose ToString gives the "record" row's text.
Models::Channel Garage() {
  return Models::Channel(
      12, Platform::DateTime::FromCivil({2031, 1, 31, 8, 0, 0}, Platform::DateTimeKind::Utc),
      "Garage");
}

// Blank messages are dropped from the text, but a message that has any other character is kept
// whole, padding included: " x " shows as "[Fail:  x ]". The zero-width case uses a character that
// IsBlank does not count as white space. An empty string payload still shows ", arg: " because the
// payload is present. Each name must be unique and valid as a test name.
INSTANTIATE_TEST_SUITE_P(
    Table, ApiResponseText,
    ::testing::Values(
        TextCase{"success", ApiResponse<std::string>::Ok().ToString(), "[Success]"},
        TextCase{"payload", ApiResponse<std::string>::Ok("abc").ToString(), "[Success, arg: abc]"},
        TextCase{"empty_payload", ApiResponse<std::string>::Ok("").ToString(), "[Success, arg: ]"},
        TextCase{"number", ApiResponse<int>::Ok(0).ToString(), "[Success, arg: 0]"},
        TextCase{"flag", ApiResponse<bool>::Ok(true).ToString(), "[Success, arg: True]"},
        TextCase{"record", ApiResponse<Models::Channel>::Ok(Garage()).ToString(),
                 "[Success, arg: Channel { Number = 12, CreatedAt = 01/31/2031 08:00:00, "
                 "DisplayName = Garage }]"},
        TextCase{"failure", ApiResponse<std::string>::Fail("nope").ToString(), "[Fail: nope]"},
        TextCase{"padded_failure", ApiResponse<std::string>::Fail(" x ").ToString(), "[Fail:  x ]"},
        TextCase{"empty_failure", ApiResponse<std::string>::Fail("").ToString(), "[Fail]"},
        TextCase{"blank_failure", ApiResponse<std::string>::Fail(" ").ToString(), "[Fail]"},
        TextCase{"control_blanks", ApiResponse<std::string>::Fail("\t\n\v\f\r ").ToString(),
                 "[Fail]"},
        TextCase{"unicode_blanks",
                 ApiResponse<std::string>::Fail("\xC2\xA0\xE2\x80\x83\xE3\x80\x80\xE2\x80\xA8")
                     .ToString(),
                 "[Fail]"},
        TextCase{"zero_width_is_not_blank",
                 ApiResponse<std::string>::Fail("\xE2\x80\x8B").ToString(), "[Fail: \xE2\x80\x8B]"},
        TextCase{"untyped_success", ApiResponse<>::Ok().ToString(), "[Success]"},
        TextCase{"untyped_failure", ApiResponse<>::Fail("Channel not found").ToString(),
                 "[Fail: Channel not found]"},
        TextCase{"untyped_blank", ApiResponse<>::Fail("  ").ToString(), "[Fail]"},
        TextCase{"absent_failure", ApiResponse<>::FromFailure(nullptr).ToString(),
                 "[Fail: Unknown error occured (null)]"}),
    [](const auto& info) { return info.param.name; });

// The whole caught-failure message follows "[Fail: " untrimmed, and ApiResponse<> never adds ",
// arg: ".
TEST(ApiResponseTextForm, CaughtFailureShowsItsWholeMessage) {
  auto result = ApiResponse<std::string>::FromFailure(Nested());
  EXPECT_EQ(result.ToString(), "[Fail: " + *result.Message() + "]");
  EXPECT_THAT(ApiResponse<>::FromFailure(Nested()).ToString(), Not(HasSubstr(", arg: ")));
}

// A vector has no ToString, is not a string and is not arithmetic, so TextForm falls back to
// Platform::TypeName; only the start of that name is checked.
TEST(ApiResponseTextForm, ListPayloadIsShownByItsType) {
  auto list = ApiResponse<std::vector<std::optional<Models::Channel>>>::Ok({});
  EXPECT_THAT(list.ToString(), StartsWith("[Success, arg: std::vector<"));
}

}  // namespace
}  // namespace Quellmark::Client::Api
