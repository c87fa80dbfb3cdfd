#include "platform/date_time.h"

#include <chrono>
#include <ctime>

#include "platform/error.h"

namespace Quellmark::Platform {

namespace {

constexpr std::int64_t kSecondsPerDay = 86'400;

bool IsLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Days since 0001-01-01 of a proleptic Gregorian date.
std::int64_t DaysFromCivil(int y, int m, int d) {
  static constexpr int kCumulative[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  std::int64_t year = y - 1;
  std::int64_t days = year * 365 + year / 4 - year / 100 + year / 400;
  days += kCumulative[m - 1] + (m > 2 && IsLeap(y) ? 1 : 0);
  return days + d - 1;
}

std::int64_t Clamp(std::int64_t ticks) {
  if (ticks < 0) return 0;
  if (ticks > DateTime::kMaxTicks) return DateTime::kMaxTicks;
  return ticks;
}

}  // namespace

DateTime::DateTime(std::int64_t ticks, DateTimeKind kind) : ticks_(ticks), kind_(kind) {
  if (ticks < 0 || ticks > kMaxTicks) {
    throw ArgumentOutOfRangeError("Ticks must be between 0 and " + std::to_string(kMaxTicks) + ".");
  }
}

int DateTime::DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

bool DateTime::IsValidCivil(const CivilTime& c) {
  return c.year >= 1 && c.year <= 9999 && c.month >= 1 && c.month <= 12 && c.day >= 1 &&
         c.day <= DaysInMonth(c.year, c.month) && c.hour >= 0 && c.hour <= 23 && c.minute >= 0 &&
         c.minute <= 59 && c.second >= 0 && c.second <= 59 && c.fraction >= 0 &&
         c.fraction < kTicksPerSecond;
}

DateTime DateTime::FromCivil(const CivilTime& c, DateTimeKind kind) {
  if (!IsValidCivil(c)) throw ArgumentOutOfRangeError("The date and time do not exist.");
  std::int64_t seconds = DaysFromCivil(c.year, c.month, c.day) * kSecondsPerDay + c.hour * 3600 +
                         c.minute * 60 + c.second;
  return DateTime(seconds * kTicksPerSecond + c.fraction, kind, 0);
}

DateTime DateTime::UtcNow() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  auto ticks =
      std::chrono::duration_cast<std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>>(
          since_epoch)
          .count();
  return DateTime(Clamp(ticks + kUnixEpochTicks), DateTimeKind::Utc, 0);
}

DateTime DateTime::FromUnixSeconds(std::int64_t seconds) {
  constexpr std::int64_t kMinSeconds = -kUnixEpochTicks / kTicksPerSecond;
  constexpr std::int64_t kMaxSeconds = (kMaxTicks - kUnixEpochTicks) / kTicksPerSecond;
  if (seconds < kMinSeconds) return DateTime(0, DateTimeKind::Utc, 0);
  if (seconds > kMaxSeconds) return DateTime(kMaxTicks, DateTimeKind::Utc, 0);
  return DateTime(seconds * kTicksPerSecond + kUnixEpochTicks, DateTimeKind::Utc, 0);
}

CivilTime DateTime::Civil() const noexcept {
  CivilTime c;
  std::int64_t days = ticks_ / kTicksPerDay;
  std::int64_t rest = ticks_ % kTicksPerDay;
  c.fraction = rest % kTicksPerSecond;
  std::int64_t secs = rest / kTicksPerSecond;
  c.hour = static_cast<int>(secs / 3600);
  c.minute = static_cast<int>(secs / 60 % 60);
  c.second = static_cast<int>(secs % 60);
  // 400-year cycles of 146097 days, then centuries, 4-year cycles and years.
  std::int64_t n400 = days / 146097;
  days %= 146097;
  std::int64_t n100 = days / 36524;
  if (n100 == 4) n100 = 3;
  days -= n100 * 36524;
  std::int64_t n4 = days / 1461;
  days %= 1461;
  std::int64_t n1 = days / 365;
  if (n1 == 4) n1 = 3;
  days -= n1 * 365;
  c.year = static_cast<int>(n400 * 400 + n100 * 100 + n4 * 4 + n1 + 1);
  int month = 1;
  while (days >= DaysInMonth(c.year, month)) days -= DaysInMonth(c.year, month++);
  c.month = month;
  c.day = static_cast<int>(days) + 1;
  return c;
}

std::int64_t LocalUtcOffsetSeconds(std::int64_t unix_seconds) {
  // localtime_r need not look at TZ again after the first conversion; tzset() makes each
  // conversion follow the zone as it is now, and costs little when TZ has not changed.
  tzset();
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return 0;
  return tm.tm_gmtoff;
}

DateTime DateTime::ToLocalTime() const {
  if (kind_ == DateTimeKind::Local) return *this;
  std::int64_t unix_seconds = (ticks_ - kUnixEpochTicks) / kTicksPerSecond;
  if (ticks_ < kUnixEpochTicks && (ticks_ - kUnixEpochTicks) % kTicksPerSecond != 0) --unix_seconds;
  std::int64_t offset = LocalUtcOffsetSeconds(unix_seconds);
  return DateTime(Clamp(ticks_ + offset * kTicksPerSecond), DateTimeKind::Local, 0);
}

DateTime DateTime::ToUniversalTime() const {
  if (kind_ != DateTimeKind::Local) return DateTime(ticks_, DateTimeKind::Utc, 0);
  std::int64_t local_seconds = (ticks_ - kUnixEpochTicks) / kTicksPerSecond;
  // The offset of the instant the local time names: guess, then settle on the instant's own.
  std::int64_t offset = LocalUtcOffsetSeconds(local_seconds);
  offset = LocalUtcOffsetSeconds(local_seconds - offset);
  return DateTime(Clamp(ticks_ - offset * kTicksPerSecond), DateTimeKind::Utc, 0);
}

}  // namespace Quellmark::Platform

namespace Quellmark::Client {

std::string DateTimeExtensions::ToLocalTimeString(const Platform::DateTime& time) {
  Platform::CivilTime c = time.ToLocalTime().Civil();
  char text[20];
  auto two = [&](int at, int value) {
    text[at] = static_cast<char>('0' + value / 10);
    text[at + 1] = static_cast<char>('0' + value % 10);
  };
  two(0, c.day);
  text[2] = '.';
  two(3, c.month);
  text[5] = '.';
  two(6, c.year / 100);
  two(8, c.year % 100);
  text[10] = ' ';
  two(11, c.hour);
  text[13] = ':';
  two(14, c.minute);
  text[16] = ':';
  two(17, c.second);
  return std::string(text, 19);
}

}  // namespace Quellmark::Client
