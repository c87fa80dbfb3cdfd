/*
 * Tests CharsetOf and DecodeText through tables of cases, each run under SCOPED_TRACE so a failure
 * names its case. They check how parameters are parsed, the order of charset, then mark, then
 * UTF-8, refusal of names iconv will not take, the max_text bound on text that has to be made, and
 * that a well-formed body is moved rather than copied.
 */
#include "platform/text_decoding.h"

#include <gtest/gtest.h>

#include "platform/error.h"

namespace Quellmark::Platform {
namespace {

using std::string_literals::operator""s;

// The quoted ';' case shows that NextSeparator ignores separators inside quotes, so the quoted
// charset=x is not taken; an empty "charset=" gives nullopt.
TEST(CharsetOfTest, FindsTheParameterTrimmedUnquotedAndWithoutCase) {
  struct Case {
    const char* content_type;
    std::optional<std::string> charset;
  };
  for (const Case& c : {
           Case{"text/plain; charset=utf-8", "utf-8"},
           Case{"application/json;charset=\"UTF-16BE\"", "UTF-16BE"},
           Case{"text/plain ;  CharSet =  latin1  ", "latin1"},
           Case{"text/plain; charset=\" utf-8 \"", "utf-8"},
           Case{"text/plain; name=\"a;charset=x\"; charset=y", "y"},
           Case{"text/plain; format=flowed", std::nullopt},
           Case{"text/plain; charset=", std::nullopt},
           Case{"text/plain", std::nullopt},
           Case{"", std::nullopt},
       }) {
    SCOPED_TRACE(c.content_type);
    EXPECT_EQ(CharsetOf(c.content_type), c.charset);
  }
}

TEST(DecodeTextTest, DecodesByCharsetElseMarkElseUtf8) {
  struct Case {
    const char* name;
    std::optional<std::string> content_type;
    std::string body;
    std::string text;
  };
  for (const Case& c : {
           // "latin-1 keeps mark bytes" shows that only UTF-8 and Unicode decoding drop a mark.
           // "lone surrogate" gives U+FFFD and resumes two bytes on, and "odd last byte" ends in
           // one U+FFFD.
           Case{"plain UTF-8", std::nullopt, "abc \xC3\xA9", "abc \xC3\xA9"},
           Case{"UTF-8 mark", std::nullopt,
                "\xEF\xBB\xBF"
                "abc",
                "abc"},
           Case{"UTF-16 LE mark", std::nullopt,
                "\xFF\xFE"
                "a\0\xE9\0"s,
                "a\xC3\xA9"},
           Case{"UTF-16 BE mark", std::nullopt, "\xFE\xFF\0a\0\xE9"s, "a\xC3\xA9"},
           Case{"UTF-32 LE mark", std::nullopt,
                "\xFF\xFE\0\0"
                "a\0\0\0"s,
                "a"},
           Case{"UTF-32 BE mark", std::nullopt, "\0\0\xFE\xFF\0\0\0a"s, "a"},
           Case{"ill-formed UTF-8", std::nullopt,
                "a\xFF"
                "b\xC3",
                "a\xEF\xBF\xBD"
                "b\xEF\xBF\xBD"},
           Case{"no charset, no mark", "application/json", "[1]", "[1]"},
           Case{"latin-1", "text/plain; charset=ISO-8859-1", "caf\xE9", "caf\xC3\xA9"},
           Case{"latin-1 keeps mark bytes", "text/plain; charset=iso-8859-1", "\xEF\xBB\xBF",
                "\xC3\xAF\xC2\xBB\xC2\xBF"},
           Case{"windows-1252", "text/plain; charset=windows-1252", "\x80", "\xE2\x82\xAC"},
           Case{"charset over mark", "text/plain; charset=utf-16le",
                "\xFF\xFE"
                "a\0"s,
                "a"},
           Case{"utf-16 unmarked is LE", "text/plain; charset=utf-16", "a\0b\0"s, "ab"},
           Case{"utf-16 with BE mark", "text/plain; charset=UTF-16", "\xFE\xFF\0a"s, "a"},
           Case{"utf-32 unmarked is LE", "text/plain; charset=utf-32", "a\0\0\0"s, "a"},
           Case{"utf-8 named with mark", "text/plain; charset=\"UTF-8\"", "\xEF\xBB\xBFx", "x"},
           Case{"lone surrogate", "text/plain; charset=utf-16le",
                "\x00\xD8"
                "a\0"s,
                "\xEF\xBF\xBD"
                "a"},
           Case{"odd last byte", "text/plain; charset=utf-16le", "a\0b"s, "a\xEF\xBF\xBD"},
           Case{"empty", "text/plain; charset=utf-16", "", ""},
       }) {
    SCOPED_TRACE(c.name);
    std::optional<std::string_view> type;
    // The view points into the case, which outlives the DecodeText call.
    if (c.content_type) type = *c.content_type;
    EXPECT_EQ(DecodeText(c.body, type), c.text);
  }
}

// The name with "//IGNORE" is stopped by the '/' check in DecodeNamed. The quoted-then-x value is
// not unquoted, because it does not end in a quote, so it reaches iconv_open as written and fails
// there.
TEST(DecodeTextTest, RefusesCharsetsIconvDoesNotKnow) {
  for (const char* type : {"text/plain; charset=x-no-such-set", "text/plain; charset=utf-8//IGNORE",
                           "text/plain; charset=\"\"x"}) {
    SCOPED_TRACE(type);
    EXPECT_THROW(DecodeText("abc", std::string_view(type)), InvalidOperationError);
  }
}

// A text that decoding has to make is bounded: it reads at its own length and fails a byte below,
// whichever way it is made.
TEST(DecodeTextTest, MakesATextNoLargerThanTheBound) {
  struct Case {
    const char* name;
    std::optional<std::string> content_type;
    std::string body;
    std::size_t text_size;
  };
  for (const Case& c : {
           // Ten 0xFF bytes each become a three-byte U+FFFD, making 30. Windows-1252 likewise
           // makes 30, and ten Latin-1 bytes of two UTF-8 bytes each make 20. In the marked UTF-8
           // case, "a" plus one U+FFFD makes 4.
           Case{"ill-formed UTF-8, three bytes each", std::nullopt, std::string(10, '\xFF'), 30},
           Case{"UTF-8 mark and ill-formed", "text/plain; charset=utf-8",
                "\xEF\xBB\xBF"
                "a\xC0",
                4},
           Case{"windows-1252", "text/plain; charset=windows-1252", std::string(10, '\x80'), 30},
           Case{"latin-1", "text/plain; charset=latin1", std::string(10, '\xE9'), 20},
           Case{"UTF-16 by its mark", std::nullopt,
                "\xFF\xFE"
                "a\0b\0"s,
                2},
           Case{"unpaired surrogate", "text/plain; charset=utf-16le",
                "\x00\xD8"
                "a\0"s,
                4},
       }) {
    SCOPED_TRACE(c.name);
    std::optional<std::string_view> type;
    if (c.content_type) type = *c.content_type;
    // A bound equal to the text's size must give the same text as the default bound.
    EXPECT_EQ(DecodeText(c.body, type, c.text_size), DecodeText(c.body, type));
    EXPECT_EQ(DecodeText(c.body, type).size(), c.text_size);
    try {
      // One byte less must throw, and the message must name that limit in bytes.
      DecodeText(c.body, type, c.text_size - 1);
      ADD_FAILURE() << "made a text beyond the bound";
    } catch (const InvalidDataError& e) {
      EXPECT_EQ(e.what(), "The text of the reply is larger than the limit of " +
                              std::to_string(c.text_size - 1) + " bytes.");
    }
  }
  // A well-formed body is the text itself: nothing is made, so nothing is refused.
  EXPECT_EQ(DecodeText("abc", std::nullopt, 1), "abc");
}

TEST(DecodeTextTest, MovesAWellFormedBodyInsteadOfCopyingIt) {
  std::string body(8 * 1024 * 1024, 'x');
  const char* buffer = body.data();
  // "application/json" names no charset and the body is well-formed with no mark, so Utf8Body
  // returns it by move and the same buffer comes back.
  std::string text = DecodeText(std::move(body), std::string_view("application/json"));
  EXPECT_EQ(text.data(), buffer);
  EXPECT_EQ(text.size(), 8u * 1024 * 1024);
}

}  // namespace
}  // namespace Quellmark::Platform
