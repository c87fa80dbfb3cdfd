/*
 * Checks DateTime's tick arithmetic, civil validation, Unix-second clamping and its shifts through
 * POSIX TZ rules. Zone-dependent cases set TZ through ScopedZone, which calls tzset() and puts the
 * old value back when the case ends, so zones do not leak between cases. Parameterised tables pair
 * an input with its expected ticks or text, and each table's PrintTo makes a failing row readable.
 * Several rows push times against tick 0 and kMaxTicks to check that every shift clamps rather
 * than throws.
 */
#include "platform/date_time.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "platform/error.h"

namespace Quellmark::Platform {
namespace {

using Client::DateTimeExtensions;

// Sets TZ for one test and puts the previous value back afterwards.
class ScopedZone {
 public:
  // An unset TZ is kept as nullopt so the destructor can unset it again rather than set an empty
  // value.
  explicit ScopedZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) previous_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  // tzset() after restoring makes the C library drop the case's zone before the next case runs.
  ~ScopedZone() {
    if (previous_)
      setenv("TZ", previous_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  // A copy would restore TZ a second time.
  ScopedZone(const ScopedZone&) = delete;
  ScopedZone& operator=(const ScopedZone&) = delete;

 private:
  std::optional<std::string> previous_;
};

// POSIX TZ rule: one hour east of UTC, summer time from the last Sunday of March to the last
// Sunday of October at 03:00.
constexpr const char* kCet = "CET-1CEST,M3.5.0,M10.5.0/3";
// Five hours west of UTC, daylight time from the second Sunday of March to the first Sunday of
// November.
constexpr const char* kEastern = "EST5EDT,M3.2.0,M11.1.0";
// Fixed offset with no daylight time; in POSIX rules a positive offset lies west of UTC, so this
// zone is ten hours behind.
constexpr const char* kTenBehind = "<-10>10";
// Fixed offset fourteen hours ahead of UTC, used to push times past kMaxTicks.
constexpr const char* kFourteenAhead = "<+14>-14";

// Defaults to midnight UTC; goes through FromCivil, so a date that does not exist throws instead
// of building a value.
DateTime At(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
            DateTimeKind kind = DateTimeKind::Utc, std::int64_t fraction = 0) {
  return DateTime::FromCivil({year, month, day, hour, minute, second, fraction}, kind);
}

TEST(DateTimeTicks, KnownInstants) {
  EXPECT_EQ(At(1, 1, 1).Ticks(), 0);
  EXPECT_EQ(At(1970, 1, 1).Ticks(), DateTime::kUnixEpochTicks);
  // The last tick of the range is 9999-12-31 23:59:59 with a fraction of 9'999'999.
  EXPECT_EQ(At(9999, 12, 31, 23, 59, 59, DateTimeKind::Utc, 9'999'999).Ticks(),
            DateTime::kMaxTicks);
  EXPECT_EQ(At(1, 1, 2).Ticks(), DateTime::kTicksPerDay);
  // 2000-03-01 is 730179 days after 0001-01-01.
  EXPECT_EQ(At(2000, 3, 1).Ticks(), 730'179 * DateTime::kTicksPerDay);
}

TEST(DateTimeTicks, ConstructorRefusesTicksOutsideTheRange) {
  EXPECT_THROW(DateTime(-1, DateTimeKind::Utc), ArgumentOutOfRangeError);
  EXPECT_THROW(DateTime(DateTime::kMaxTicks + 1, DateTimeKind::Utc), ArgumentOutOfRangeError);
  EXPECT_EQ(DateTime(DateTime::kMaxTicks, DateTimeKind::Local).Ticks(), DateTime::kMaxTicks);
  // A default-built time is tick 0 with unspecified kind.
  DateTime zero;
  EXPECT_EQ(zero.Ticks(), 0);
  EXPECT_EQ(zero.Kind(), DateTimeKind::Unspecified);
}

// Equal ticks compare equal across all three kinds; the difference is signed.
TEST(DateTimeTicks, CompareAndSubtractByTicksAlone) {
  DateTime utc(1000, DateTimeKind::Utc);
  DateTime unspecified(1000, DateTimeKind::Unspecified);
  DateTime local(1000, DateTimeKind::Local);
  DateTime later(1500, DateTimeKind::Unspecified);
  EXPECT_EQ(utc, unspecified);
  EXPECT_EQ(utc, local);
  EXPECT_LT(local, later);
  EXPECT_GT(later, utc);
  EXPECT_EQ(later - local, 500);
  EXPECT_EQ(utc - later, -500);
}

struct CivilCase {
  CivilTime civil;
  bool valid;
};

// gtest prints parameters through this overload, so a failing row names its fields and expected
// validity.
void PrintTo(const CivilCase& c, std::ostream* out) {
  *out << c.civil.year << "-" << c.civil.month << "-" << c.civil.day << " " << c.civil.hour << ":"
       << c.civil.minute << ":" << c.civil.second << "." << c.civil.fraction
       << (c.valid ? " valid" : " invalid");
}

class DateTimeCivilValidity : public ::testing::TestWithParam<CivilCase> {};

// Each row checks IsValidCivil and FromCivil together, so the throwing and non-throwing paths must
// agree.
TEST_P(DateTimeCivilValidity, AcceptsExactlyTheDatesThatExist) {
  const CivilCase& c = GetParam();
  EXPECT_EQ(DateTime::IsValidCivil(c.civil), c.valid);
  if (c.valid) {
    EXPECT_NO_THROW(DateTime::FromCivil(c.civil, DateTimeKind::Unspecified));
  } else {
    EXPECT_THROW(DateTime::FromCivil(c.civil, DateTimeKind::Unspecified), ArgumentOutOfRangeError);
  }
}

// Rows cover the leap-year rules, month lengths, each field's lower and upper bound and the
// fraction's 0..9'999'999 range.
INSTANTIATE_TEST_SUITE_P(Table, DateTimeCivilValidity,
                         ::testing::Values(CivilCase{{2024, 2, 29}, true},   // divisible by 4
                                           CivilCase{{2023, 2, 29}, false},  //
                                           CivilCase{{1900, 2, 29}, false},  // century
                                           CivilCase{{2000, 2, 29}, true},   // divisible by 400
                                           CivilCase{{2024, 2, 30}, false},  //
                                           CivilCase{{2024, 4, 31}, false},  //
                                           CivilCase{{2024, 12, 31, 23, 59, 59}, true},  //
                                           CivilCase{{2024, 13, 1}, false},              //
                                           CivilCase{{2024, 0, 1}, false},               //
                                           CivilCase{{2024, 1, 0}, false},               //
                                           CivilCase{{0, 12, 31}, false},                //
                                           CivilCase{{10000, 1, 1}, false},              //
                                           CivilCase{{2024, 1, 1, 24, 0, 0}, false},     //
                                           CivilCase{{2024, 1, 1, 0, 60, 0}, false},     //
                                           CivilCase{{2024, 1, 1, 0, 0, 60}, false},     //
                                           CivilCase{{2024, 1, 1, -1, 0, 0}, false},     //
                                           CivilCase{{2024, 1, 1, 0, 0, 0, 9'999'999}, true},
                                           CivilCase{{2024, 1, 1, 0, 0, 0, 10'000'000}, false},
                                           CivilCase{{2024, 1, 1, 0, 0, 0, -1}, false}));

TEST(DateTimeCivil, DaysInMonth) {
  const int common[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  for (int month = 1; month <= 12; ++month) {
    EXPECT_EQ(DateTime::DaysInMonth(2023, month), common[month - 1]) << month;
    // (month == 2) adds one day to February in the leap year 2024.
    EXPECT_EQ(DateTime::DaysInMonth(2024, month), common[month - 1] + (month == 2)) << month;
  }
  // 2100 is a century year not divisible by 400; 2400 is divisible by 400.
  EXPECT_EQ(DateTime::DaysInMonth(2100, 2), 28);
  EXPECT_EQ(DateTime::DaysInMonth(2400, 2), 29);
}

// Walks every day of the range: each day's civil date must be the calendar successor of the
// previous one, and converting it back must give the same ticks.
TEST(DateTimeCivil, EveryDayOfTheRangeRoundTrips) {
  // kMaxTicks / kTicksPerDay is 3652058, so the loop visits 3652059 days, the last being
  // 9999-12-31.
  const std::int64_t last_day = DateTime::kMaxTicks / DateTime::kTicksPerDay;
  CivilTime expected{1, 1, 1};
  for (std::int64_t day = 0; day <= last_day; ++day) {
    // An odd time of day checks that the day and the time part do not disturb each other.
    std::int64_t ticks = day * DateTime::kTicksPerDay + (day % 86'400) * DateTime::kTicksPerSecond +
                         day % DateTime::kTicksPerSecond;
    CivilTime c = DateTime(ticks, DateTimeKind::Utc).Civil();
    ASSERT_TRUE(c.year == expected.year && c.month == expected.month && c.day == expected.day)
        << "day " << day << ": " << c.year << "-" << c.month << "-" << c.day << ", expected "
        << expected.year << "-" << expected.month << "-" << expected.day;
    ASSERT_EQ(c.hour * 3600 + c.minute * 60 + c.second, day % 86'400) << day;
    ASSERT_EQ(c.fraction, day % DateTime::kTicksPerSecond) << day;
    ASSERT_EQ(DateTime::FromCivil(c, DateTimeKind::Utc).Ticks(), ticks) << day;
    // expected steps by DaysInMonth, apart from the tick conversion, so a calendar error in
    // Civil() fails on the day it occurs.
    if (++expected.day > DateTime::DaysInMonth(expected.year, expected.month)) {
      expected.day = 1;
      if (++expected.month > 12) {
        expected.month = 1;
        ++expected.year;
      }
    }
  }
  // After 9999-12-31 expected rolls over to 10000-01-01, which shows the loop reached the last
  // day.
  EXPECT_EQ(expected.year, 10000);
}

TEST(DateTimeUnixSeconds, ConvertsAndClamps) {
  EXPECT_EQ(DateTime::FromUnixSeconds(0).Ticks(), DateTime::kUnixEpochTicks);
  EXPECT_EQ(DateTime::FromUnixSeconds(0).Kind(), DateTimeKind::Utc);
  EXPECT_EQ(DateTime::FromUnixSeconds(1'700'000'000), At(2023, 11, 14, 22, 13, 20));
  // -62'135'596'800 is −kUnixEpochTicks / kTicksPerSecond, the first second of the range; one
  // below it and INT64_MIN clamp to tick 0 without overflowing.
  EXPECT_EQ(DateTime::FromUnixSeconds(-62'135'596'800).Ticks(), 0);
  EXPECT_EQ(DateTime::FromUnixSeconds(-62'135'596'801).Ticks(), 0);
  EXPECT_EQ(DateTime::FromUnixSeconds(INT64_MIN).Ticks(), 0);
  // 253'402'300'799 is the last whole second; the next one and INT64_MAX clamp to kMaxTicks.
  EXPECT_EQ(DateTime::FromUnixSeconds(253'402'300'799), At(9999, 12, 31, 23, 59, 59));
  EXPECT_EQ(DateTime::FromUnixSeconds(253'402'300'800).Ticks(), DateTime::kMaxTicks);
  EXPECT_EQ(DateTime::FromUnixSeconds(INT64_MAX).Ticks(), DateTime::kMaxTicks);
}

TEST(DateTimeUtcNow, IsUtcAndRecent) {
  DateTime now = DateTime::UtcNow();
  EXPECT_EQ(now.Kind(), DateTimeKind::Utc);
  // Only a lower bound, since the clock's reading is not fixed.
  EXPECT_GT(now, At(2024, 1, 1));
}

struct LocalTextCase {
  const char* zone;
  DateTime time;
  const char* text;
};

void PrintTo(const LocalTextCase& c, std::ostream* out) {
  *out << c.zone << " " << c.time.Ticks() << " kind " << static_cast<int>(c.time.Kind()) << " -> "
       << c.text;
}

class LocalTimeText : public ::testing::TestWithParam<LocalTextCase> {};

// ScopedZone sets TZ before ToLocalTimeString builds the LocalZone that reads it.
TEST_P(LocalTimeText, ShowsTheLocalTimeOfTheZone) {
  const LocalTextCase& c = GetParam();
  ScopedZone zone(c.zone);
  EXPECT_EQ(DateTimeExtensions::ToLocalTimeString(c.time), c.text);
}

constexpr auto kLocal = DateTimeKind::Local;
constexpr auto kUnspecified = DateTimeKind::Unspecified;

// Clamp rows worked: in kTenBehind, 0001-01-01 09:59:59 UTC minus ten hours lies below tick 0 and
// clamps to it, while 10:00:01 becomes 00:00:01; in kFourteenAhead, 9999-12-31 10:00:00 plus
// fourteen hours would be 24:00 and clamps to kMaxTicks, shown as 23:59:59.
INSTANTIATE_TEST_SUITE_P(
    Table, LocalTimeText,
    ::testing::Values(
        // Every field padded; a fraction is cut, not rounded.
        LocalTextCase{"UTC0", At(2026, 1, 1, 0, 0, 0, kLocal), "01.01.2026 00:00:00"},
        LocalTextCase{"UTC0", At(2031, 3, 5, 14, 7, 9, kLocal, 6'000'000), "05.03.2031 14:07:09"},
        LocalTextCase{"UTC0", At(2031, 3, 5, 14, 7, 9, DateTimeKind::Utc, 9'999'999),
                      "05.03.2031 14:07:09"},
        LocalTextCase{"UTC0", At(7, 8, 9, 1, 2, 3), "09.08.0007 01:02:03"},
        LocalTextCase{"UTC0", At(999, 12, 31, 23, 59, 59), "31.12.0999 23:59:59"},
        LocalTextCase{"UTC0", At(2024, 2, 29, 12, 0, 0), "29.02.2024 12:00:00"},
        // Local kind is shown as it is, whatever the zone.
        LocalTextCase{kCet, At(2031, 1, 31, 8, 0, 0, kLocal), "31.01.2031 08:00:00"},
        LocalTextCase{kTenBehind, At(1, 1, 1, 0, 0, 0, kLocal), "01.01.0001 00:00:00"},
        // UTC and unspecified are both taken as UTC.
        LocalTextCase{kCet, At(2031, 1, 31, 8, 0, 0), "31.01.2031 09:00:00"},
        LocalTextCase{kCet, At(2031, 1, 31, 8, 0, 0, kUnspecified), "31.01.2031 09:00:00"},
        LocalTextCase{kCet, At(2031, 7, 15, 8, 0, 0), "15.07.2031 10:00:00"},
        // Central Europe: into summer time on 31 March 2024 at 01:00 UTC, out on 27 October.
        LocalTextCase{kCet, At(2024, 3, 31, 0, 59, 59), "31.03.2024 01:59:59"},
        LocalTextCase{kCet, At(2024, 3, 31, 1, 0, 0), "31.03.2024 03:00:00"},
        LocalTextCase{kCet, At(2024, 10, 27, 0, 59, 59), "27.10.2024 02:59:59"},
        LocalTextCase{kCet, At(2024, 10, 27, 1, 0, 0), "27.10.2024 02:00:00"},
        // US Eastern: 10 March 2024 at 07:00 UTC, 3 November at 06:00 UTC.
        LocalTextCase{kEastern, At(2024, 3, 10, 6, 59, 59), "10.03.2024 01:59:59"},
        LocalTextCase{kEastern, At(2024, 3, 10, 7, 0, 0), "10.03.2024 03:00:00"},
        LocalTextCase{kEastern, At(2024, 11, 3, 5, 59, 59), "03.11.2024 01:59:59"},
        LocalTextCase{kEastern, At(2024, 11, 3, 6, 0, 0), "03.11.2024 01:00:00"},
        LocalTextCase{kEastern, At(2024, 1, 1, 3, 0, 0), "31.12.2023 22:00:00"},
        // A zone behind UTC crosses back over midnight, the year and, at tick 0, the range.
        LocalTextCase{kTenBehind, At(2024, 3, 1, 5, 0, 0), "29.02.2024 19:00:00"},
        LocalTextCase{kTenBehind, At(1, 1, 1, 0, 0, 0, kUnspecified), "01.01.0001 00:00:00"},
        LocalTextCase{kTenBehind, At(1, 1, 1, 0, 0, 0), "01.01.0001 00:00:00"},
        LocalTextCase{kTenBehind, At(1, 1, 1, 9, 59, 59), "01.01.0001 00:00:00"},
        LocalTextCase{kTenBehind, At(1, 1, 1, 10, 0, 1), "01.01.0001 00:00:01"},
        LocalTextCase{kTenBehind, DateTime(DateTime::kMaxTicks, kUnspecified),
                      "31.12.9999 13:59:59"},
        // Ahead of UTC the top of the range clamps.
        LocalTextCase{kCet, DateTime(DateTime::kMaxTicks, DateTimeKind::Utc),
                      "31.12.9999 23:59:59"},
        LocalTextCase{kFourteenAhead, At(9999, 12, 31, 10, 0, 0), "31.12.9999 23:59:59"},
        LocalTextCase{kFourteenAhead, At(9999, 12, 31, 9, 59, 58), "31.12.9999 23:59:58"},
        LocalTextCase{kFourteenAhead, At(2, 1, 1, 0, 0, 0), "01.01.0002 14:00:00"}));

// Setting TZ alone, without tzset(), must be enough: the conversion looks at the zone each time.
TEST(LocalTimeTextZones, FollowsTzChangesWithinOneProcess) {
  // The restore object puts TZ back at the end even though the case then sets TZ directly with
  // setenv.
  ScopedZone restore("UTC0");
  DateTime winter = At(2031, 1, 31, 8, 0, 0);
  EXPECT_EQ(DateTimeExtensions::ToLocalTimeString(winter), "31.01.2031 08:00:00");
  // No tzset() here: each ToLocalTimeString builds a LocalZone whose constructor calls it.
  setenv("TZ", kCet, 1);
  EXPECT_EQ(DateTimeExtensions::ToLocalTimeString(winter), "31.01.2031 09:00:00");
  setenv("TZ", kEastern, 1);
  EXPECT_EQ(DateTimeExtensions::ToLocalTimeString(winter), "31.01.2031 03:00:00");
  setenv("TZ", kTenBehind, 1);
  // Ten hours behind moves 08:00 UTC back across midnight to the previous day.
  EXPECT_EQ(DateTimeExtensions::ToLocalTimeString(winter), "30.01.2031 22:00:00");
}

// The C library applies a POSIX TZ rule from 1970 on only; a zone file has earlier changes.
TEST(LocalTimeTextZones, InstantsBefore1970RoundDownToTheirSecond) {
  // Skipped where the system has no zone file for Europe/Berlin.
  if (!std::filesystem::exists("/usr/share/zoneinfo/Europe/Berlin")) {
    GTEST_SKIP() << "no zone data for Europe/Berlin";
  }
  ScopedZone zone("Europe/Berlin");
  // Summer time began on 29 March 1943 at 01:00 UTC.
  EXPECT_EQ(DateTimeExtensions::ToLocalTimeString(
                At(1943, 3, 29, 0, 59, 59, DateTimeKind::Utc, 5'000'000)),
            "29.03.1943 01:59:59");
  // These instants lie before 1970, so their Unix seconds are negative; truncating toward zero
  // would take the summer offset of 01:00:00 and show 02:59:59, while ToLocalTime's floor keeps
  // the second 00:59:59 and its one-hour offset.
  EXPECT_EQ(DateTimeExtensions::ToLocalTimeString(
                At(1943, 3, 29, 0, 59, 59, DateTimeKind::Utc, 9'999'999)),
            "29.03.1943 01:59:59");
  // At the change itself the offset becomes two hours.
  EXPECT_EQ(DateTimeExtensions::ToLocalTimeString(At(1943, 3, 29, 1, 0, 0)), "29.03.1943 03:00:00");
}

TEST(LocalTimeTextZones, ClampedEarliestTimeKeepsTickZero) {
  ScopedZone zone(kTenBehind);
  // Tick 0 minus ten hours clamps to 0, and the result still takes Local kind.
  DateTime local = DateTime(0, kUnspecified).ToLocalTime();
  EXPECT_EQ(local.Ticks(), 0);
  EXPECT_EQ(local.Kind(), kLocal);
}

TEST(DateTimeZoneConversion, OffsetsFollowDaylightSaving) {
  ScopedZone zone(kCet);
  // Truncating division is enough here, since both instants lie after 1970 on whole seconds.
  auto unix_of = [](DateTime t) {
    return (t.Ticks() - DateTime::kUnixEpochTicks) / DateTime::kTicksPerSecond;
  };
  // CET gives 3600 s in January, CEST 7200 s in July.
  EXPECT_EQ(LocalUtcOffsetSeconds(unix_of(At(2024, 1, 15))), 3600);
  EXPECT_EQ(LocalUtcOffsetSeconds(unix_of(At(2024, 7, 15))), 7200);
}

struct UniversalCase {
  const char* zone;
  DateTime local;
  DateTime utc;
};

void PrintTo(const UniversalCase& c, std::ostream* out) {
  *out << c.zone << " local " << c.local.Ticks() << " -> utc " << c.utc.Ticks();
}

class DateTimeToUniversal : public ::testing::TestWithParam<UniversalCase> {};

// Each row converts local to UTC and back, so ToUniversalTime's two-step offset lookup and
// ToLocalTime must agree.
TEST_P(DateTimeToUniversal, ShiftsLocalTimesBackAndRoundTrips) {
  const UniversalCase& c = GetParam();
  ScopedZone zone(c.zone);
  DateTime utc = c.local.ToUniversalTime();
  EXPECT_EQ(utc.Kind(), DateTimeKind::Utc);
  EXPECT_EQ(utc.Ticks(), c.utc.Ticks());
  DateTime back = utc.ToLocalTime();
  EXPECT_EQ(back.Kind(), kLocal);
  EXPECT_EQ(back.Ticks(), c.local.Ticks());
}

// Rows take both sides of the CET spring change: local 01:59:59 is still winter time (UTC
// 00:59:59) and local 03:00 is summer time (UTC 01:00); the Eastern and ten-behind rows cross a
// year end and a leap day.
INSTANTIATE_TEST_SUITE_P(
    Table, DateTimeToUniversal,
    ::testing::Values(
        UniversalCase{kCet, At(2024, 1, 15, 12, 0, 0, kLocal), At(2024, 1, 15, 11, 0, 0)},
        UniversalCase{kCet, At(2024, 7, 15, 12, 0, 0, kLocal), At(2024, 7, 15, 10, 0, 0)},
        UniversalCase{kCet, At(2024, 3, 31, 1, 59, 59, kLocal), At(2024, 3, 31, 0, 59, 59)},
        UniversalCase{kCet, At(2024, 3, 31, 3, 0, 0, kLocal), At(2024, 3, 31, 1, 0, 0)},
        UniversalCase{kEastern, At(2024, 3, 10, 3, 0, 0, kLocal), At(2024, 3, 10, 7, 0, 0)},
        UniversalCase{kEastern, At(2024, 12, 31, 22, 0, 0, kLocal), At(2025, 1, 1, 3, 0, 0)},
        UniversalCase{kTenBehind, At(2024, 2, 29, 19, 0, 0, kLocal), At(2024, 3, 1, 5, 0, 0)}));

TEST(DateTimeToUniversalKinds, UtcAndUnspecifiedAreTakenAsUtc) {
  ScopedZone zone(kCet);
  DateTime unspecified = At(2024, 7, 15, 12, 0, 0, kUnspecified);
  EXPECT_EQ(unspecified.ToUniversalTime().Ticks(), unspecified.Ticks());
  EXPECT_EQ(unspecified.ToUniversalTime().Kind(), DateTimeKind::Utc);
  DateTime utc = At(2024, 7, 15, 12, 0, 0);
  EXPECT_EQ(utc.ToUniversalTime().Ticks(), utc.Ticks());
  // Unlike ToUniversalTime, ToLocalTime does shift a UTC time, by CEST's two hours in July.
  EXPECT_EQ(utc.ToLocalTime().Ticks() - utc.Ticks(), 2 * 3600 * DateTime::kTicksPerSecond);
}

TEST(DateTimeToUniversalKinds, ClampsAtBothEnds) {
  {
    ScopedZone zone(kFourteenAhead);
    // Tick 0 local, fourteen hours ahead of UTC, would fall before the range, so it clamps to 0.
    EXPECT_EQ(DateTime(0, kLocal).ToUniversalTime().Ticks(), 0);
  }
  {
    ScopedZone zone(kTenBehind);
    // kMaxTicks local, ten hours behind UTC, would pass the range, so it clamps to kMaxTicks.
    EXPECT_EQ(DateTime(DateTime::kMaxTicks, kLocal).ToUniversalTime().Ticks(), DateTime::kMaxTicks);
  }
}

}  // namespace
}  // namespace Quellmark::Platform
