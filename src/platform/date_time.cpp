/*
 * Converts between civil dates and 100 ns ticks counted from 0001-01-01, and shifts times between
 * UTC and the C library's local zone. Civil fields become ticks through std::chrono day counts
 * rebased from the Unix epoch by kFirstDay, and Civil() runs the same route backwards. LocalZone
 * calls tzset() once when built and keeps the offset of the last second it asked localtime_r for.
 * The free LocalUtcOffsetSeconds and DateTime::ToLocalTime build a fresh LocalZone on each call.
 */
#include "platform/date_time.h"

#include <chrono>
#include <ctime>

#include "platform/error.h"

namespace Quellmark::Platform {

namespace {

constexpr std::int64_t kSecondsPerDay = 86'400;

// 0001-01-01, the first day of the ticks, counted from the Unix epoch.
constexpr std::int64_t kFirstDay =
    std::chrono::sys_days(std::chrono::year(1) / 1 / 1).time_since_epoch().count();

// May yield a year_month_day that is not ok(), such as 2023-02-29; callers test ok() before
// counting days from it.
std::chrono::year_month_day Date(const CivilTime& c) {
  return std::chrono::year(c.year) / c.month / c.day;
}

// Keeps a shifted time inside 0..kMaxTicks, so a zone offset at either end of the range never
// makes the tick constructor throw.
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
  const std::chrono::year_month_day_last last = std::chrono::year(year) / month / std::chrono::last;
  return static_cast<int>(unsigned(last.day()));
}

// The field range checks come first and short-circuit, so Date(c) is only built from fields
// already in range; ok() then rejects days the month lacks, such as 2024-04-31.
bool DateTime::IsValidCivil(const CivilTime& c) {
  return c.year >= 1 && c.year <= 9999 && c.month >= 1 && c.month <= 12 && c.day >= 1 &&
         c.day <= 31 && Date(c).ok() && c.hour >= 0 && c.hour <= 23 && c.minute >= 0 &&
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
  // Worked: 1970-01-01 gives 0 − kFirstDay = 719162 days, which times kTicksPerDay is
  // kUnixEpochTicks.
  const std::int64_t days = std::chrono::sys_days(Date(c)).time_since_epoch().count() - kFirstDay;
  std::int64_t seconds = days * kSecondsPerDay + c.hour * 3600 + c.minute * 60 + c.second;
  // A valid civil time is at most 9999-12-31 23:59:59.9999999, so the unchecked constructor cannot
  // leave the range.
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
  // Bounds are checked before multiplying, so INT64_MIN or INT64_MAX never overflow; kMaxSeconds
  // truncates to 253402300799, the last whole second.
  if (seconds < kMinSeconds) return DateTime(0, DateTimeKind::Utc, 0);
  if (seconds > kMaxSeconds) return DateTime(kMaxTicks, DateTimeKind::Utc, 0);
  return DateTime(seconds * kTicksPerSecond + kUnixEpochTicks, DateTimeKind::Utc, 0);
}

CivilTime DateTime::Civil() const noexcept {
  CivilTime c;
  // Ticks are never negative, so / and % give the day and a time of day in 0..kTicksPerDay−1.
  const std::int64_t days = ticks_ / kTicksPerDay;
  const std::int64_t rest = ticks_ % kTicksPerDay;
  c.fraction = rest % kTicksPerSecond;
  const auto secs = static_cast<int>(rest / kTicksPerSecond);
  c.hour = secs / 3600;
  c.minute = secs / 60 % 60;
  c.second = secs % 60;
  const std::chrono::year_month_day date{
      std::chrono::sys_days(std::chrono::days(static_cast<int>(days + kFirstDay)))};
  c.year = static_cast<int>(date.year());
  c.month = static_cast<int>(unsigned(date.month()));
  c.day = static_cast<int>(unsigned(date.day()));
  return c;
}

namespace {

// The C library's offset in the zone it read last; localtime_r need not read TZ again.
std::int64_t LibraryOffsetSeconds(std::int64_t unix_seconds) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  // On failure the offset is 0 and the time is shown as UTC.
  if (localtime_r(&t, &tm) == nullptr) return 0;
  return tm.tm_gmtoff;
}

}  // namespace

std::int64_t LocalUtcOffsetSeconds(std::int64_t unix_seconds) {
  // A fresh LocalZone calls tzset() each time, so a TZ changed since the last call is honoured.
  return LocalZone().UtcOffsetSeconds(unix_seconds);
}

// tzset() makes the conversions that follow use the zone as TZ names it now, and costs little
// when TZ has not changed; without it a changed TZ could go unseen.
LocalZone::LocalZone() { tzset(); }

std::int64_t LocalZone::UtcOffsetSeconds(std::int64_t unix_seconds) {
  // One-entry cache keyed on the second; any other second replaces it.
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
  // Division truncates toward zero, so before 1970 a partial second moves down one: half a second
  // before the epoch gives 0, corrected to −1, the second the instant lies in.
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
  // Worked, CET in summer: local 12:00 is first read as 12:00 UTC, offset 7200; the offset at
  // 10:00 UTC is also 7200, giving 10:00 UTC.
  offset = LocalUtcOffsetSeconds(local_seconds - offset);
  return DateTime(Clamp(ticks_ - offset * kTicksPerSecond), DateTimeKind::Utc, 0);
}

}  // namespace Quellmark::Platform

namespace Quellmark::Client {

std::string DateTimeExtensions::ToLocalTimeString(const Platform::DateTime& time) {
  Platform::LocalZone zone;
  char text[kLocalTimeStringSize];
  WriteLocalTimeString(text, time, zone);
  // The buffer holds exactly 19 characters and no terminator, so the string takes its length from
  // sizeof.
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
  // The year goes out as two digit pairs, so year 7 is written 0007.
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
