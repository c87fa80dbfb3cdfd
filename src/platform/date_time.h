#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace Quellmark::Platform {

enum class DateTimeKind { Unspecified, Utc, Local };

struct CivilTime {
  int year = 1, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  std::int64_t fraction = 0;  // ticks of 100 ns within the second
};

// An instant in ticks of 100 ns since 0001-01-01 00:00:00, with a kind. Times compare and
// subtract by ticks alone, whatever their kinds.
class DateTime {
 public:
  static constexpr std::int64_t kTicksPerSecond = 10'000'000;
  static constexpr std::int64_t kTicksPerDay = 86'400 * kTicksPerSecond;
  static constexpr std::int64_t kMaxTicks =
      3'155'378'975'999'999'999;  // 9999-12-31 23:59:59.9999999
  static constexpr std::int64_t kUnixEpochTicks = 621'355'968'000'000'000;

  constexpr DateTime() = default;
  // Raises ArgumentOutOfRangeError outside 0..kMaxTicks.
  DateTime(std::int64_t ticks, DateTimeKind kind);

  // Raises ArgumentOutOfRangeError for a date or time that does not exist.
  static DateTime FromCivil(const CivilTime& civil, DateTimeKind kind);
  // nullopt for a date or time that does not exist.
  static std::optional<DateTime> TryFromCivil(const CivilTime& civil, DateTimeKind kind) noexcept;
  static DateTime UtcNow();
  // Seconds since 1970-01-01 00:00:00 UTC, clamped to the representable range.
  static DateTime FromUnixSeconds(std::int64_t seconds);
  static bool IsValidCivil(const CivilTime& civil);
  static int DaysInMonth(int year, int month);

  constexpr std::int64_t Ticks() const noexcept { return ticks_; }
  constexpr DateTimeKind Kind() const noexcept { return kind_; }
  CivilTime Civil() const noexcept;

  // Local kind stays as it is; UTC and unspecified are taken as UTC and shifted by the local
  // zone's offset at that instant (the C library's zone, so TZ is honoured), clamped to the range.
  DateTime ToLocalTime() const;
  // Local kind is shifted back by its zone offset; the others are taken as UTC.
  DateTime ToUniversalTime() const;

  friend constexpr bool operator==(DateTime a, DateTime b) noexcept { return a.ticks_ == b.ticks_; }
  friend constexpr std::strong_ordering operator<=>(DateTime a, DateTime b) noexcept {
    return a.ticks_ <=> b.ticks_;
  }
  // Difference in ticks.
  friend constexpr std::int64_t operator-(DateTime a, DateTime b) noexcept {
    return a.ticks_ - b.ticks_;
  }

 private:
  constexpr DateTime(std::int64_t ticks, DateTimeKind kind, int) : ticks_(ticks), kind_(kind) {}
  std::int64_t ticks_ = 0;
  DateTimeKind kind_ = DateTimeKind::Unspecified;
};

// The local zone's offset from UTC in seconds at the given UTC instant (seconds since 1970).
std::int64_t LocalUtcOffsetSeconds(std::int64_t unix_seconds);

// The local zone as it stands when this is made: TZ is read once, here, and every conversion
// through this object uses that reading. A listing makes one for all of its lines, so a TZ set
// between two listings still shows; a single conversion (DateTime::ToLocalTime) reads TZ anew.
class LocalZone {
 public:
  LocalZone();

  // As LocalUtcOffsetSeconds, in the zone read at construction.
  std::int64_t UtcOffsetSeconds(std::int64_t unix_seconds);
  // As DateTime::ToLocalTime, in the zone read at construction.
  DateTime ToLocalTime(DateTime time);

 private:
  // The last instant asked for: lines of the same second cost one conversion.
  bool has_last_ = false;
  std::int64_t last_seconds_ = 0;
  std::int64_t last_offset_ = 0;
};

}  // namespace Quellmark::Platform

namespace Quellmark::Client {

struct DateTimeExtensions {
  static constexpr std::size_t kLocalTimeStringSize = 19;

  // "dd.MM.yyyy HH:mm:ss" in local time, independent of any locale.
  static std::string ToLocalTimeString(const Platform::DateTime& time);
  // The same text written into `out`, in `zone`: for many times without a string each.
  static void WriteLocalTimeString(std::span<char, kLocalTimeStringSize> out,
                                   const Platform::DateTime& time, Platform::LocalZone& zone);
};

}  // namespace Quellmark::Client
