/*
 * Checks the UTF-8 helpers against a table of byte strings. Each row gives the code points
 * decoding must yield and whether the bytes are well formed. From those code points the table test
 * also works out what repair, repaired length and UTF-16 length must return, so a single
 * expectation checks five functions. Separate tests round-trip every scalar value through encode
 * and decode, place faults at each offset of a long ASCII run, encode out-of-range values, and
 * count UTF-16 units for sample texts.
 */
#include "platform/utf8.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace Quellmark::Platform {
namespace {

// Short name so that rows made mostly of replacements stay readable within the table's columns.
constexpr char32_t R = kReplacementCharacter;

// One table row. code_points holds one U+FFFD for each maximal ill-formed subpart, so its length
// shows how far each decode step must advance.
struct DecodeCase {
  std::string_view bytes;
  std::vector<char32_t> code_points;
  bool well_formed;
};

// gtest calls this to name a failing parameter. Printing hex pairs keeps NUL, control and
// non-ASCII bytes visible: "\xC3\xA9" prints as "bytes C3 A9".
void PrintTo(const DecodeCase& c, std::ostream* out) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  *out << "bytes";
  // Iterating as unsigned char keeps bytes of 0x80 and above positive, so b >> 4 and b & 0xF both
  // stay in 0..15 and index kHex within bounds.
  for (unsigned char b : c.bytes) *out << " " << kHex[b >> 4] << kHex[b & 0xF];
}

// Decodes the whole text with repeated DecodeUtf8 calls and collects one code point per call.
std::vector<char32_t> DecodeAll(std::string_view text) {
  std::vector<char32_t> out;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t before = at;
    out.push_back(DecodeUtf8(text, at));
    // A decoder that stays put would loop forever, and one that overshoots would read past the
    // end. Either case is reported once, and the code points gathered so far are returned for
    // comparison.
    if (at <= before || at > text.size()) {
      ADD_FAILURE() << "decoding did not advance within the text at " << before;
      break;
    }
  }
  return out;
}

class Utf8Decoding : public ::testing::TestWithParam<DecodeCase> {};

// The expected repair is built by re-encoding the table's code points. Each U+FFFD adds three
// bytes, so "\xC0\xAF" (two replacements) must repair to six bytes.
TEST_P(Utf8Decoding, ReplacesEachMaximalSubpartOnce) {
  const DecodeCase& c = GetParam();
  EXPECT_EQ(DecodeAll(c.bytes), c.code_points);
  EXPECT_EQ(IsWellFormedUtf8(c.bytes), c.well_formed);

  std::string repaired;
  std::size_t units = 0;
  for (char32_t cp : c.code_points) {
    AppendUtf8(repaired, cp);
    // Code points above U+FFFF take a surrogate pair in UTF-16, so U+1F600 counts 2 and U+20AC
    // counts 1.
    units += cp > 0xFFFF ? 2 : 1;
  }
  EXPECT_EQ(ToWellFormedUtf8(c.bytes), repaired);
  // The repaired text must itself pass the check, or repair and check would disagree about what is
  // ill formed.
  EXPECT_TRUE(IsWellFormedUtf8(ToWellFormedUtf8(c.bytes)));
  EXPECT_EQ(WellFormedUtf8Length(c.bytes), repaired.size());
  EXPECT_EQ(Utf16Length(c.bytes), units);
}

using namespace std::string_view_literals;

// Well-formed boundary values come first, then the ill-formed rows. C0, C1 and F5..FF can never
// start a sequence, so each such byte is replaced on its own. E0 followed by 80..9F would be
// overlong, so E0 is a subpart by itself and each continuation byte gets its own R as well. A
// valid prefix that is cut short is replaced once as a whole: "\xE2\x82" gives one R. In the last
// row, F1 80 80, E1 80 and C2 each give one R, and each stray 80 or BF gives its own R.
INSTANTIATE_TEST_SUITE_P(
    Table, Utf8Decoding,
    ::testing::Values(DecodeCase{""sv, {}, true},                          //
                      DecodeCase{"A~"sv, {U'A', U'~'}, true},              //
                      DecodeCase{"\0x"sv, {0, U'x'}, true},                // NUL is a character
                      DecodeCase{"\x7F"sv, {0x7F}, true},                  //
                      DecodeCase{"\xC2\x80"sv, {0x80}, true},              // smallest of two bytes
                      DecodeCase{"\xC3\xA9"sv, {0xE9}, true},              //
                      DecodeCase{"\xDF\xBF"sv, {0x7FF}, true},             //
                      DecodeCase{"\xE0\xA0\x80"sv, {0x800}, true},         // smallest of three
                      DecodeCase{"\xE2\x82\xAC"sv, {0x20AC}, true},        //
                      DecodeCase{"\xED\x9F\xBF"sv, {0xD7FF}, true},        // below the surrogates
                      DecodeCase{"\xEE\x80\x80"sv, {0xE000}, true},        // above them
                      DecodeCase{"\xEF\xBF\xBD"sv, {R}, true},             // U+FFFD itself
                      DecodeCase{"\xEF\xBF\xBF"sv, {0xFFFF}, true},        //
                      DecodeCase{"\xF0\x90\x80\x80"sv, {0x10000}, true},   // smallest of four
                      DecodeCase{"\xF0\x9F\x98\x80"sv, {0x1F600}, true},   //
                      DecodeCase{"\xF4\x8F\xBF\xBF"sv, {0x10FFFF}, true},  // largest
                      DecodeCase{"\x80"sv, {R}, false},                    // lone continuation
                      DecodeCase{"\x80\xBF"sv, {R, R}, false},             //
                      DecodeCase{"\xC0\xAF"sv, {R, R}, false},             // overlong lead bytes
                      DecodeCase{"\xC1\xBF"sv, {R, R}, false},             //
                      DecodeCase{"\xE0\x80\xAF"sv, {R, R, R}, false},      // overlong three
                      DecodeCase{"\xE0\x9F\xBF"sv, {R, R, R}, false},      //
                      DecodeCase{"\xF0\x80\x80\x80"sv, {R, R, R, R}, false},  // overlong four
                      DecodeCase{"\xF0\x8F\xBF\xBF"sv, {R, R, R, R}, false},  //
                      DecodeCase{"\xED\xA0\x80"sv, {R, R, R}, false},         // surrogate D800
                      DecodeCase{"\xED\xBF\xBF"sv, {R, R, R}, false},         // surrogate DFFF
                      DecodeCase{
                          "\xED\xA0\xBD\xED\xB8\x80"sv, {R, R, R, R, R, R}, false},  // encoded pair
                      DecodeCase{"\xF4\x90\x80\x80"sv, {R, R, R, R}, false},  // above U+10FFFF
                      DecodeCase{"\xF5\x80\x80\x80"sv, {R, R, R, R}, false},  //
                      DecodeCase{"\xFE\xFF"sv, {R, R}, false},                //
                      DecodeCase{"\xC2"sv, {R}, false},                       // cut at the end
                      DecodeCase{"\xE2\x82"sv, {R}, false},                   //
                      DecodeCase{"\xF0\x9F\x98"sv, {R}, false},               //
                      DecodeCase{"\xE2\x82"
                                 "A"sv,
                                 {R, U'A'},
                                 false},  // cut before ASCII
                      DecodeCase{"\xF0\x9F\x98"
                                 "A"sv,
                                 {R, U'A'},
                                 false},                               //
                      DecodeCase{"\xC2\xC3\xA9"sv, {R, 0xE9}, false},  // cut before a lead
                      DecodeCase{"\xE2\x82\xE2\x82\xAC"sv, {R, 0x20AC}, false},  //
                      // The example of the Unicode standard's replacement practice.
                      DecodeCase{"a\xF1\x80\x80\xE1\x80\xC2"
                                 "b\x80"
                                 "c\x80\xBF"
                                 "d"sv,
                                 {U'a', R, R, R, U'b', R, U'c', R, R, U'd'},
                                 false}));

// Covers the scalar values U+0000..U+10FFFF, 1,112,064 in all. ASSERT stops at the first bad value
// instead of reporting hundreds of thousands of failures, and the hex output names that value.
TEST(Utf8Encoding, EveryScalarValueRoundTrips) {
  std::string text;
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    // AppendUtf8 writes surrogates as U+FFFD, so they cannot round-trip.
    // NonCharactersAreWrittenAsReplacement checks them instead.
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    text.clear();
    AppendUtf8(text, cp);
    // The encoded length follows the range: below 0x80 takes 1 byte, below 0x800 takes 2, below
    // 0x10000 takes 3, and the rest take 4. For example, 0x7FF takes 2 bytes and 0x800 takes 3.
    std::size_t expected_length = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    ASSERT_EQ(text.size(), expected_length) << std::hex << static_cast<unsigned>(cp);
    std::size_t at = 0;
    ASSERT_EQ(DecodeUtf8(text, at), cp) << std::hex << static_cast<unsigned>(cp);
    ASSERT_EQ(at, text.size());
    ASSERT_TRUE(IsWellFormedUtf8(text)) << std::hex << static_cast<unsigned>(cp);
  }
}

// Long ASCII runs are checked several bytes at a time: a fault anywhere in or after one is found.
TEST(Utf8Checking, FindsAFaultAtAnyPlaceInALongAsciiText) {
  // Moving the piece one byte per pass over 25 places puts it at every offset of the 24-byte run,
  // from its very start to its very end.
  for (std::size_t place = 0; place <= 24; ++place) {
    SCOPED_TRACE(place);
    auto with = [place](std::string_view piece) {
      std::string text(place, 'a');
      text += piece;
      // At place 24 nothing follows, so the truncated "\xE2\x82" then ends the text rather than
      // being followed by 'a'.
      text.append(24 - place, 'a');
      return text;
    };
    // A valid two-byte sequence must not be flagged at any offset. \xFF is never allowed, and the
    // cut three-byte prefix must be caught whether ASCII or the end of text follows it.
    EXPECT_TRUE(IsWellFormedUtf8(with("\xC3\xA9")));
    EXPECT_FALSE(IsWellFormedUtf8(with("\xFF")));
    EXPECT_FALSE(IsWellFormedUtf8(with("\xE2\x82")));
  }
}

TEST(Utf8Encoding, NonCharactersAreWrittenAsReplacement) {
  // The four edges of the surrogate block, the first value above U+10FFFF, and the largest 32-bit
  // value. Each must encode as the three bytes of U+FFFD.
  for (char32_t cp : {char32_t{0xD800}, char32_t{0xDBFF}, char32_t{0xDC00}, char32_t{0xDFFF},
                      char32_t{0x110000}, char32_t{0xFFFFFFFF}}) {
    std::string text;
    AppendUtf8(text, cp);
    EXPECT_EQ(text, "\xEF\xBF\xBD") << std::hex << static_cast<unsigned>(cp);
  }
}

TEST(Utf8Length, CountsUtf16CodeUnits) {
  EXPECT_EQ(Utf16Length(""), 0u);
  EXPECT_EQ(Utf16Length("abc"), 3u);
  EXPECT_EQ(Utf16Length("\xC3\xA4\xC3\xB6\xC3\xBC"), 3u);  // äöü: six bytes, three units
  EXPECT_EQ(Utf16Length("\xE2\x82\xAC"), 1u);              // one unit for the euro sign
  // U+1F600 needs a surrogate pair, and '!' adds one unit.
  EXPECT_EQ(Utf16Length("\xF0\x9F\x98\x80!"), 3u);         // a pair and one
  // Long inputs of 1000 bytes each: pure ASCII here, and below 500 two-byte sequences, which count
  // one unit per sequence rather than per byte.
  EXPECT_EQ(Utf16Length(std::string(1000, 'x')), 1000u);
  std::string accents;
  for (int i = 0; i < 500; ++i) accents += "\xC3\xA9";
  EXPECT_EQ(Utf16Length(accents), 500u);
  EXPECT_EQ(Utf16Length("\xF0\x9F\x98"), 1u);  // an ill-formed sequence counts as U+FFFD
}

}  // namespace
}  // namespace Quellmark::Platform
