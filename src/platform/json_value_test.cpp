#include "platform/json_value.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "platform/error.h"
#include "support/json_conformance.h"

namespace Quellmark::Platform {
namespace {

TEST(JsonValue, KeepsTheMemberOrderAndTheLastValueOfARepeatedName) {
  JsonValue value = JsonValue::Parse(R"({"z":1,"a":[true,null,"t"],"z":{"y":false},"m":{}})");
  ASSERT_TRUE(value.IsObject());
  ASSERT_EQ(value.Size(), 3u);
  EXPECT_EQ(value.NameAt(0), "z");
  EXPECT_EQ(value.NameAt(1), "a");
  EXPECT_EQ(value.NameAt(2), "m");
  EXPECT_EQ(value.CompactText(), R"({"z":{"y":false},"a":[true,null,"t"],"m":{}})");
  ASSERT_NE(value.Find("a"), nullptr);
  EXPECT_EQ(value.Find("a")->At(2).Text(), "t");
  EXPECT_EQ(value.Find("A"), nullptr);
}

// Past a few members the names are found by hashing: every member, however many, keeps its first
// place and takes its last value, and a name that differs in a byte is another member.
TEST(JsonValue, ManyMembersKeepTheirOrderAndTheLastValueOfARepeatedName) {
  constexpr int kMembers = 18000;
  std::string text = "{";
  for (int i = 0; i < kMembers; ++i) {
    text += "\"m" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  }
  // Again, from the last to the first, every third one: each a new value in its old place.
  for (int i = kMembers - 1; i >= 0; i -= 3) text += "\"m" + std::to_string(i) + "\":\"again\",";
  text += "\"M0\":true,\"m\":null}";

  JsonValue value = JsonValue::Parse(text);
  ASSERT_EQ(value.Size(), kMembers + 2u);
  for (int i = 0; i < kMembers; ++i) {
    const std::string name = "m" + std::to_string(i);
    ASSERT_EQ(value.NameAt(i), name);
    const bool again = (kMembers - 1 - i) % 3 == 0;
    ASSERT_EQ(value.At(i).CompactText(), again ? "\"again\"" : std::to_string(i)) << name;
    ASSERT_EQ(value.Find(name), &value.At(i));
  }
  EXPECT_EQ(value.NameAt(kMembers), "M0");
  EXPECT_EQ(value.NameAt(kMembers + 1), "m");
  EXPECT_EQ(value.Find("m18000"), nullptr);

  // A copy is a value of its own: a member set on it leaves the original as it was.
  JsonValue copy = value;
  copy.Set("m17999", JsonValue::Boolean(false));
  copy.Set("new", JsonValue());
  EXPECT_EQ(copy.Find("m17999")->CompactText(), "false");
  EXPECT_EQ(copy.NameAt(kMembers + 2), "new");
  EXPECT_EQ(value.Find("m17999")->CompactText(), "\"again\"");
  EXPECT_EQ(value.Find("new"), nullptr);
}

struct NumberCase {
  const char* json;
  const char* written;
};

void PrintTo(const NumberCase& c, std::ostream* os) { *os << c.json; }

class JsonNumberText : public ::testing::TestWithParam<NumberCase> {};

// Integers as the text holds them, however long; other numbers in their shortest double form.
TEST_P(JsonNumberText, IsWritten) {
  JsonValue value = JsonValue::Parse(GetParam().json);
  ASSERT_TRUE(value.IsNumber());
  EXPECT_EQ(value.Text(), GetParam().json);
  EXPECT_EQ(value.NumberText(), GetParam().written);
  EXPECT_EQ(value.CompactText(), GetParam().written);
}

INSTANTIATE_TEST_SUITE_P(
    Table, JsonNumberText,
    ::testing::Values(NumberCase{"5", "5"}, NumberCase{"-0", "-0"},
                      NumberCase{"123456789012345678901234567890",
                                 "123456789012345678901234567890"},
                      NumberCase{"-9223372036854775809", "-9223372036854775809"},
                      NumberCase{"18446744073709551616", "18446744073709551616"},
                      NumberCase{"1.5", "1.5"}, NumberCase{"1.50", "1.5"}, NumberCase{"1.0", "1.0"},
                      NumberCase{"1E2", "100.0"}, NumberCase{"-2.5e-3", "-0.0025"},
                      NumberCase{"1e300", "1e+300"}, NumberCase{"1e-400", "0.0"},
                      NumberCase{"1e400", "1e400"}, NumberCase{"-1E+400", "-1E+400"}));

TEST(JsonValue, WritesTextsAndNamesWithTheSystemEscaping) {
  EXPECT_EQ(JsonValue::Parse(R"({"a&b":["<\u00e9>","\ud800"]})").CompactText(),
            R"({"a\u0026b":["\u003C\u00E9\u003E","\uFFFD"]})");
}

TEST(JsonValue, SaysWhetherAFailureCameFromTheDepth) {
  bool too_deep = true;
  EXPECT_THROW(JsonValue::Parse("[1,]", &too_deep), JsonError);
  EXPECT_FALSE(too_deep);
  EXPECT_THROW(JsonValue::Parse(std::string(65, '['), &too_deep), JsonError);
  EXPECT_TRUE(too_deep);
  JsonValue::Parse(std::string(64, '[') + std::string(64, ']'), &too_deep);
  EXPECT_FALSE(too_deep);
}

// Every JSON reader of the system agrees with the public conformance cases wherever the value
// stands; here as the whole text.
TEST(JsonValueConformanceTest, WholeTexts) {
  auto cases = Testing::JsonConformanceCases();
  if (cases.empty()) GTEST_SKIP() << "no conformance cases";
  for (const auto& [name, accept, text] : cases) {
    if (accept) {
      EXPECT_NO_THROW(JsonValue::Parse(text)) << name;
    } else {
      EXPECT_THROW(JsonValue::Parse(text), JsonError) << name;
    }
  }
  EXPECT_GT(cases.size(), 250u);
}

}  // namespace
}  // namespace Quellmark::Platform
