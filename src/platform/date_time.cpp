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
  std::optional<DateTime> time = TryFromCivil(c, kind);
  if (!time) throw ArgumentOutOfRangeError("The date and time do not exist.");
  return *time;
}

std::optional<DateTime> DateTime::TryFromCivil(const CivilTime& c, DateTimeKind kind) noexcept {
  if (!IsValidCivil(c)) return std::nullopt;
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
  const std::int64_t days = ticks_ / kTicksPerDay;
  const std::int64_t rest = ticks_ % kTicksPerDay;
  c.fraction = rest % kTicksPerSecond;
  const auto secs = static_cast<int>(rest / kTicksPerSecond);
  c.hour = secs / 3600;
  c.minute = secs / 60 % 60;
  c.second = secs % 60;
  // Counted from 0000-03-01, so that the leap day ends a year: 400-year eras of 146097 days, the
  // year of the era, then the month from the day of that year (March first) by a linear formula.
  const auto from_march = static_cast<std::uint32_t>(days + 306);
  const std::uint32_t era = from_march / 146097;
  const std::uint32_t day_of_era = from_march - era * 146097;
  const std::uint32_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const std::uint32_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const std::uint32_t month_from_march = (5 * day_of_year + 2) / 153;
  c.day = static_cast<int>(day_of_year - (153 * month_from_march + 2) / 5 + 1);
  c.month = static_cast<int>(month_from_march < 10 ? month_from_march + 3 : month_from_march - 9);
  c.year = static_cast<int>(era * 400 + year_of_era) + (c.month <= 2 ? 1 : 0);
  return c;
}

namespace {

// The C library's offset in the zone it read last; localtime_r need not read TZ again.
std::int64_t LibraryOffsetSeconds(std::int64_t unix_seconds) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return 0;
  return tm.tm_gmtoff;
}

}  // namespace

std::int64_t LocalUtcOffsetSeconds(std::int64_t unix_seconds) {
  return LocalZone().UtcOffsetSeconds(unix_seconds);
}

// tzset() makes the conversions that follow use the zone as TZ names it now, and costs little
// when TZ has not changed; without it a changed TZ could go unseen.
LocalZone::LocalZone() { tzset(); }

std::int64_t LocalZone::UtcOffsetSeconds(std::int64_t unix_seconds) {
  if (!has_last_ || unix_seconds != last_seconds_) {
    last_offset_ = LibraryOffsetSeconds(unix_seconds);
    last_seconds_ = unix_seconds;
    has_last_ = true;
  }
  return last_offset_;
}

DateTime LocalZone::ToLocalTime(DateTime time) {
  if (time.Kind() == DateTimeKind::Local) return time;
  const std::int64_t ticks = time.Ticks();
  std::int64_t unix_seconds = (ticks - DateTime::kUnixEpochTicks) / DateTime::kTicksPerSecond;
  if (ticks < DateTime::kUnixEpochTicks &&
      (ticks - DateTime::kUnixEpochTicks) % DateTime::kTicksPerSecond != 0) {
    --unix_seconds;
  }
  const std::int64_t offset = UtcOffsetSeconds(unix_seconds);
  return DateTime(Clamp(ticks + offset * DateTime::kTicksPerSecond), DateTimeKind::Local);
}

DateTime DateTime::ToLocalTime() const {
  if (kind_ == DateTimeKind::Local) return *this;
  return LocalZone().ToLocalTime(*this);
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
  Platform::LocalZone zone;
  char text[kLocalTimeStringSize];
  WriteLocalTimeString(text, time, zone);
  return std::string(text, sizeof text);
}

void DateTimeExtensions::WriteLocalTimeString(std::span<char, kLocalTimeStringSize> text,
                                              const Platform::DateTime& time,
                                              Platform::LocalZone& zone) {
  Platform::CivilTime c = zone.ToLocalTime(time).Civil();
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
}

}  // namespace Quellmark::Client
