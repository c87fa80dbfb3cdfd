/*
 * Tests Channel and Notification: their local-time descriptions, the listing lines they write to a
 * console, their fixed-format text forms, their equality and their hashing. Tests that show local
 * time run under the OneHourAhead fixture, so a time stored as 08:00 UTC appears as 09:00.
 * Equality is checked through tables of record pairs run as parameterised tests. The hash tests
 * rebuild GetHashCode from the member hashes with Step. ListingConsole captures what WriteLine
 * writes, so that output can be compared with Describe().
 */
#include <gtest/gtest.h>

#include <concepts>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "api/models/channel.h"
#include "api/models/notification.h"
#include "api/models/record_text.h"
#include "platform/console.h"
#include "platform/date_time.h"

namespace Quellmark::Client::Api::Models {
namespace {

using Platform::DateTime;
using Platform::DateTimeKind;

// This compiles only while the two record types cannot be compared with ==, so a Channel can never
// be tested against a Notification.
static_assert(!std::equality_comparable_with<Channel, Notification>);

// Local time one hour ahead of UTC for the test, put back afterwards.
class OneHourAhead : public ::testing::Test {
 protected:
  void SetUp() override {
    // getenv's pointer may be overwritten by the setenv below, so the old value is copied. An
    // unset TZ stays nullopt, so TearDown unsets it again instead of leaving the test zone behind.
    if (const char* old = std::getenv("TZ")) previous_ = old;
    // The POSIX offset sign is inverted, so -1 here means one hour ahead of UTC.
    setenv("TZ", "<+01>-1", 1);
    // Makes the C library read TZ again now, not at some later time call.
    tzset();
  }
  void TearDown() override {
    if (previous_)
      setenv("TZ", previous_->c_str(), 1);
    else
      unsetenv("TZ");
    // Without this the restored TZ would not take effect for the tests that follow.
    tzset();
  }

 private:
  std::optional<std::string> previous_;
};

// Builds a time from civil fields, UTC unless told otherwise, with fraction as the civil time's
// sub-second field.
DateTime At(int year, int month, int day, int hour, int minute, int second,
            DateTimeKind kind = DateTimeKind::Utc, std::int64_t fraction = 0) {
  return DateTime::FromCivil({year, month, day, hour, minute, second, fraction}, kind);
}

// Stored as 08:00 UTC: the descriptions below show it as 09:00, and the text forms show it as
// 08:00.
const DateTime kGarageTime = At(2031, 1, 31, 8, 0, 0);

using RecordDescribe = OneHourAhead;

TEST_F(RecordDescribe, ChannelListingShowsTheLocalTime) {
  EXPECT_EQ(Channel(12, kGarageTime, "Garage").Describe(),
            "Channel no. 12 - Garage\n\tCreated at: 31.01.2031 09:00:00\n");
  // An Unspecified kind is shifted like UTC, while a Local kind is shown as stored, 08:00.
  EXPECT_EQ(Channel(12, At(2031, 1, 31, 8, 0, 0, DateTimeKind::Unspecified), "Garage").Describe(),
            "Channel no. 12 - Garage\n\tCreated at: 31.01.2031 09:00:00\n");
  EXPECT_EQ(Channel(12, At(2031, 1, 31, 8, 0, 0, DateTimeKind::Local), "Garage").Describe(),
            "Channel no. 12 - Garage\n\tCreated at: 31.01.2031 08:00:00\n");
  // An absent name leaves nothing after the dash, and a negative number keeps its sign.
  EXPECT_EQ(Channel(-7, kGarageTime, std::nullopt).Describe(),
            "Channel no. -7 - \n\tCreated at: 31.01.2031 09:00:00\n");
  // The default time is year 1 at midnight, shifted to 01:00 local.
  EXPECT_EQ(Channel(0, DateTime(), "").Describe(),
            "Channel no. 0 - \n\tCreated at: 01.01.0001 01:00:00\n");
  // 23:30 UTC on the last day of the year plus one hour rolls over to 00:30 on 1 January 2032, and
  // INT32_MIN prints all its digits.
  EXPECT_EQ(Channel(INT32_MIN, At(2031, 12, 31, 23, 30, 0), "Sylvester").Describe(),
            "Channel no. -2147483648 - Sylvester\n\tCreated at: 01.01.2032 00:30:00\n");
}

TEST_F(RecordDescribe, NotificationListingIsTheBracketedTimeAndTheMessage) {
  EXPECT_EQ(Notification(kGarageTime, 12, "Door open").Describe(),
            "[31.01.2031 09:00:00] Door open");
  EXPECT_EQ(Notification(kGarageTime, 12, std::nullopt).Describe(), "[31.01.2031 09:00:00] ");
  // Describe leaves the message as it is, so a line break inside it stays a raw line break.
  EXPECT_EQ(Notification(kGarageTime, 12, "two\nlines").Describe(),
            "[31.01.2031 09:00:00] two\nlines");
  // A Local time is shown unshifted and its fraction is dropped: 14:07:09.
  EXPECT_EQ(
      Notification(At(2031, 3, 5, 14, 7, 9, DateTimeKind::Local, 6'000'000), 1, "x").Describe(),
      "[05.03.2031 14:07:09] x");
}

// Records each write to standard output; the output is a terminal as asked.
class ListingConsole : public Platform::Console {
 public:
  explicit ListingConsole(bool terminal) : terminal_(terminal) {}
  void WriteOut(std::string_view text) override { out += text; }
  void WriteErr(std::string_view text) override { err += text; }
  std::vector<std::optional<std::string>> ReadPasswords(
      const std::vector<std::string_view>& prompts) override {
    // Gives one absent answer per prompt, as if nothing had been typed.
    return std::vector<std::optional<std::string>>(prompts.size());
  }
  // One flag stands for both streams.
  bool IsOutputTerminal() const override { return terminal_; }
  bool IsErrorTerminal() const override { return terminal_; }
  void SetOutColor(Platform::ConsoleColor) override {}
  void SetErrColor(Platform::ConsoleColor) override {}
  void Flush() override {}

  std::string out, err;

 private:
  bool terminal_;
};

// A listing line is Describe() and a line end; on a terminal only the service's text is escaped,
// which leaves the line as escaping all of it would.
TEST_F(RecordDescribe, ListingLinesAreTheDescriptionWithTheServiceTextEscapedOnATerminal) {
  // The name holds an escape sequence and a carriage return, and the message holds a bell, a tab
  // and a line end, so the terminal case has something to escape.
  const Channel channel(-7, kGarageTime, "Ga\x1B[2Jrage\r");
  const Notification notification(kGarageTime, 12, "Door\x07 open\ttwice\n");
  const Channel unnamed(1, kGarageTime, std::nullopt);
  const Notification empty(kGarageTime, 12, std::nullopt);
  // On a pipe the output must be each Describe() plus a line end, byte for byte. On a terminal it
  // is the same with AppendVisible applied to each description.
  for (bool terminal : {false, true}) {
    SCOPED_TRACE(terminal ? "terminal" : "pipe");
    ListingConsole console(terminal);
    Platform::LocalZone zone;
    std::string expected;
    auto shown = [&](const std::string& text) {
      std::string line;
      if (terminal) {
        Platform::AppendVisible(line, text);
      } else {
        line = text;
      }
      return line + "\n";
    };
    channel.WriteLine(console, zone);
    notification.WriteLine(console, zone);
    unnamed.WriteLine(console, zone);
    empty.WriteLine(console, zone);
    EXPECT_EQ(console.out, shown(channel.Describe()) + shown(notification.Describe()) +
                               shown(unnamed.Describe()) + shown(empty.Describe()));
    // A listing never writes to standard error.
    EXPECT_EQ(console.err, "");
  }
  ListingConsole terminal(true);
  Platform::LocalZone zone;
  channel.WriteLine(terminal, zone);
  // A fixed expectation, so that a change in AppendVisible cannot slip through: ESC shows as ^[
  // and the carriage return as ^M. Describe's own line end plus the one from WriteLine leaves an
  // empty line.
  EXPECT_EQ(terminal.out, "Channel no. -7 - Ga^[[2Jrage^M\n\tCreated at: 31.01.2031 09:00:00\n\n");
}

// Each listing reads the zone once, when it starts: a TZ set between two listings of one
// process shows in the second.
TEST_F(RecordDescribe, EachListingShowsTheZoneItStartedIn) {
  const Notification notification(kGarageTime, 12, "Door open");
  const Channel channel(12, kGarageTime, "Garage");
  ListingConsole console(false);
  {
    Platform::LocalZone zone;
    notification.WriteLine(console, zone);
    channel.WriteLine(console, zone);
  }
  // <-05>5 is five hours behind UTC, so 08:00 UTC shows as 03:00 in the second listing.
  setenv("TZ", "<-05>5", 1);  // without tzset(): the listing reads TZ itself
  {
    Platform::LocalZone zone;
    notification.WriteLine(console, zone);
    channel.WriteLine(console, zone);
  }
  EXPECT_EQ(console.out,
            "[31.01.2031 09:00:00] Door open\n"
            "Channel no. 12 - Garage\n\tCreated at: 31.01.2031 09:00:00\n\n"
            "[31.01.2031 03:00:00] Door open\n"
            "Channel no. 12 - Garage\n\tCreated at: 31.01.2031 03:00:00\n\n");
}

using RecordText = OneHourAhead;

// The text form shows the time as stored, never shifted to the local zone.
TEST_F(RecordText, ChannelMembersInDeclaredOrder) {
  // The number comes first, then the time as stored, month first, 08:00 rather than 09:00.
  EXPECT_EQ(Channel(12, kGarageTime, "Garage").ToString(),
            "Channel { Number = 12, CreatedAt = 01/31/2031 08:00:00, DisplayName = Garage }");
  // An absent name prints nothing after "= ", and the default time prints as year 0001.
  EXPECT_EQ(Channel(-3, DateTime(), std::nullopt).ToString(),
            "Channel { Number = -3, CreatedAt = 01/01/0001 00:00:00, DisplayName =  }");
  // The year is padded to four digits, the fraction is dropped and the comma in the name is not
  // quoted, so the text cannot be parsed back reliably.
  EXPECT_EQ(Channel(5, At(987, 6, 5, 4, 3, 2, DateTimeKind::Local, 9'999'999), "a, b").ToString(),
            "Channel { Number = 5, CreatedAt = 06/05/0987 04:03:02, DisplayName = a, b }");
}

TEST_F(RecordText, NotificationMembersInDeclaredOrder) {
  EXPECT_EQ(Notification(kGarageTime, 12, "Door open").ToString(),
            "Notification { CreatedAt = 01/31/2031 08:00:00, ChannelNumber = 12, "
            "Message = Door open }");
  // The largest time prints only its whole-second part, 23:59:59.
  EXPECT_EQ(Notification(DateTime(DateTime::kMaxTicks, DateTimeKind::Unspecified), -1, std::nullopt)
                .ToString(),
            "Notification { CreatedAt = 12/31/9999 23:59:59, ChannelNumber = -1, Message =  }");
}

struct ChannelPair {
  const char* name;
  Channel a;
  Channel b;
  bool equal;
};

class ChannelEquality : public ::testing::TestWithParam<ChannelPair> {};

// Checks both orders and, for equal pairs only, equal hashes. Unequal pairs are allowed to share a
// hash.
TEST_P(ChannelEquality, ComparesMembersWithTimesByTicks) {
  const ChannelPair& c = GetParam();
  EXPECT_EQ(c.a == c.b, c.equal);
  EXPECT_EQ(c.b == c.a, c.equal);
  EXPECT_EQ(c.a != c.b, !c.equal);
  if (c.equal) {
    EXPECT_EQ(c.a.GetHashCode(), c.b.GetHashCode());
    EXPECT_EQ(std::hash<Channel>{}(c.a), std::hash<Channel>{}(c.b));
  }
}

// Times compare by ticks alone, so the kind does not matter. Names compare byte for byte: letter
// case differs, and a precomposed é differs from e with a combining accent.
INSTANTIATE_TEST_SUITE_P(
    Table, ChannelEquality,
    ::testing::Values(
        ChannelPair{"same", {12, kGarageTime, "Garage"}, {12, kGarageTime, "Garage"}, true},
        ChannelPair{"kind_differs",
                    {12, kGarageTime, "Garage"},
                    {12, At(2031, 1, 31, 8, 0, 0, DateTimeKind::Unspecified), "Garage"},
                    true},
        ChannelPair{"local_kind",
                    {12, kGarageTime, "Garage"},
                    {12, At(2031, 1, 31, 8, 0, 0, DateTimeKind::Local), "Garage"},
                    true},
        ChannelPair{"both_names_absent",
                    {1, kGarageTime, std::nullopt},
                    {1, kGarageTime, std::nullopt},
                    true},
        ChannelPair{
            "number_differs", {12, kGarageTime, "Garage"}, {13, kGarageTime, "Garage"}, false},
        ChannelPair{"one_tick_later",
                    {12, kGarageTime, "Garage"},
                    {12, DateTime(kGarageTime.Ticks() + 1, DateTimeKind::Utc), "Garage"},
                    false},
        ChannelPair{"letter_case", {12, kGarageTime, "Garage"}, {12, kGarageTime, "garage"}, false},
        ChannelPair{"absent_and_present",
                    {12, kGarageTime, std::nullopt},
                    {12, kGarageTime, "Garage"},
                    false},
        ChannelPair{
            "absent_and_empty", {12, kGarageTime, std::nullopt}, {12, kGarageTime, ""}, false},
        ChannelPair{"precomposed_and_combining",
                    {1, kGarageTime, "\xC3\xA9"},
                    {1, kGarageTime, "e\xCC\x81"},
                    false}),
    [](const auto& info) { return std::string(info.param.name); });

struct NotificationPair {
  const char* name;
  Notification a;
  Notification b;
  bool equal;
};

class NotificationEquality : public ::testing::TestWithParam<NotificationPair> {};

TEST_P(NotificationEquality, ComparesMembersWithTimesByTicks) {
  const NotificationPair& c = GetParam();
  EXPECT_EQ(c.a == c.b, c.equal);
  EXPECT_EQ(c.b == c.a, c.equal);
  if (c.equal) {
    EXPECT_EQ(c.a.GetHashCode(), c.b.GetHashCode());
    EXPECT_EQ(std::hash<Notification>{}(c.a), std::hash<Notification>{}(c.b));
  }
}

// A one-second change in the time, the opposite sign on the channel number, or an empty message
// against an absent one each make the records unequal.
INSTANTIATE_TEST_SUITE_P(
    Table, NotificationEquality,
    ::testing::Values(
        NotificationPair{"same", {kGarageTime, 3, "Hi"}, {kGarageTime, 3, "Hi"}, true},
        NotificationPair{"kind_differs",
                         {kGarageTime, 3, "Hi"},
                         {At(2031, 1, 31, 8, 0, 0, DateTimeKind::Local), 3, "Hi"},
                         true},
        NotificationPair{
            "both_absent", {kGarageTime, 3, std::nullopt}, {kGarageTime, 3, std::nullopt}, true},
        NotificationPair{
            "time_differs", {kGarageTime, 3, "Hi"}, {At(2031, 1, 31, 8, 0, 1), 3, "Hi"}, false},
        NotificationPair{"channel_differs", {kGarageTime, 3, "Hi"}, {kGarageTime, -3, "Hi"}, false},
        NotificationPair{"letter_case", {kGarageTime, 3, "Hi"}, {kGarageTime, 3, "HI"}, false},
        NotificationPair{
            "absent_and_empty", {kGarageTime, 3, std::nullopt}, {kGarageTime, 3, ""}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Comparing a record with itself must also hold when a member is absent.
TEST(RecordEquality, ARecordEqualsItself) {
  Channel channel(12, kGarageTime, "Garage");
  Notification notification(kGarageTime, 12, std::nullopt);
  EXPECT_TRUE(channel == channel);
  EXPECT_TRUE(notification == notification);
}

// The hash, in wrapping 32-bit arithmetic: start from the type's hash, then for each member
// multiply by -1521134295 and add the member's hash.
std::uint32_t Step(std::uint32_t running, std::uint32_t member) {
  // Works like Combine but in unsigned arithmetic, so the expected values need no signed overflow.
  return running * 2773833001u + member;  // 2773833001 is -1521134295 modulo 2^32
}

// -1 enters as 0xFFFFFFFF, its 32-bit pattern. The type hash is computed here rather than written
// out, since std::hash gives different values in different libraries.
TEST(RecordHash, ChannelFollowsTheFormula) {
  DateTime time(0x0123'4567'89AB'CDEF, DateTimeKind::Utc);
  // The low half 0x89ABCDEF xor the high half 0x01234567.
  const std::uint32_t time_hash = 0x89AB'CDEFu ^ 0x0123'4567u;
  const std::uint32_t type = static_cast<std::uint32_t>(detail::TypeHash("Channel"));
  const std::uint32_t name = static_cast<std::uint32_t>(std::hash<std::string>{}("Garage"));

  Channel named(-1, time, "Garage");
  EXPECT_EQ(static_cast<std::uint32_t>(named.GetHashCode()),
            Step(Step(Step(type, 0xFFFF'FFFFu), time_hash), name));
  Channel unnamed(INT32_MAX, time, std::nullopt);
  // An absent name adds 0 as its member hash, and INT32_MAX enters as 0x7FFFFFFF.
  EXPECT_EQ(static_cast<std::uint32_t>(unnamed.GetHashCode()),
            Step(Step(Step(type, 0x7FFF'FFFFu), time_hash), 0));
  // std::hash is the unsigned view of GetHashCode.
  EXPECT_EQ(std::hash<Channel>{}(named), static_cast<std::uint32_t>(named.GetHashCode()));
}

TEST(RecordHash, NotificationFollowsTheFormula) {
  // The members hash in declared order: time, channel number, message. The Local kind does not
  // change the time hash.
  DateTime time(DateTime::kMaxTicks, DateTimeKind::Local);
  const auto ticks = static_cast<std::uint64_t>(DateTime::kMaxTicks);
  const std::uint32_t time_hash =
      static_cast<std::uint32_t>(ticks) ^ static_cast<std::uint32_t>(ticks >> 32);
  const std::uint32_t type = static_cast<std::uint32_t>(detail::TypeHash("Notification"));
  const std::uint32_t message = static_cast<std::uint32_t>(std::hash<std::string>{}("Hi"));

  Notification n(time, 42, "Hi");
  EXPECT_EQ(static_cast<std::uint32_t>(n.GetHashCode()),
            Step(Step(Step(type, time_hash), 42), message));
  Notification absent(time, 42, std::nullopt);
  EXPECT_EQ(static_cast<std::uint32_t>(absent.GetHashCode()),
            Step(Step(Step(type, time_hash), 42), 0));
}

TEST(RecordHash, MemberHashes) {
  EXPECT_EQ(detail::HashOf(DateTime(0, DateTimeKind::Utc)), 0);
  EXPECT_EQ(detail::HashOf(DateTime(0x0000'0001'0000'0002, DateTimeKind::Utc)), 3);
  // Equal halves cancel out: 5 xor 5 is 0, the same hash as tick 0.
  EXPECT_EQ(detail::HashOf(DateTime(0x0000'0005'0000'0005, DateTimeKind::Local)), 0);
  EXPECT_EQ(detail::HashOf(std::optional<std::string>()), 0);
  EXPECT_NE(detail::TypeHash("Channel"), detail::TypeHash("Notification"));
}

// Two channels that differ only in kind merge into one entry, while a difference in letter case
// keeps a second. For notifications the duplicate merges, and the empty message stays apart from
// the absent one.
TEST(RecordHash, EqualRecordsMeetInAHashedSet) {
  std::unordered_set<Channel> channels;
  channels.insert(Channel(12, kGarageTime, "Garage"));
  channels.insert(Channel(12, At(2031, 1, 31, 8, 0, 0, DateTimeKind::Unspecified), "Garage"));
  channels.insert(Channel(12, kGarageTime, "garage"));
  EXPECT_EQ(channels.size(), 2u);

  std::unordered_set<Notification> notifications;
  notifications.insert(Notification(kGarageTime, 1, std::nullopt));
  notifications.insert(Notification(kGarageTime, 1, std::nullopt));
  notifications.insert(Notification(kGarageTime, 1, ""));
  EXPECT_EQ(notifications.size(), 2u);
}

// The getters return the members unchanged, including the time's kind.
TEST(RecordMembers, ReadBackAsGiven) {
  Channel channel(12, kGarageTime, "Garage");
  EXPECT_EQ(channel.Number(), 12);
  EXPECT_EQ(channel.CreatedAt().Ticks(), kGarageTime.Ticks());
  EXPECT_EQ(channel.CreatedAt().Kind(), DateTimeKind::Utc);
  EXPECT_EQ(channel.DisplayName(), "Garage");
  Notification notification(At(2031, 1, 31, 8, 0, 0, DateTimeKind::Local), -4, std::nullopt);
  EXPECT_EQ(notification.CreatedAt().Kind(), DateTimeKind::Local);
  EXPECT_EQ(notification.ChannelNumber(), -4);
  EXPECT_FALSE(notification.Message());
}

}  // namespace
}  // namespace Quellmark::Client::Api::Models
