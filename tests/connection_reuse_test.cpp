// How many connections one run of the built program opens to services on one host.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "fake/fake_services.h"
#include "support/program_runner.h"
#include "support/tokens.h"

namespace Quellmark::Testing {
namespace {

TEST(ConnectionReuse, RenewalAccessTokenAndListingGoOverOneConnection) {
  // Proxy variables are cleared from the environment so the program's requests go straight to the
  // fake.
  ClearProxyEnvironment();
  FakeServices fake;
  ProgramRunner runner;
  // Each token request is answered with a token whose validity spans the present.
  fake.SetReply("/api/token/create?type=0", FakeReply(200, TokenValidBetween(-100, 900)));
  fake.SetReply("/api/token/create?type=1", FakeReply(200, TokenValidBetween(-100, 900)));
  fake.SetReply("/quellmark/getChannels", FakeReply(200, "[]", "application/json"));
  nlohmann::ordered_json doc;
  doc["sToken"] = TokenValidBetween(-900, 100);  // near its end: renewed
  doc["aToken"] = nullptr;                       // none: fetched
  doc["authServer"] = fake.BaseAddress();
  doc["appServer"] = fake.ChannelBaseAddress();
  std::string config = (runner.Home() / "cfg.json").string();
  runner.WriteFile(config, doc.dump());

  RunResult r = runner.Run({"list", "--config", config});

  EXPECT_EQ(r.status, Exited(ExitStatus::Success)) << r.err;
  auto requests = fake.Requests();
  // Exactly three requests arrive, in this order: the two token requests, then the channel
  // listing.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].query, "type=0");
  EXPECT_EQ(requests[1].query, "type=1");
  EXPECT_EQ(requests[2].path, "/quellmark/getChannels");
  // All three share one accepted connection, since both stored addresses point at the same fake.
  EXPECT_EQ(fake.ConnectionCount(), 1u);
}

}  // namespace
}  // namespace Quellmark::Testing
