/*
 * Tests the failure texts. Each raising helper throws a kind from error.h, some wrapped with
 * std::throw_with_nested, and records in a global the line of its throw, so that Place can rebuild
 * the expected places. Catch turns each helper into an exception_ptr for DescribeFailure, and the
 * tests compare whole texts or their starts and ends. Further tests check that Error captures its
 * construction site, that TypeName gives qualified names, and that the kinds derive as declared.
 */
#include "platform/error.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <exception>
#include <stdexcept>
#include <string>

namespace Quellmark::Platform {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Places match this only when source_location reports file names relative to the tree.
constexpr const char* kFile = "src/platform/error_test.cpp";

std::string Place(const char* function, int line) {
  return std::string("   at ") + function + " in " + kFile + ":line " + std::to_string(line);
}

// True when "0x" is followed by a hex digit anywhere, as a printed pointer would show.
bool HasHexAddress(const std::string& text) {
  for (std::size_t at = text.find("0x"); at != std::string::npos; at = text.find("0x", at + 1)) {
    if (at + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[at + 2])))
      return true;
  }
  return false;
}

// Returns a null pointer when raise comes back without throwing, and DescribeFailure turns that
// into an empty text.
std::exception_ptr Catch(void (*raise)()) {
  try {
    raise();
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

// The raising helpers set these just before they throw, so a test can read them only after Catch
// has run that helper.
int inner_line = 0;
int middle_line = 0;
int outer_line = 0;

void RaiseInner() {
  // The throw is on the next line, and its constructor call captures the place.
  inner_line = __LINE__ + 1;
  throw IoError("disk gone");
}

void RaiseMiddle() {
  try {
    RaiseInner();
  } catch (...) {
    middle_line = __LINE__ + 1;
    std::throw_with_nested(InvalidDataError("cannot read"));
  }
}

void RaiseOuter() {
  try {
    RaiseMiddle();
  } catch (...) {
    outer_line = __LINE__ + 1;
    std::throw_with_nested(HttpRequestError("request failed"));
  }
}

// Wraps a standard exception, which carries no place, under one of the system's own kinds.
void RaiseOverStandard() {
  try {
    throw std::out_of_range("index 7");
  } catch (...) {
    outer_line = __LINE__ + 1;
    std::throw_with_nested(FormatError("bad input"));
  }
}

void RaiseStandard() { throw std::runtime_error("boom"); }
void RaiseStandardNested() {
  try {
    RaiseStandard();
  } catch (...) {
    std::throw_with_nested(std::logic_error("wrapped"));
  }
}
void RaiseInt() { throw 42; }
void RaiseEmptyMessage() {
  inner_line = __LINE__ + 1;
  throw TokenError("");
}

struct Thing {
  // A static member, so its place shows the struct inside the qualified name.
  static void Raise() {
    inner_line = __LINE__ + 1;
    throw ArgumentNullError("no value");
  }
};

constexpr const char* kNs = "Quellmark::Platform::";

TEST(DescribeFailure, OwnFailureNamesKindMessageAndPlace) {
  std::string text = DescribeFailure(Catch(RaiseInner));
  EXPECT_EQ(text, std::string(kNs) + "IoError: disk gone\n" +
                      Place("Quellmark::Platform::{anonymous}::RaiseInner", inner_line));
}

TEST(DescribeFailure, PlaceNamesTheQualifiedFunctionOnly) {
  std::string text = DescribeFailure(Catch(&Thing::Raise));
  EXPECT_EQ(text, std::string(kNs) + "ArgumentNullError: no value\n" +
                      Place("Quellmark::Platform::{anonymous}::Thing::Raise", inner_line));
}

TEST(DescribeFailure, NestedFailuresComeInnermostPlaceFirst) {
  std::string text = DescribeFailure(Catch(RaiseOuter));
  // Heads run outermost to innermost, then places run innermost to outermost: RaiseInner,
  // RaiseMiddle, and last RaiseOuter.
  std::string expected = std::string(kNs) + "HttpRequestError: request failed\n" + " ---> " + kNs +
                         "InvalidDataError: cannot read\n" + " ---> " + kNs +
                         "IoError: disk gone\n" +
                         Place("Quellmark::Platform::{anonymous}::RaiseInner", inner_line) + "\n" +
                         "   --- End of inner exception stack trace ---\n" +
                         Place("Quellmark::Platform::{anonymous}::RaiseMiddle", middle_line) +
                         "\n" + "   --- End of inner exception stack trace ---\n" +
                         Place("Quellmark::Platform::{anonymous}::RaiseOuter", outer_line);
  EXPECT_EQ(text, expected);
}

TEST(DescribeFailure, OperationIsTheOutermostPlace) {
  std::string text = DescribeFailure(Catch(RaiseMiddle), "ChannelsClient::ListChannelsAsync");
  EXPECT_THAT(text, StartsWith(std::string(kNs) + "InvalidDataError: cannot read\n ---> " + kNs +
                               "IoError: disk gone\n"));
  // The operation is appended after the outer place, as the last line.
  EXPECT_THAT(text, EndsWith(Place("Quellmark::Platform::{anonymous}::RaiseMiddle", middle_line) +
                             "\n   at ChannelsClient::ListChannelsAsync"));
}

TEST(DescribeFailure, StandardFailuresHaveNoPlaceOfTheirOwn) {
  EXPECT_EQ(DescribeFailure(Catch(RaiseStandard)), "std::runtime_error: boom");
  std::string text = DescribeFailure(Catch(RaiseOverStandard));
  // The inner std::out_of_range has no place, so only the marker stands for it.
  EXPECT_EQ(text, std::string(kNs) + "FormatError: bad input\n ---> std::out_of_range: index 7\n" +
                      "   --- End of inner exception stack trace ---\n" +
                      Place("Quellmark::Platform::{anonymous}::RaiseOverStandard", outer_line));
  // Neither level has a place, so the marker stands alone and the operation is the only place.
  EXPECT_EQ(DescribeFailure(Catch(RaiseStandardNested), "Op"),
            "std::logic_error: wrapped\n ---> std::runtime_error: boom\n"
            "   --- End of inner exception stack trace ---\n   at Op");
}

TEST(DescribeFailure, OddFailures) {
  EXPECT_EQ(DescribeFailure(nullptr), "");
  // A thrown int has no message, so only its demangled type is shown.
  EXPECT_EQ(DescribeFailure(Catch(RaiseInt)), "int");
  // An empty message leaves the kind alone, with no dangling separator.
  std::string text = DescribeFailure(Catch(RaiseEmptyMessage));
  EXPECT_EQ(text, std::string(kNs) + "TokenError\n" +
                      Place("Quellmark::Platform::{anonymous}::RaiseEmptyMessage", inner_line));
}

TEST(DescribeFailure, ShowsNoAddressesAndNoMachinePaths) {
  for (auto raise : {RaiseInner, RaiseMiddle, RaiseOuter, RaiseOverStandard, RaiseStandardNested,
                     RaiseInt, &Thing::Raise}) {
    std::string text = DescribeFailure(Catch(raise), "Op");
    EXPECT_FALSE(HasHexAddress(text)) << text;
    EXPECT_THAT(text, Not(HasSubstr(QUELLMARK_SOURCE_DIR))) << text;
    EXPECT_THAT(text, Not(HasSubstr(" in /"))) << text;
    // The wrapper type from throw_with_nested must be stripped from every head.
    EXPECT_THAT(text, Not(HasSubstr("_Nested_exception"))) << text;
  }
}

// The build maps the tree's root away, so places never show where the tree was built.
TEST(ErrorPlace, FileNameIsRelativeToTheTree) {
  // The next line is expected because the default source_location argument is evaluated where the
  // constructor is called.
  const unsigned line = __LINE__ + 1;
  InvalidOperationError error("x");
  EXPECT_STREQ(error.Where().file_name(), kFile);
  EXPECT_EQ(error.Where().line(), line);
}

TEST(TypeName, IsTheQualifiedName) {
  EXPECT_EQ(TypeName(typeid(ArgumentOutOfRangeError)),
            "Quellmark::Platform::ArgumentOutOfRangeError");
}

TEST(ErrorKinds, FollowTheirFamilies) {
  // Each throw must be caught as its declared base, which checks the hierarchy the macro builds.
  EXPECT_THROW(throw ArgumentOutOfRangeError("x"), ArgumentError);
  EXPECT_THROW(throw ArgumentNullError("x"), ArgumentError);
  EXPECT_THROW(throw ObjectDisposedError("x"), InvalidOperationError);
  EXPECT_THROW(throw UriFormatError("x"), FormatError);
  EXPECT_THROW(throw FileNotFoundError("x"), IoError);
  EXPECT_THROW(throw JsonError("x"), std::runtime_error);
  EXPECT_STREQ(RequestTimeoutError("late").what(), "late");
}

}  // namespace
}  // namespace Quellmark::Platform
