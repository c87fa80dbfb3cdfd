#include "platform/uri.h"

#include <gtest/gtest.h>

#include "platform/error.h"

namespace Quellmark::Platform {
namespace {

TEST(UriTest, TakesAbsoluteAddressesOfAnyScheme) {
  struct Case {
    const char* text;
    const char* normalised;
  };
  for (const Case& c : {
           Case{"https://quellmark.example/", "https://quellmark.example/"},
           Case{"http://127.0.0.1:8080/quellmark", "http://127.0.0.1:8080/quellmark"},
           Case{"HTTPS://host/a?b=c#d", "https://host/a?b=c#d"},
           Case{"file:///etc/", "file:///etc/"},
           Case{"gopher://host/x", "gopher://host/x"},
       }) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Uri(c.text).ToString(), c.normalised);
  }
}

TEST(UriTest, RefusesWhatIsNotAbsolute) {
  for (const char* text : {"", "example.com", "quellmark.example/quellmark/", "/api/token",
                           "getChannels?x=1", "http://", "://host/", " "}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(Uri{text}, UriFormatError);
  }
}

TEST(UriTest, RefusalDoesNotRepeatTheText) {
  try {
    Uri("host.example/?password=hunter2");
    FAIL() << "accepted";
  } catch (const UriFormatError& e) {
    EXPECT_EQ(std::string(e.what()).find("hunter2"), std::string::npos) << e.what();
  }
}

// RFC 3986 section 5.4.1, and the forms the clients send.
TEST(UriTest, ResolvesReferencesByRfc3986) {
  const Uri base("http://a/b/c/d;p?q");
  struct Case {
    const char* reference;
    const char* resolved;
  };
  for (const Case& c : {
           Case{"g", "http://a/b/c/g"},
           Case{"./g", "http://a/b/c/g"},
           Case{"g/", "http://a/b/c/g/"},
           Case{"/g", "http://a/g"},
           Case{"?y", "http://a/b/c/d;p?y"},
           Case{"g?y", "http://a/b/c/g?y"},
           Case{"#s", "http://a/b/c/d;p?q#s"},
           Case{"g;x?y#s", "http://a/b/c/g;x?y#s"},
           Case{"", "http://a/b/c/d;p?q"},
           Case{"..", "http://a/b/"},
           Case{"../g", "http://a/b/g"},
           Case{"../../../g", "http://a/g"},
           Case{"https://other/x", "https://other/x"},
           Case{"api/token/login?email=a%40b&type=0",
                "http://a/b/c/api/token/login?email=a%40b&type=0"},
       }) {
    SCOPED_TRACE(c.reference);
    EXPECT_EQ(base.Resolve(c.reference).ToString(), c.resolved);
  }
}

TEST(UriTest, TrailingSlashDecidesWhetherTheLastSegmentStays) {
  EXPECT_EQ(Uri("https://h.example/quellmark/").Resolve("getChannels").ToString(),
            "https://h.example/quellmark/getChannels");
  EXPECT_EQ(Uri("https://h.example/quellmark").Resolve("getChannels").ToString(),
            "https://h.example/getChannels");
  EXPECT_EQ(Uri("https://h.example/auth?x=1").Resolve("api/token/create?type=1").ToString(),
            "https://h.example/api/token/create?type=1");
}

TEST(UriTest, DisplayFormDropsCredentialsQueryAndFragment) {
  EXPECT_EQ(Uri("https://user:secret@h.example:8443/a/b?password=p#f").ToDisplayString(),
            "https://h.example:8443/a/b");
  EXPECT_EQ(Uri("file:///etc/").ToDisplayString(), "file:///etc/");
}

// The plain addresses are taken without libcurl; what is taken so must be what libcurl makes of
// them, and everything near the edge of "plain" goes to libcurl.
TEST(UriTest, PlainAddressesReadWithoutLibcurlAgreeWithIt) {
  struct Case {
    const char* text;
    bool plain;
  };
  for (const Case& c : {
           Case{"https://quellmark.example/", true},
           Case{"https://quellmark.example/quellmark/", true},
           Case{"http://127.0.0.1:8080/quellmark/", true},
           Case{"http://localhost:1/", true},
           Case{"https://h.example", true},
           Case{"http://h.example:65535", true},
           Case{"http://a-b.c9.example/x/y_z~.q-/", true},
           Case{"http://h.example/a//b/", true},
           Case{"http://h.example/...", true},
           Case{"http://10.0.0.255/", true},
           Case{"http://h.example:80/", true},
           Case{"http://-h.example/", true},
           Case{"HTTP://h.example/", false},
           Case{"http://H.example/", false},
           Case{"http://127.1/", false},
           Case{"http://0x7f.0.0.1/", false},
           Case{"http://127.0.0.01/", false},
           Case{"http://256.0.0.1/", false},
           Case{"http://1.2.3.4.5/", false},
           Case{"http://h.example:0/", false},
           Case{"http://h.example:080/", false},
           Case{"http://h.example:65536/", false},
           Case{"http://h.example:/", false},
           Case{"http://h..example/", false},
           Case{"http://h.example./", false},
           Case{"http://user@h.example/", false},
           Case{"http://h.example/a/./b", false},
           Case{"http://h.example/a/../b", false},
           Case{"http://h.example/a%20b", false},
           Case{"http://h.example/a b", false},
           Case{"http://h.example/a?b", false},
           Case{"http://h.example/a#b", false},
           Case{"http://[::1]/", false},
           Case{"http:///a", false},
           Case{"ftp://h.example/", false},
       }) {
    SCOPED_TRACE(c.text);
    std::optional<std::string> plain = detail::PlainAddress(c.text);
    EXPECT_EQ(plain.has_value(), c.plain);
    if (plain) {
      EXPECT_EQ(*plain, detail::NormaliseWithCurl(c.text));
    }
  }
}

TEST(EscapeDataStringTest, KeepsUnreservedAndEscapesEveryOtherByte) {
  struct Case {
    std::string text;
    const char* escaped;
  };
  for (const Case& c : {
           Case{"", ""},
           Case{"AZaz09-._~", "AZaz09-._~"},
           Case{"a b", "a%20b"},
           Case{"a&b=c", "a%26b%3Dc"},
           Case{"x+y@z.example", "x%2By%40z.example"},
           Case{"?/#%[]!*'()", "%3F%2F%23%25%5B%5D%21%2A%27%28%29"},
           Case{"\xC3\xA9", "%C3%A9"},                // é
           Case{"\xF0\x9F\x98\x80", "%F0%9F%98%80"},  // an emoji
           Case{"a\xFF"
                "b",
                "a%EF%BF%BDb"},  // ill-formed
           Case{std::string("\0\x7F", 2), "%00%7F"},
       }) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(EscapeDataString(c.text), c.escaped);
  }
}

}  // namespace
}  // namespace Quellmark::Platform
