#include "platform/http_connection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "fake/fake_services.h"
#include "platform/error.h"

namespace Quellmark::Platform {
namespace {

using std::chrono::milliseconds;
using Testing::FakeReply;
using Testing::FakeServices;
using ::testing::HasSubstr;
using ::testing::Not;

class HttpConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Testing::ClearProxyEnvironment();
    connection_.SetTimeout(milliseconds(10'000));
    connection_.SetBaseAddress(Uri(fake_.BaseAddress()));
  }

  // A port that nothing listens on any more.
  static int ClosedPort() {
    FakeServices gone;
    return gone.Port();
  }

  FakeServices fake_;
  HttpConnection connection_;
};

TEST_F(HttpConnectionTest, TimeoutMustBePositiveAndFitIn32Bits) {
  HttpConnection fresh;
  for (milliseconds bad :
       {milliseconds(0), milliseconds(-1), HttpConnection::kMaxTimeout + milliseconds(1)}) {
    SCOPED_TRACE(bad.count());
    EXPECT_THROW(fresh.SetTimeout(bad), ArgumentOutOfRangeError);
  }
  fresh.SetTimeout(HttpConnection::kMaxTimeout);
  fresh.SetTimeout(milliseconds(1));
}

TEST_F(HttpConnectionTest, HeaderThatCouldStartAnotherHeaderIsRefused) {
  for (const std::string& value : {std::string("a\r\nX-Evil: 1"), std::string("a\nb"),
                                   std::string("a\rb"), std::string("a\0b", 3)}) {
    EXPECT_THROW(connection_.AddDefaultHeader("X-Token", value), ArgumentError);
  }
  for (const char* name : {"", "X Token", "X-Token:", "X\r\nY"}) {
    EXPECT_THROW(connection_.AddDefaultHeader(name, "v"), ArgumentError) << name;
  }
  EXPECT_TRUE(connection_.DefaultHeaders().empty());
}

TEST_F(HttpConnectionTest, SendsEachMethodWithItsOwnBodyOverOneConnection) {
  fake_.SetReply("/json", FakeReply(201, "made"));
  fake_.SetReply("/empty", FakeReply(200));
  fake_.SetReply("/get", FakeReply(200, "[]", "application/json"));
  fake_.SetReply("/delete", FakeReply(204));
  connection_.AddDefaultHeader("X-Token", "tok");
  // Big enough for libcurl to ask for "100-continue" if let.
  std::string big(2 * 1024 * 1024, 'x');

  HttpResponse posted = connection_.PostJson("json?a=1", big);
  HttpResponse empty = connection_.PostEmpty("empty");
  HttpResponse got = connection_.Get("get");
  HttpResponse deleted = connection_.Delete("delete?number=-1");

  EXPECT_EQ(posted.StatusCode, 201);
  EXPECT_EQ(posted.Body, "made");
  EXPECT_EQ(posted.ContentType, "text/plain; charset=utf-8");
  EXPECT_EQ(empty.StatusCode, 200);
  EXPECT_EQ(got.Body, "[]");
  EXPECT_EQ(got.ContentType, "application/json");
  EXPECT_EQ(deleted.StatusCode, 204);

  auto requests = fake_.Requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].query, "a=1");
  EXPECT_EQ(requests[0].Header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(requests[0].Header("Expect"), std::nullopt);
  EXPECT_EQ(requests[0].body.size(), big.size());
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].Header("Content-Type"), std::nullopt);
  EXPECT_EQ(requests[1].Header("Content-Length"), "0");
  EXPECT_EQ(requests[1].body, "");
  // The handle was used for POSTs before: a leftover method or body would show here.
  EXPECT_EQ(requests[2].method, "GET");
  EXPECT_EQ(requests[2].body, "");
  EXPECT_EQ(requests[2].Header("Content-Type"), std::nullopt);
  EXPECT_EQ(requests[3].method, "DELETE");
  EXPECT_EQ(requests[3].path, "/delete");
  EXPECT_EQ(requests[3].query, "number=-1");
  EXPECT_EQ(requests[3].body, "");
  for (const auto& request : requests) {
    EXPECT_EQ(request.Header("X-Token"), "tok");
  }
  EXPECT_EQ(fake_.ConnectionCount(), 1u);
}

TEST_F(HttpConnectionTest, RedirectIsAnAnswerNotAnInvitation) {
  fake_.SetReply("/from", FakeReply(302, "moved").Header("Location", fake_.BaseAddress() + "to"));
  fake_.SetReply("/to", FakeReply(200, "followed"));
  connection_.AddDefaultHeader("X-Token", "tok");
  HttpResponse response = connection_.Get("from");
  EXPECT_EQ(response.StatusCode, 302);
  EXPECT_EQ(response.Body, "moved");
  EXPECT_EQ(fake_.Requests().size(), 1u);
}

TEST_F(HttpConnectionTest, SettingsAreFrozenOnceARequestWasSent) {
  HttpConnection fresh;
  fresh.SetBaseAddress(Uri("http://127.0.0.1:" + std::to_string(ClosedPort()) + "/"));
  EXPECT_THROW(fresh.Get("x"), HttpRequestError);  // a failed request counts as sent
  EXPECT_THROW(fresh.SetBaseAddress(Uri(fake_.BaseAddress())), InvalidOperationError);
  EXPECT_THROW(fresh.SetTimeout(milliseconds(5)), InvalidOperationError);
  fresh.ClearDefaultHeaders();
  fresh.AddDefaultHeader("X-Token", "still changeable");
}

TEST_F(HttpConnectionTest, DisposedConnectionRefusesEverything) {
  connection_.Dispose();
  connection_.Dispose();
  EXPECT_THROW(connection_.Get("x"), ObjectDisposedError);
  EXPECT_THROW(connection_.PostJson("x", "null"), ObjectDisposedError);
  EXPECT_THROW(connection_.SetBaseAddress(Uri(fake_.BaseAddress())), ObjectDisposedError);
  EXPECT_THROW(connection_.SetTimeout(milliseconds(5)), ObjectDisposedError);
  EXPECT_TRUE(fake_.Requests().empty());
}

TEST_F(HttpConnectionTest, RelativeTargetNeedsABaseAddress) {
  fake_.SetReply("/x", FakeReply(200, "ok"));
  HttpConnection bare;
  EXPECT_THROW(bare.Get("x"), InvalidOperationError);
  HttpConnection absolute;
  EXPECT_EQ(absolute.Get(fake_.BaseAddress() + "x").Body, "ok");
}

// The target is resolved before libcurl sees the address: a "/" in the base's fragment does not
// move it, and neither fragment is sent.
TEST_F(HttpConnectionTest, RequestGoesToTheResolvedTarget) {
  fake_.SetReply("/base/x", FakeReply(200, "ok"));
  std::string origin = "http://127.0.0.1:" + std::to_string(fake_.Port());
  for (const std::string& base : {origin + "/base/#/", origin + "/base/#a/../../y/"}) {
    SCOPED_TRACE(base);
    HttpConnection fresh;
    fresh.SetBaseAddress(Uri(base));
    EXPECT_EQ(fresh.Get("x?q=1#s/t").Body, "ok");
    Testing::RecordedRequest request = fake_.Requests().back();
    EXPECT_EQ(request.path, "/base/x");
    EXPECT_EQ(request.query, "q=1");
  }
}

TEST_F(HttpConnectionTest, FailureNamesMethodAndAddressButNoSecret) {
  HttpConnection fresh;
  std::string port = std::to_string(ClosedPort());
  fresh.SetBaseAddress(Uri("http://user:pa55word@127.0.0.1:" + port + "/base/"));
  fresh.AddDefaultHeader("X-Token", "t0ken-value");
  try {
    fresh.PostJson("createChannel?name=n&password=hunter2", "\"s3cret-body\"");
    FAIL() << "no failure";
  } catch (const HttpRequestError& e) {
    std::string message = e.what();
    EXPECT_THAT(message, HasSubstr("POST http://127.0.0.1:" + port + "/base/createChannel"));
    EXPECT_THAT(message, HasSubstr("connect"));
    for (const char* secret : {"hunter2", "pa55word", "t0ken-value", "s3cret-body", "?"}) {
      EXPECT_THAT(message, Not(HasSubstr(secret)));
    }
  }
}

TEST_F(HttpConnectionTest, TimeOutCoversTheWholeExchangeAndSaysSo) {
  fake_.SetReply("/slow", FakeReply(200, "late").Delay(milliseconds(30'000)));
  HttpConnection fresh;
  fresh.SetTimeout(milliseconds(250));
  fresh.SetBaseAddress(Uri(fake_.BaseAddress()));
  try {
    fresh.Get("slow?password=hunter2");
    FAIL() << "no time-out";
  } catch (const RequestTimeoutError& e) {
    EXPECT_STREQ(
        e.what(),
        "The request was canceled due to the configured time-out of 0.25 seconds elapsing.");
    std::string full = DescribeFailure(std::current_exception());
    EXPECT_THAT(full,
                HasSubstr("HttpRequestError: An error occurred while sending the request GET"));
    EXPECT_THAT(full, Not(HasSubstr("hunter2")));
  }
}

TEST_F(HttpConnectionTest, SpeaksOnlyHttpAndHttps) {
  HttpConnection local;
  local.SetBaseAddress(Uri("file:///etc/"));
  EXPECT_THROW(local.Get("passwd"), HttpRequestError);
}

// The user information of an address is no credential to send: over plain http it would travel
// in the clear, and no header beyond the ones set is sent.
TEST_F(HttpConnectionTest, UserInformationIsNeverSent) {
  fake_.SetReply("/base/x", FakeReply(200, "ok"));
  for (std::string user : {"alice:pa55word", "alice", ":pa55word"}) {
    SCOPED_TRACE(user);
    HttpConnection fresh;
    fresh.SetBaseAddress(
        Uri("http://" + user + "@127.0.0.1:" + std::to_string(fake_.Port()) + "/base/"));
    EXPECT_EQ(fresh.Get("x?y=1").Body, "ok");
    Testing::RecordedRequest request = fake_.Requests().back();
    EXPECT_EQ(request.path, "/base/x");
    EXPECT_EQ(request.Header("Authorization"), std::nullopt);
  }
}

// An address that libcurl does not read as written would be guessed at: "mailto:u@h:P" as
// http://h:P/ with a user, "http:/h:P/" as http://h:P/. Such a request fails before anything is
// sent, and its failure names neither the user information nor the query.
TEST_F(HttpConnectionTest, AddressesLibcurlDoesNotReadAreNeverRequested) {
  std::string host = "127.0.0.1:" + std::to_string(fake_.Port());
  struct Case {
    std::string base;
    std::string says;
  };
  for (const Case& c : {
           Case{"mailto:ops@" + host, "GET mailto:x: Unsupported protocol (Protocol \"mailto\""},
           Case{"urn:isbn:123", "GET urn:x: Unsupported protocol"},
           Case{"http:/" + host + "/", "GET http:/" + host + "/x: The address names no host."},
           Case{"https:" + host, "GET https:x: The address names no host."},
           Case{"http://u:pa55word@127.0.0.1:99999/",
                "GET http://127.0.0.1:99999/x: Invalid URI: The format of the URI could not be "
                "determined (Port number"},
       }) {
    SCOPED_TRACE(c.base);
    HttpConnection fresh;
    fresh.SetBaseAddress(Uri(c.base));
    EXPECT_FALSE(fresh.BaseAddress()->IsReadByLibcurl());
    try {
      fresh.Get("x?password=hunter2");
      ADD_FAILURE() << "no failure";
    } catch (const HttpRequestError& e) {
      EXPECT_THAT(e.what(), HasSubstr("An error occurred while sending the request " + c.says));
      EXPECT_THAT(e.what(), Not(HasSubstr("hunter2")));
      EXPECT_THAT(e.what(), Not(HasSubstr("pa55word")));
    }
  }
  EXPECT_TRUE(fake_.Requests().empty());
}

// Bodies are taken up to the bound exactly, however they are framed; one byte more fails,
// whether it is declared or streamed, and so does a body without end. The failure names the
// bound.
TEST_F(HttpConnectionTest, ReplyBodyIsBounded) {
  using Framing = FakeReply::Framing;
  constexpr std::size_t kBound = 3 << 20;
  EXPECT_EQ(connection_.MaxResponseBody(), HttpConnection::kMaxResponseBody);
  EXPECT_THROW(connection_.SetMaxResponseBody(0), ArgumentOutOfRangeError);
  connection_.SetMaxResponseBody(kBound);
  for (Framing framing : {Framing::Length, Framing::Chunked, Framing::UntilClose}) {
    SCOPED_TRACE(static_cast<int>(framing));
    fake_.SetReply("/fits", FakeReply().Stream(framing, kBound));
    fake_.SetReply("/over", FakeReply().Stream(framing, kBound + 1));
    fake_.SetReply("/endless",
                   FakeReply().Stream(framing, framing == Framing::Length
                                                   ? std::optional<std::uint64_t>(1ull << 40)
                                                   : std::nullopt));
    HttpResponse response = connection_.Get("fits");
    EXPECT_EQ(response.StatusCode, 200);
    EXPECT_EQ(response.Body, std::string(kBound, ' '));
    for (const char* path : {"over", "endless"}) {
      SCOPED_TRACE(path);
      try {
        connection_.Get(std::string(path) + "?q=1");
        ADD_FAILURE() << "no failure";
      } catch (const HttpRequestError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "An error occurred while sending the request GET " + fake_.BaseAddress() + path +
                      ": The reply body is larger than the limit of 3145728 bytes (3 MiB).");
      }
    }
  }
  EXPECT_THROW(connection_.SetMaxResponseBody(kBound), InvalidOperationError);
}

}  // namespace
}  // namespace Quellmark::Platform
