#include "api/api_json_context.h"

#include <algorithm>
#include <limits>
#include <new>
#include <utility>

#include "platform/error.h"
#include "platform/huge_pages.h"
#include "platform/json_reader.h"
#include "platform/json_text.h"

namespace Quellmark::Client::Api {

namespace {

using Platform::DateTime;
using Platform::DateTimeKind;

constexpr const char* kIntegerType = "std::int32_t";
constexpr const char* kDateTimeType = "Quellmark::Platform::DateTime";
constexpr const char* kTextType = "std::optional<std::string>";

// The three members of a record, in constructor order, and how each reads.
struct ChannelShape {
  using Record = Models::Channel;
  static constexpr const char* kListType = "std::vector<Quellmark::Client::Api::Models::Channel>";
  static constexpr const char* kRecordType = "Quellmark::Client::Api::Models::Channel";
  static constexpr std::string_view kNames[3] = {"number", "createdAt", "displayName"};
  static constexpr int kInteger = 0, kTime = 1, kText = 2;
  static Record Make(std::int32_t integer, DateTime time, std::optional<std::string> text) {
    return Record(integer, time, std::move(text));
  }
};

struct NotificationShape {
  using Record = Models::Notification;
  static constexpr const char* kListType =
      "std::vector<Quellmark::Client::Api::Models::Notification>";
  static constexpr const char* kRecordType = "Quellmark::Client::Api::Models::Notification";
  static constexpr std::string_view kNames[3] = {"createdAt", "channel", "message"};
  static constexpr int kInteger = 1, kTime = 0, kText = 2;
  static Record Make(std::int32_t integer, DateTime time, std::optional<std::string> text) {
    return Record(time, integer, std::move(text));
  }
};

// Fixed-width unsigned digits at text[at..at+count); -1 when any is not an ASCII digit.
int Digits(std::string_view text, std::size_t at, std::size_t count) {
  if (at + count > text.size()) return -1;
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    const unsigned digit = static_cast<unsigned char>(text[i]) - unsigned{'0'};
    if (digit > 9) return -1;
    value = value * 10 + static_cast<int>(digit);
  }
  return value;
}

// The date-and-time grammar of the wire; `zone` is made at the first time with an offset, which
// is shown in local time, so that a list reads the zone at most once.
std::optional<DateTime> ParseDateTimeIn(std::string_view text,
                                        std::optional<Platform::LocalZone>& zone) {
  // YYYY-MM-DD, then optionally THH:MM, :SS, .fraction (1 to 16 digits), Z or +HH[:MM] / -HH[:MM].
  if (text.size() < 10 || text.size() > 42) return std::nullopt;
  Platform::CivilTime civil;
  civil.year = Digits(text, 0, 4);
  civil.month = Digits(text, 5, 2);
  civil.day = Digits(text, 8, 2);
  if (civil.year < 0 || civil.month < 0 || civil.day < 0 || text[4] != '-' || text[7] != '-') {
    return std::nullopt;
  }
  if (text.size() == 10) return DateTime::TryFromCivil(civil, DateTimeKind::Unspecified);
  if (text[10] != 'T') return std::nullopt;
  civil.hour = Digits(text, 11, 2);
  civil.minute = Digits(text, 14, 2);
  if (civil.hour < 0 || civil.minute < 0 || text.size() < 16 || text[13] != ':') {
    return std::nullopt;
  }
  std::size_t at = 16;
  if (at < text.size() && text[at] == ':') {
    civil.second = Digits(text, at + 1, 2);
    if (civil.second < 0) return std::nullopt;
    at += 3;
    if (at < text.size() && text[at] == '.') {
      std::size_t first = ++at;
      while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
      std::size_t count = at - first;
      if (count == 0 || count > 16) return std::nullopt;
      // Seven digits give the 100 ns ticks; further digits are read and ignored.
      std::int64_t fraction = 0;
      for (std::size_t i = 0; i < 7; ++i) {
        fraction = fraction * 10 + (i < count ? text[first + i] - '0' : 0);
      }
      civil.fraction = fraction;
    }
  }
  const std::optional<DateTime> written = DateTime::TryFromCivil(civil, DateTimeKind::Unspecified);
  if (!written || at == text.size()) return written;
  if (text[at] == 'Z') {
    if (at + 1 != text.size()) return std::nullopt;
    return DateTime(written->Ticks(), DateTimeKind::Utc);
  }
  if (text[at] != '+' && text[at] != '-') return std::nullopt;
  int sign = text[at] == '+' ? 1 : -1;
  int hours = Digits(text, at + 1, 2);
  int minutes = 0;
  std::size_t end = at + 3;
  if (hours < 0) return std::nullopt;
  if (end < text.size()) {
    if (text[end] != ':') return std::nullopt;
    minutes = Digits(text, end + 1, 2);
    end += 3;
    if (minutes < 0) return std::nullopt;
  }
  if (end != text.size() || hours > 14 || minutes > 59 || (hours == 14 && minutes != 0)) {
    return std::nullopt;
  }
  std::int64_t offset = sign * (hours * 3600LL + minutes * 60LL) * DateTime::kTicksPerSecond;
  std::int64_t utc = written->Ticks() - offset;
  if (utc < 0 || utc > DateTime::kMaxTicks) return std::nullopt;
  if (!zone) zone.emplace();
  return zone->ToLocalTime(DateTime(utc, DateTimeKind::Utc));
}

// The longest text a string holds without the heap.
const std::size_t kTextInside = std::string().capacity();

// Reads a list of records: null, or an array of null and objects. Unknown members are skipped
// whole; a known member's value must have its member's form.
template <typename Shape>
class ListReader final : public Platform::JsonSaxReader {
 public:
  using List = std::vector<std::optional<typename Shape::Record>>;

  explicit ListReader(std::size_t max_bytes) : max_bytes_(max_bytes) {}

  std::optional<List> Take() { return std::move(list_); }

 private:
  using Entry = typename List::value_type;
  enum class Member { Unknown, Integer, Time, Text };

  [[noreturn]] void Mismatch(const char* type) const {
    Fail(std::string("The JSON value could not be converted to ") + type + ".");
  }

  // A value in a place where the list, an element or a known member stands: the expected type
  // of that place, or nullptr where anything goes (inside a skipped value, or a skipped member).
  const char* Expected() const {
    if (skipping_ > 0) return nullptr;
    switch (Depth()) {
      case 0:
        return Shape::kListType;
      case 1:
        return Shape::kRecordType;
      case 2:
        switch (member_) {
          case Member::Integer:
            return kIntegerType;
          case Member::Time:
            return kDateTimeType;
          case Member::Text:
            return kTextType;
          case Member::Unknown:
            return nullptr;
        }
    }
    return nullptr;
  }

  void OnNull() override {
    if (skipping_ > 0) return;
    if (Depth() == 0) return;  // an absent list
    if (Depth() == 1) {
      Add(0, std::nullopt);
      return;
    }
    if (member_ == Member::Text) {
      text_.reset();
    } else if (const char* type = Expected()) {
      Mismatch(type);
    }
  }

  void OnBoolean(bool) override {
    if (const char* type = Expected()) Mismatch(type);
  }

  // Converted only here, where a number is kept: first within 64 bits, then to the member's type.
  void OnNumber(std::string_view number) override {
    if (skipping_ > 0) return;
    if (Depth() == 2 && member_ == Member::Integer) {
      std::optional<std::int64_t> value = Platform::JsonInteger(number);
      if (!value || *value < std::numeric_limits<std::int32_t>::min() ||
          *value > std::numeric_limits<std::int32_t>::max()) {
        Mismatch(kIntegerType);
      }
      integer_ = static_cast<std::int32_t>(*value);
      return;
    }
    if (const char* type = Expected()) Mismatch(type);
  }

  void OnString(std::string_view value) override {
    if (skipping_ > 0) return;
    if (Depth() == 2 && member_ == Member::Text) {
      // Checked before the copy, so that a text past the bound is never made.
      CheckRoom(HeapBytes(value.size()));
      text_.emplace(value);
      return;
    }
    if (Depth() == 2 && member_ == Member::Time) {
      std::optional<DateTime> time = ParseDateTimeIn(value, zone_);
      if (!time) Mismatch(kDateTimeType);
      time_ = *time;
      return;
    }
    if (const char* type = Expected()) Mismatch(type);
  }

  void OnStart(Container container) override {
    if (skipping_ > 0) {
      ++skipping_;
      return;
    }
    if (Depth() == 0) {
      if (container != Container::Array) Mismatch(Shape::kListType);
      list_.emplace();
      return;
    }
    if (Depth() == 1) {
      if (container != Container::Object) Mismatch(Shape::kRecordType);
      integer_ = 0;
      time_ = DateTime();
      text_.reset();
      member_ = Member::Unknown;
      return;
    }
    if (const char* type = Expected()) Mismatch(type);
    skipping_ = 1;  // the value of an unknown member
  }

  void OnKey(std::string_view key) override {
    if (skipping_ > 0) return;
    member_ = Member::Unknown;
    if (key == Shape::kNames[Shape::kInteger]) member_ = Member::Integer;
    if (key == Shape::kNames[Shape::kTime]) member_ = Member::Time;
    if (key == Shape::kNames[Shape::kText]) member_ = Member::Text;
  }

  void OnEnd(Container) override {
    if (skipping_ > 0) {
      --skipping_;
      return;
    }
    // Depth() is already that of the closed container's own place.
    if (Depth() != 1) return;
    const std::size_t text_bytes = text_ ? HeapBytes(text_->capacity()) : 0;
    Add(text_bytes, Shape::Make(integer_, time_, std::move(text_)));
  }

  // The heap bytes of a text of that capacity: none for a short one, kept inside the string.
  static std::size_t HeapBytes(std::size_t capacity) noexcept {
    return capacity > kTextInside ? capacity + 1 : 0;
  }

  // Fails unless one more record, with `text_bytes` of text on the heap, stays within the bound.
  void CheckRoom(std::size_t text_bytes) const {
    const std::size_t records = (list_->size() + 1) * sizeof(Entry);
    if (records > max_bytes_ || text_bytes > max_bytes_ - records ||
        text_bytes_ > max_bytes_ - records - text_bytes) {
      throw Platform::InvalidDataError("The list in the reply is larger than the limit of " +
                                       Platform::LimitText(max_bytes_) + ".");
    }
  }

  // The entry is made in its place, from a record or nullopt.
  template <typename Made>
  void Add(std::size_t text_bytes, Made&& made) {
    CheckRoom(text_bytes);
    text_bytes_ += text_bytes;
    if (list_->size() == list_->capacity()) Reserve();
    list_->emplace_back(std::forward<Made>(made));
  }

  // Sizes the list from the records read since it was last sized instead of doubling it (and
  // moving every record) as it grows: room for as many more as the rest of the text holds at
  // that rate, and an eighth more, but at least twice as many as it holds. Never beyond the
  // bound, the texts so far counted; memory reserved beyond the last record is never touched.
  void Reserve() {
    const std::size_t size = list_->size();
    const std::size_t most = (max_bytes_ - text_bytes_) / sizeof(Entry);
    std::size_t wanted = kSampleRecords;
    if (size >= kSampleRecords) {
      // With the record being added, which has been read.
      const double records = static_cast<double>(size + 1 - sized_records_);
      const double bytes = static_cast<double>(BytesRead() - sized_bytes_);
      const double expected =
          static_cast<double>(size) +
          static_cast<double>(TextSize() - BytesRead()) * records / bytes * 1.125;
      wanted = expected < static_cast<double>(most) ? static_cast<std::size_t>(expected) : most;
      wanted = std::max(wanted, 2 * size);
    }
    sized_records_ = size + 1;
    sized_bytes_ = BytesRead();
    try {
      list_->reserve(std::min(wanted, most));
    } catch (const std::bad_alloc&) {
      // A guess that cannot be had is dropped for the usual growth.
      list_->reserve(std::min(std::max(2 * size, kSampleRecords), most));
    }
    Platform::AdviseHugePages(list_->data(), list_->capacity() * sizeof(Entry));
  }

  static constexpr std::size_t kSampleRecords = 16;

  const std::size_t max_bytes_;
  std::size_t text_bytes_ = 0;  // on the heap, of the texts in the list
  // The records and the bytes read when the list was last sized.
  std::size_t sized_records_ = 0;
  std::size_t sized_bytes_ = 0;
  std::optional<List> list_;
  std::size_t skipping_ = 0;  // nesting inside a skipped value
  Member member_ = Member::Unknown;
  std::int32_t integer_ = 0;
  DateTime time_;
  std::optional<std::string> text_;
  std::optional<Platform::LocalZone> zone_;
};

template <typename Shape>
std::optional<typename ListReader<Shape>::List> ReadList(std::string_view json,
                                                         std::size_t max_list_bytes) {
  ListReader<Shape> reader(max_list_bytes);
  reader.Read(json);
  return reader.Take();
}

void AppendDigits(std::string& out, std::int64_t value, int width) {
  std::string digits = std::to_string(value);
  if (static_cast<int>(digits.size()) < width) out.append(width - digits.size(), '0');
  out += digits;
}

void AppendInteger(std::string& out, std::int32_t value) { out += std::to_string(value); }

void AppendText(std::string& out, const std::optional<std::string>& text) {
  if (text) {
    Platform::AppendJsonString(out, *text);
  } else {
    out += "null";
  }
}

void AppendRecord(std::string& out, const std::optional<Models::Channel>& channel) {
  if (!channel) {
    out += "null";
    return;
  }
  out += "{\"number\":";
  AppendInteger(out, channel->Number());
  out += ",\"createdAt\":\"" + ApiJsonContext::FormatDateTime(channel->CreatedAt()) + "\"";
  out += ",\"displayName\":";
  AppendText(out, channel->DisplayName());
  out += '}';
}

void AppendRecord(std::string& out, const std::optional<Models::Notification>& notification) {
  if (!notification) {
    out += "null";
    return;
  }
  out += "{\"createdAt\":\"" + ApiJsonContext::FormatDateTime(notification->CreatedAt()) + "\"";
  out += ",\"channel\":";
  AppendInteger(out, notification->ChannelNumber());
  out += ",\"message\":";
  AppendText(out, notification->Message());
  out += '}';
}

template <typename List>
std::string WriteList(const std::optional<List>& list) {
  if (!list) return "null";
  std::string out = "[";
  for (std::size_t i = 0; i < list->size(); ++i) {
    if (i > 0) out += ',';
    AppendRecord(out, (*list)[i]);
  }
  return out + "]";
}

}  // namespace

const ApiJsonContext& ApiJsonContext::Default() {
  static const ApiJsonContext context;
  return context;
}

std::optional<ChannelList> ApiJsonContext::ReadChannelArray(std::string_view json,
                                                            std::size_t max_list_bytes) const {
  return ReadList<ChannelShape>(json, max_list_bytes);
}

std::optional<NotificationList> ApiJsonContext::ReadNotificationArray(
    std::string_view json, std::size_t max_list_bytes) const {
  return ReadList<NotificationShape>(json, max_list_bytes);
}

std::string ApiJsonContext::WriteString(const std::optional<std::string>& text) const {
  std::string out;
  AppendText(out, text);
  return out;
}

std::string ApiJsonContext::WriteChannel(const std::optional<Models::Channel>& channel) const {
  std::string out;
  AppendRecord(out, channel);
  return out;
}

std::string ApiJsonContext::WriteNotification(
    const std::optional<Models::Notification>& notification) const {
  std::string out;
  AppendRecord(out, notification);
  return out;
}

std::string ApiJsonContext::WriteChannelArray(const std::optional<ChannelList>& channels) const {
  return WriteList(channels);
}

std::string ApiJsonContext::WriteNotificationArray(
    const std::optional<NotificationList>& notifications) const {
  return WriteList(notifications);
}

std::optional<DateTime> ApiJsonContext::ParseDateTime(std::string_view text) {
  std::optional<Platform::LocalZone> zone;
  return ParseDateTimeIn(text, zone);
}

std::string ApiJsonContext::FormatDateTime(const DateTime& time) {
  Platform::CivilTime c = time.Civil();
  std::string out;
  out.reserve(34);
  AppendDigits(out, c.year, 4);
  out += '-';
  AppendDigits(out, c.month, 2);
  out += '-';
  AppendDigits(out, c.day, 2);
  out += 'T';
  AppendDigits(out, c.hour, 2);
  out += ':';
  AppendDigits(out, c.minute, 2);
  out += ':';
  AppendDigits(out, c.second, 2);
  if (c.fraction != 0) {
    std::string fraction;
    AppendDigits(fraction, c.fraction, 7);
    fraction.erase(fraction.find_last_not_of('0') + 1);
    out += '.' + fraction;
  }
  if (time.Kind() == DateTimeKind::Utc) {
    out += 'Z';
  } else if (time.Kind() == DateTimeKind::Local) {
    std::int64_t offset = (time - time.ToUniversalTime()) / DateTime::kTicksPerSecond / 60;
    out += offset < 0 ? '-' : '+';
    if (offset < 0) offset = -offset;
    AppendDigits(out, offset / 60, 2);
    out += ':';
    AppendDigits(out, offset % 60, 2);
  }
  return out;
}

}  // namespace Quellmark::Client::Api
