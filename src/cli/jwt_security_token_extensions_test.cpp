/*
 * Tests the token-lifetime helpers on tokens built from payload JSON. Valid-from comes from "nbf"
 * and valid-to from "exp", both in seconds since 1970, and each is checked against chosen clock
 * times. A table covers the boundary, future, reversed and missing-claim cases, and single tests
 * cover exact 0.3, a token without nbf, and an encrypted token.
 */
#include "cli/jwt_security_token_extensions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>

#include "config/configuration.h"
#include "support/base64url.h"

namespace Quellmark::Client {
namespace {

using Platform::DateTime;
using Platform::DateTimeKind;
using Platform::DecodedToken;

using Testing::Base64Url;

// Builds an unsigned three-part token with the payload serialized in key order, then reads it
// through the configuration's own token reader.
DecodedToken Token(const nlohmann::ordered_json& payload) {
  std::string text = Base64Url(R"({"alg":"none"})") + "." + Base64Url(payload.dump()) + ".c2ln";
  return Config::Configuration::TokenReader().ReadToken(text);
}

// Seconds since 1970 plus extra ticks, as the clock would give them.
DateTime At(std::int64_t seconds, std::int64_t ticks = 0, DateTimeKind kind = DateTimeKind::Utc) {
  // Whole seconds become ticks counted from the Unix epoch, with extra ticks added on top.
  return DateTime(DateTime::kUnixEpochTicks + seconds * DateTime::kTicksPerSecond + ticks, kind);
}

// The expected fraction when valid-from equals valid-to, since 3000 s is divided by a zero
// lifetime.
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// With no token, the fraction is the -1 sentinel and the token counts as expired.
TEST(JwtSecurityTokenExtensions, NoTokenIsMinusOneAndExpired) {
  EXPECT_EQ(JwtSecurityTokenExtensions::GetRemainingFraction(std::nullopt, At(7000)), -1.0);
  EXPECT_TRUE(JwtSecurityTokenExtensions::IsExpired(std::nullopt, At(7000)));
}

// One table row: the payload, the clock time, and the expected fraction and expiry.
struct FractionCase {
  std::string name;
  nlohmann::ordered_json payload;
  DateTime now;
  double fraction;
  bool expired;
  friend void PrintTo(const FractionCase& c, std::ostream* os) { *os << c.name; }
};

class RemainingFraction : public ::testing::TestWithParam<FractionCase> {};

// Both helpers are checked on the same token and time, so the fraction and the expiry flag always
// agree per row.
TEST_P(RemainingFraction, FollowsTheTokenTimes) {
  const FractionCase& c = GetParam();
  std::optional<DecodedToken> token = Token(c.payload);
  EXPECT_DOUBLE_EQ(JwtSecurityTokenExtensions::GetRemainingFraction(token, c.now), c.fraction);
  EXPECT_EQ(JwtSecurityTokenExtensions::IsExpired(token, c.now), c.expired);
}

// OneTickLeft: one tick short of 10000 s leaves 1e-11, so a tick is 1e-7 s. ValidFromInTheFuture
// gives 10000 / 5000 = 2.0. NoExp shows that a token without "exp" has already run out.
INSTANTIATE_TEST_SUITE_P(
    Table, RemainingFraction,
    ::testing::Values(
        FractionCase{"ValidToIsNow", {{"nbf", 0}, {"exp", 10000}}, At(10000), 0.0, true},
        FractionCase{"ValidToBeforeNow", {{"nbf", 0}, {"exp", 10000}}, At(10001), 0.0, true},
        FractionCase{
            "OneTickLeft", {{"nbf", 0}, {"exp", 10000}}, At(9999, 9'999'999), 1e-11, false},
        FractionCase{"ExactlyThreeTenths", {{"nbf", 0}, {"exp", 10000}}, At(7000), 0.3, false},
        // Not rounded to whole seconds: half a second past 7000 is already below 0.3.
        FractionCase{"HalfASecondBelow",
                     {{"nbf", 0}, {"exp", 10000}},
                     At(7000, DateTime::kTicksPerSecond / 2),
                     2999.5 / 10000,
                     false},
        FractionCase{"WholeLifeLeft", {{"nbf", 0}, {"exp", 10000}}, At(0), 1.0, false},
        FractionCase{"ValidFromInTheFuture", {{"nbf", 5000}, {"exp", 10000}}, At(0), 2.0, false},
        FractionCase{
            "ValidFromEqualsValidTo", {{"nbf", 10000}, {"exp", 10000}}, At(7000), kInfinity, false},
        FractionCase{"ValidFromAfterValidTo",
                     {{"nbf", 20000}, {"exp", 10000}},
                     At(7000),
                     3000.0 / -10000.0,
                     false},
        // The kind of now does not count, only its ticks.
        FractionCase{"NowOfLocalKind",
                     {{"nbf", 0}, {"exp", 10000}},
                     At(7000, 0, DateTimeKind::Local),
                     0.3,
                     false},
        FractionCase{"NoExp", {{"nbf", 0}}, At(0), 0.0, true}),
    [](const auto& info) { return info.param.name; });

// The renewal rule compares with 0.3 strictly, so the exact value matters here.
TEST(JwtSecurityTokenExtensions, ThreeTenthsIsExactAndJustLessIsBelow) {
  // 3000.0 / 10000.0 rounds to the same double as the literal 0.3, so exact equality holds.
  std::optional<DecodedToken> token = Token({{"nbf", 0}, {"exp", 10000}});
  EXPECT_EQ(JwtSecurityTokenExtensions::GetRemainingFraction(token, At(7000)), 0.3);
  // A single tick later drops the fraction below 0.3.
  EXPECT_LT(JwtSecurityTokenExtensions::GetRemainingFraction(token, At(7000, 1)), 0.3);
}

// Without "nbf", valid-from is tick zero. The lifetime then spans every tick up to exp, so the
// fraction becomes tiny but stays positive.
TEST(JwtSecurityTokenExtensions, WithoutNbfTheLifetimeRunsFromTickZero) {
  std::optional<DecodedToken> token = Token({{"exp", 10000}});
  // The lifetime in seconds is all of exp's ticks divided by ticks per second.
  double expected = 3000.0 / (static_cast<double>(At(10000).Ticks()) / DateTime::kTicksPerSecond);
  double fraction = JwtSecurityTokenExtensions::GetRemainingFraction(token, At(7000));
  EXPECT_DOUBLE_EQ(fraction, expected);
  EXPECT_GT(fraction, 0.0);
  EXPECT_LT(fraction, 1e-6);
  EXPECT_FALSE(JwtSecurityTokenExtensions::IsExpired(token, At(7000)));
}

// The reader accepts the five-part encrypted form. The token it yields has no valid-to after now,
// so it has already run out.
TEST(JwtSecurityTokenExtensions, AnEncryptedTokenHasRunOut) {
  std::string text = Base64Url(R"({"alg":"RSA-OAEP","enc":"A256GCM"})") + "..aXY.Y2lwaGVy.dGFn";
  std::optional<DecodedToken> token = Config::Configuration::TokenReader().ReadToken(text);
  EXPECT_EQ(JwtSecurityTokenExtensions::GetRemainingFraction(token, At(7000)), 0.0);
  EXPECT_TRUE(JwtSecurityTokenExtensions::IsExpired(token, At(7000)));
}

}  // namespace
}  // namespace Quellmark::Client
