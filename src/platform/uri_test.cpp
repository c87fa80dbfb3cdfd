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
                           "getChannels?x=1", "http://", "://host/", " ",
                           // A scheme begins with a letter; libcurl takes these.
                           "1http://x/", "+a://h", "-a://h", ".a://h/", "0://127.0.0.1:1/"}) {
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

// RFC 3986, 5.4.1 and 5.4.2, against "<scheme>://<authority>/b/c/d;p?q": each reference that
// keeps the base's authority, and what follows the authority in its resolution.
struct Rfc3986Example {
  const char* reference;
  const char* after_authority;
};
constexpr Rfc3986Example kRfc3986Examples[] = {
    {"g", "/b/c/g"},
    {"./g", "/b/c/g"},
    {"g/", "/b/c/g/"},
    {"/g", "/g"},
    {"?y", "/b/c/d;p?y"},
    {"g?y", "/b/c/g?y"},
    {"#s", "/b/c/d;p?q#s"},
    {"g#s", "/b/c/g#s"},
    {"g?y#s", "/b/c/g?y#s"},
    {";x", "/b/c/;x"},
    {"g;x", "/b/c/g;x"},
    {"g;x?y#s", "/b/c/g;x?y#s"},
    {"", "/b/c/d;p?q"},
    {".", "/b/c/"},
    {"./", "/b/c/"},
    {"..", "/b/"},
    {"../", "/b/"},
    {"../g", "/b/g"},
    {"../..", "/"},
    {"../../", "/"},
    {"../../g", "/g"},
    {"../../../g", "/g"},
    {"../../../../g", "/g"},
    {"/./g", "/g"},
    {"/../g", "/g"},
    {"g.", "/b/c/g."},
    {".g", "/b/c/.g"},
    {"g..", "/b/c/g.."},
    {"..g", "/b/c/..g"},
    {"./../g", "/b/g"},
    {"./g/.", "/b/c/g/"},
    {"g/./h", "/b/c/g/h"},
    {"g/../h", "/b/c/h"},
    {"g;x=1/./y", "/b/c/g;x=1/y"},
    {"g;x=1/../y", "/b/c/y"},
    {"g?y/./x", "/b/c/g?y/./x"},
    {"g?y/../x", "/b/c/g?y/../x"},
    {"g#s/./x", "/b/c/g#s/./x"},
    {"g#s/../x", "/b/c/g#s/../x"},
};

// All of section 5.4's examples; the base is returned for what the caller checks beyond them.
Uri ExpectRfc3986Examples(const std::string& scheme, const std::string& authority) {
  const std::string prefix = scheme + "://" + authority;
  const Uri base(prefix + "/b/c/d;p?q");
  for (const Rfc3986Example& c : kRfc3986Examples) {
    SCOPED_TRACE(c.reference);
    EXPECT_EQ(base.Resolve(c.reference).ToString(), prefix + c.after_authority);
  }
  EXPECT_EQ(base.Resolve("g:h").ToString(), "g:h");
  EXPECT_EQ(base.Resolve("//g").ToString(), scheme + "://g/");  // "/" added by libcurl's reading
  // A strict parser takes the base's own scheme for a new address.
  EXPECT_EQ(base.Resolve(scheme + ":g").ToString(), scheme + ":g");
  return base;
}

TEST(UriTest, ResolvesReferencesByRfc3986) {
  const Uri base = ExpectRfc3986Examples("http", "a");
  ASSERT_TRUE(base.IsReadByLibcurl());
  // The forms the clients send.
  struct Case {
    const char* reference;
    const char* resolved;
  };
  for (const Case& c : {
           Case{"https://other/x", "https://other/x"},
           Case{"api/token/login?email=a%40b&type=0",
                "http://a/b/c/api/token/login?email=a%40b&type=0"},
       }) {
    SCOPED_TRACE(c.reference);
    EXPECT_EQ(base.Resolve(c.reference).ToString(), c.resolved);
  }
}

// A "/" in the base's query or fragment is no path separator, and neither the query nor the
// fragment reaches a request; dot segments in the base are gone once it is read.
TEST(UriTest, ServiceTargetsLeaveTheBasesQueryAndFragmentBehind) {
  struct Case {
    const char* base;
    const char* target;
    const char* resolved;
  };
  for (const Case& c : {
           Case{"http://h.example/quellmark/#x/y", "deleteChannel?number=4",
                "http://h.example/quellmark/deleteChannel?number=4"},
           Case{"http://h.example/svc/#a/b", "api/token/login?email=a%40b&type=0",
                "http://h.example/svc/api/token/login?email=a%40b&type=0"},
           Case{"http://h.example/svc/#", "getChannels", "http://h.example/svc/getChannels"},
           Case{"http://h.example/svc?k=v/w", "getChannels", "http://h.example/getChannels"},
           Case{"http://h.example/svc/?k=/v#f/g", "channelHistory?number=-1",
                "http://h.example/svc/channelHistory?number=-1"},
           Case{"http://h.example/q/x?a/../b#c/../d", "notifyChannel?number=7",
                "http://h.example/q/notifyChannel?number=7"},
           Case{"http://h.example/a/./b/../quellmark/", "getChannels",
                "http://h.example/a/quellmark/getChannels"},
           Case{"http://h.example/svc/..", "api/token/create?type=1",
                "http://h.example/api/token/create?type=1"},
           Case{"foo://h.example:99999/q/?k=/v#x/y", "getChannels",
                "foo://h.example:99999/q/getChannels"},
       }) {
    SCOPED_TRACE(std::string(c.base) + " + " + c.target);
    Uri resolved = Uri(c.base).Resolve(c.target);
    EXPECT_EQ(resolved.ToString(), c.resolved);
    EXPECT_EQ(resolved.ToRequestString(), c.resolved);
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

// What libcurl refuses or misreads ("scheme:path", "scheme:/path", an authority beyond its
// rules) is read by the RFC 3986 grammar and kept as written, the scheme in lower case.
TEST(UriTest, TakesAbsoluteAddressesLibcurlDoesNotReadAsWritten) {
  struct Case {
    const char* text;
    const char* kept;
  };
  for (const Case& c : {
           Case{"mailto:ops@example.org", "mailto:ops@example.org"},
           Case{"urn:isbn:123", "urn:isbn:123"},
           Case{"tel:+123", "tel:+123"},
           Case{"news:comp.lang", "news:comp.lang"},
           Case{"MailTo:Ops@Example.org?subject=a%20b#top",
                "mailto:Ops@Example.org?subject=a%20b#top"},
           Case{"http:/h.example/x", "http:/h.example/x"},  // libcurl: http://h.example/x
           Case{"https:h.example", "https:h.example"},
           Case{"file:/etc", "file:/etc"},
           Case{"x:", "x:"},
           Case{"a+b.c-9:/?#", "a+b.c-9:/?#"},
           Case{"foo://h.example:99999/", "foo://h.example:99999/"},
           Case{"http://u:p@h.example:99999/a", "http://u:p@h.example:99999/a"},
           Case{"foo://[v7.a:b]/", "foo://[v7.a:b]/"},
           Case{"foo://[::1]:99999", "foo://[::1]:99999"},
           Case{"foo://[1:2:3:4:5:6:7:8]:99999", "foo://[1:2:3:4:5:6:7:8]:99999"},
           Case{"foo://[1:2:3:4:5:6:1.2.3.4]:99999", "foo://[1:2:3:4:5:6:1.2.3.4]:99999"},
           Case{"foo://[::ffff:10.0.0.1]:99999", "foo://[::ffff:10.0.0.1]:99999"},
           Case{"foo://[1::]:99999", "foo://[1::]:99999"},
           Case{"foo://[1:2:3:4:5:6:7::]:99999", "foo://[1:2:3:4:5:6:7::]:99999"},
           Case{"foo://%41!$&'()*+,;=:99999", "foo://%41!$&'()*+,;=:99999"},
       }) {
    SCOPED_TRACE(c.text);
    Uri uri(c.text);
    EXPECT_EQ(uri.ToString(), c.kept);
    EXPECT_FALSE(uri.IsReadByLibcurl());
  }
  EXPECT_TRUE(Uri("https://quellmark.example/").IsReadByLibcurl());
  EXPECT_TRUE(Uri("gopher://h.example/x").IsReadByLibcurl());
}

TEST(UriTest, RefusesWhatTheGrammarRefuses) {
  for (const char* text : {
           "1a:b",
           "a b:c",
           "-a:b",
           ":b",
           "mailto:a b",
           "mailto:%zz",
           "urn:a%4",
           "urn:a%",
           "mailto:a\\b",
           "tel:<1>",
           "news:a#b#c",
           "x:\xC3\xA9",
           // An http or https address must name a host.
           "http://",
           "https://u:p@:99999/",
           "http://:99999/",
           // Authorities that libcurl refuses and the grammar too.
           "foo://a b/",
           "foo://[::1:99999/",
           "foo://[::1::2]:99999/",
           "foo://[1:2:3:4:5:6:7:8:9]:99999/",
           "foo://[12345::]:99999/",
           "foo://[::1.2.3]:99999/",
           "foo://[::1.2.3.04]:99999/",
           "foo://[1:2:3:4:5:6:7:1.2.3.4]:99999/",
           "foo://[v.x]:99999/",
           "foo://[vg.x]:99999/",
           "foo://h:9x/",
           "foo://a@b@c:99999/",
           "foo://h:99999/%zz",
       }) {
    SCOPED_TRACE(text);
    EXPECT_THROW(Uri{text}, UriFormatError);
  }
}

// The examples of RFC 3986, 5.4, resolved by the grammar alone: libcurl refuses the port.
TEST(UriTest, ResolvesAgainstAddressesLibcurlDoesNotRead) {
  EXPECT_FALSE(ExpectRfc3986Examples("foo", "a:99999").IsReadByLibcurl());
}

// The requests' targets against the addresses without "//" of the overrides: the last segment
// of a path without "/" is all of it.
TEST(UriTest, ResolvesAgainstAddressesWithoutAuthority) {
  struct Case {
    const char* base;
    const char* reference;
    const char* resolved;
    bool read_by_libcurl;
  };
  for (const Case& c : {
           Case{"mailto:ops@example.org", "getChannels", "mailto:getChannels", false},
           Case{"urn:isbn:123", "api/token/login?email=a%40b&type=0",
                "urn:api/token/login?email=a%40b&type=0", false},
           Case{"tel:+123", "", "tel:+123", false},
           Case{"news:comp.lang?x#f", "#g", "news:comp.lang?x#g", false},
           Case{"news:comp.lang?x", "?y", "news:comp.lang?y", false},
           Case{"foo:/a/b/c", "../g", "foo:/a/g", false},
           Case{"foo:a/b", "../../g", "foo:/g", false},  // as 5.2.4 has it
           Case{"foo:/a/b", "/x/./y", "foo:/x/y", false},
           // A path that starts with "//" must not read as an authority.
           Case{"foo:/", ".//g", "foo:/.//g", false},
           Case{"http:/a/", "//127.0.0.1:8080/q/", "http://127.0.0.1:8080/q/", true},
           Case{"https://h.example/a/", "mailto:ops@h.example", "mailto:ops@h.example", false},
           Case{"https://h.example/a/", "foo:/x/../y", "foo:/y", false},
       }) {
    SCOPED_TRACE(std::string(c.base) + " + " + c.reference);
    Uri resolved = Uri(c.base).Resolve(c.reference);
    EXPECT_EQ(resolved.ToString(), c.resolved);
    EXPECT_EQ(resolved.IsReadByLibcurl(), c.read_by_libcurl);
  }
  for (const char* base : {"mailto:ops@example.org", "http://h.example/a/"}) {
    for (const char* bad : {"a b", "%zz", "a:b c", "g h:i", "1http://x/", "+a://h"}) {
      SCOPED_TRACE(std::string(base) + " + " + bad);
      EXPECT_THROW(Uri(base).Resolve(bad), UriFormatError);
    }
  }
}

TEST(UriTest, RequestAndDisplayFormsLeaveOutUserInformation) {
  struct Case {
    const char* text;
    const char* request;
    const char* display;
  };
  for (const Case& c : {
           Case{"http://u:p@h.example:8080/a?b=@#f", "http://h.example:8080/a?b=@#f",
                "http://h.example:8080/a"},
           Case{"http://u@h.example/", "http://h.example/", "http://h.example/"},
           Case{"https://:p;o@h.example/", "https://h.example/", "https://h.example/"},
           Case{"https://h.example/a@b?c@d", "https://h.example/a@b?c@d", "https://h.example/a@b"},
           Case{"foo://u:p@h:99999/a?q#f", "foo://u:p@h:99999/a?q#f", "foo://h:99999/a"},
           Case{"mailto:ops@example.org?subject=x#f", "mailto:ops@example.org?subject=x#f",
                "mailto:example.org"},
           // Without "//" this is scheme "alice" and a path.
           Case{"alice:pa/ss@example.org/q/x?y", "alice:pa/ss@example.org/q/x?y",
                "alice:example.org/q/x"},
       }) {
    SCOPED_TRACE(c.text);
    Uri uri(c.text);
    if (uri.IsReadByLibcurl()) {
      EXPECT_EQ(uri.ToRequestString(), c.request);
    }
    EXPECT_EQ(uri.ToDisplayString(), c.display);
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
