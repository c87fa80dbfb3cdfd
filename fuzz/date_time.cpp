// The wire's date-and-time grammar on arbitrary text. An accepted text formats back to the
// round-trip form, and a time of UTC or unspecified kind reads back from it unchanged. The first
// nine bytes also make a time of their own (ticks, kind), so the formatter meets every tick.

#include "platform/date_time.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "api/api_json_context.h"

namespace {

using Quellmark::Client::DateTimeExtensions;
using Quellmark::Client::Api::ApiJsonContext;
using Quellmark::Platform::DateTime;
using Quellmark::Platform::DateTimeKind;

[[noreturn]] void Fail(const char* what, std::string_view text) {
  std::fprintf(stderr, "date_time: %s: \"%.*s\"\n", what, static_cast<int>(text.size()),
               text.data());
  std::abort();
}

// Formats, re-reads and compares; a local time may move when its zone's rules do, so it only
// has to read back.
void CheckRoundTrip(DateTime time) {
  const std::string text = ApiJsonContext::FormatDateTime(time);
  const std::optional<DateTime> again = ApiJsonContext::ParseDateTime(text);
  if (time.Kind() == DateTimeKind::Local) {
    (void)DateTimeExtensions::ToLocalTimeString(time);
    return;
  }
  if (!again) Fail("the round-trip form does not read", text);
  if (again->Ticks() != time.Ticks()) Fail("the round-trip form reads another instant", text);
  if (again->Kind() != time.Kind()) Fail("the round-trip form reads another kind", text);
  (void)DateTimeExtensions::ToLocalTimeString(time);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A zone with summer time, so that offsets and local times are not all zero.
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  tzset();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const std::optional<DateTime> time = ApiJsonContext::ParseDateTime(text)) {
    CheckRoundTrip(*time);
  }

  if (size >= 9) {
    std::uint64_t bits;
    std::memcpy(&bits, data, sizeof bits);
    const auto ticks = static_cast<std::int64_t>(bits % (DateTime::kMaxTicks + 1));
    const auto kind = static_cast<DateTimeKind>(data[8] % 3);
    CheckRoundTrip(DateTime(ticks, kind));
  }
  return 0;
}
