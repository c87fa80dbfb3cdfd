// Replies that never end or hold too much, run through the built program under a memory limit:
// once the body passes 256 MiB, or the list or the decoded text made of it would, the command
// fails with its own status and a message that names the limit, however the body is framed, and
// the program never holds more than a small multiple of it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fake/endless_http2.h"
#include "support/signed_in_program.h"
#include "support/tokens.h"

namespace Quellmark::Testing {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Framing = FakeReply::Framing;

constexpr const char* kLimitText =
    "The reply body is larger than the limit of 268435456 bytes (256 MiB).";
constexpr std::size_t kMiB = 1 << 20;
// A bounded run holds the body, a copy while it grows, libcurl and TLS; an unbounded one grows
// until its time-out, to gigabytes.
constexpr std::size_t kAddressSpace = 1536 * kMiB;
constexpr long kPeakResidentKib = 1024 * 1024;
// Where Debian's libcurl finds the certificates it trusts.
constexpr const char* kTrustedCertificates = "/etc/ssl/certs/ca-certificates.crt";

// AddressSanitizer reserves terabytes of address space, so its build cannot run under
// RLIMIT_AS; the peak resident size is checked in both builds.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSpaceCanBeLimited = false;
#else
constexpr bool kAddressSpaceCanBeLimited = true;
#endif

class ReplyBound : public ::testing::Test {
 protected:
  void SetUp() override {
    if (kAddressSpaceCanBeLimited) program_.Runner().LimitAddressSpace(kAddressSpace);
  }

  // The time-out stays far away, so that only the bound can end the run.
  RunResult Run(std::vector<std::string> args) {
    args.insert(args.end(), {"--timeout", "120"});
    RunResult r = program_.Run(args);
    EXPECT_GT(r.peak_resident_kib, 0) << "not measured";
    EXPECT_LT(r.peak_resident_kib, kPeakResidentKib);
    EXPECT_EQ(r.out, "");
    return r;
  }

  void ExpectChannelFailure(const RunResult& r, const std::string& address) {
    EXPECT_EQ(r.status, Exited(ExitStatus::ServiceFailed)) << r.err;
    EXPECT_THAT(
        r.err,
        StartsWith(
            "Request exception: Quellmark::Platform::HttpRequestError: An error occurred while "
            "sending the request GET " +
            address + ": " + kLimitText + "\n"));
    EXPECT_TRUE(program_.FileUnchanged());
  }

  SignedInProgram program_;
};

TEST_F(ReplyBound, EndsAListingWithoutLengthOrChunked) {
  for (Framing framing : {Framing::UntilClose, Framing::Chunked}) {
    SCOPED_TRACE(static_cast<int>(framing));
    program_.Fake().SetReply("/quellmark/getChannels",
                             FakeReply(200, "", "application/json").Stream(framing));
    RunResult r = Run({"list"});
    ExpectChannelFailure(r, program_.Fake().ChannelBaseAddress() + "getChannels");
  }
}

TEST_F(ReplyBound, EndsATokenRequestAsAFailedAuthentication) {
  program_.Store(program_.SessionToken(), std::nullopt);
  program_.Fake().SetReply("/api/token/create?type=1", FakeReply().Stream(Framing::UntilClose));
  RunResult r = Run({"list"});
  EXPECT_EQ(r.status, Exited(ExitStatus::NotAuthenticated)) << r.err;
  EXPECT_THAT(
      r.err,
      StartsWith(
          "Request exception: Quellmark::Platform::HttpRequestError: An error occurred while "
          "sending the request POST " +
          program_.Fake().BaseAddress() + "api/token/create: " + kLimitText));
  EXPECT_THAT(r.err, EndsWith("\nPlease login again\n"));
  EXPECT_TRUE(program_.FileUnchanged());
  EXPECT_TRUE(program_.RequestsTo("/quellmark/getChannels").empty());
}

// A declared length above the bound fails before any of the body is held.
TEST_F(ReplyBound, RefusesADeclaredLengthAboveItBeforeTheBody) {
  program_.Fake().SetReply(
      "/quellmark/channelHistory",
      FakeReply(200, "", "application/json").Stream(Framing::Length, 300 * kMiB));
  RunResult r = Run({"history", "4"});
  ExpectChannelFailure(r, program_.Fake().ChannelBaseAddress() + "channelHistory");
  EXPECT_LT(r.peak_resident_kib, 64 * 1024);
}

// Within the body bound a reply can still hold 89 million records ("{}," each), gigabytes as a
// list, or bytes that decode to three times as many: the list's and the decoded text's own
// bounds end the read, however far off a size guessed from the first records is, and a text past
// them is never made.
TEST_F(ReplyBound, EndsAReplyWithinTheBodyBoundAtTheListOrTextBound) {
  const std::string list_limit =
      "InvalidDataError: The list in the reply is larger than the limit of 268435456 bytes "
      "(256 MiB).";
  const std::string text_limit =
      "InvalidDataError: The text of the reply is larger than the limit of 268435456 bytes "
      "(256 MiB).";
  // Long enough to make a guess from the first 16 records a thousand times too short.
  std::string long_first = "[";
  for (int i = 0; i < 16; ++i) {
    long_first += R"({"padding":")" + std::string(3 << 10, 'x') + R"("},)";
  }
  enum Command { kList, kHistory };
  struct Case {
    std::string name;
    Command command;
    std::string head, unit, tail;  // of a body of exactly 256 MiB of JSON
    const std::string& failure;
    long peak_kib = kPeakResidentKib;
  };
  // The body and little more: nothing is made of it.
  constexpr long kBodyAlone = 384 * 1024;
  const Case cases[] = {
      {"ListOfTinyRecords", kList, "[", "{},", "{}]", list_limit},
      {"ListWithLongFirstRecords", kList, long_first, "{},", "{}]", list_limit},
      {"HistoryOfTinyRecords", kHistory, "[", "{},", "{}]", list_limit},
      {"HistoryWithLongFirstRecords", kHistory, long_first, "{},", "{}]", list_limit},
      {"HistoryWithOneLongText", kHistory, R"([{"message":")", "x", R"("}])", list_limit,
       kBodyAlone},
      {"HistoryOfIllFormedBytes", kHistory, R"([{"x":")", "\xFF", R"("}])", text_limit, kBodyAlone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ((256 * kMiB - c.head.size() - c.tail.size()) % c.unit.size(), 0u);
    program_.Fake().SetReply(
        c.command == kList ? "/quellmark/getChannels" : "/quellmark/channelHistory",
        FakeReply(200, "", "application/json")
            .Stream(Framing::Length, 256 * kMiB)
            .Pattern(c.head, c.unit, c.tail));
    RunResult r = Run(c.command == kList ? std::vector<std::string>{"list"}
                                         : std::vector<std::string>{"history", "4"});
    EXPECT_EQ(r.status, Exited(ExitStatus::ServiceFailed)) << r.err;
    EXPECT_THAT(r.err, StartsWith("Request exception: Quellmark::Platform::" + c.failure + "\n"));
    EXPECT_LT(r.peak_resident_kib, c.peak_kib);
    EXPECT_TRUE(program_.FileUnchanged());
  }
}

// libcurl speaks HTTP/2 over https when the server offers it (ALPN); the fake offers nothing
// else. The program is made to trust the fake's certificate in a mount namespace of its own.
TEST_F(ReplyBound, EndsAListingOverHttp2) {
  if (!std::filesystem::exists(kTrustedCertificates) || !ProgramRunner::CanBindFiles()) {
    GTEST_SKIP() << "needs root to put a certificate in place of " << kTrustedCertificates;
  }
  EndlessHttp2Service http2;
  std::filesystem::path trusted = program_.Runner().Home() / "trusted.pem";
  program_.Runner().WriteFile(trusted, http2.CertificatePem());
  program_.Runner().BindFile(trusted, kTrustedCertificates);
  program_.Store(program_.SessionToken(), program_.AccessToken(),
                 {{"appServer", http2.BaseAddress() + "quellmark/"}});
  RunResult r = Run({"list"});
  ExpectChannelFailure(r, http2.BaseAddress() + "quellmark/getChannels");
  EXPECT_EQ(http2.RequestCount(), 1u);
  EXPECT_EQ(http2.LastPath(), "/quellmark/getChannels");
}

}  // namespace
}  // namespace Quellmark::Testing
