// The HTTP library is loaded at the first request; a library that cannot be loaded fails that
// request like any other failure of the exchange.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "fake/fake_services.h"
#include "support/program_runner.h"

namespace Quellmark::Testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// The failure is raised while the library is being loaded once for the process: it must come
// back as the command's failure, not end the process by a signal.
TEST(HttpLibrary, OneThatCannotBeLoadedFailsTheRequestAndNotTheProcess) {
  ClearProxyEnvironment();
  FakeServices fake;
  ProgramRunner runner;
  std::filesystem::path folder = runner.Home() / "lib";
  std::filesystem::create_directories(folder);
  runner.WriteFile(folder / "libcurl.so.4", "not a library\n");
  runner.SetEnv("LD_LIBRARY_PATH", folder.string());
  nlohmann::ordered_json doc;
  doc["authServer"] = fake.BaseAddress();
  std::string config = (runner.Home() / "cfg.json").string();
  runner.WriteFile(config, doc.dump());

  RunResult r = runner.Run({"login", "a@b.example", "pw", "--config", config});

  EXPECT_EQ(r.status, Exited(ExitStatus::LoginFailed)) << r.err;
  EXPECT_THAT(r.err, StartsWith("Request exception: Quellmark::Platform::HttpRequestError: The "
                                "HTTP library libcurl.so.4 could not be loaded: "));
  EXPECT_THAT(r.err, HasSubstr("\n   at Quellmark::Client::Api::AccountClient::LoginAsync"));
  EXPECT_TRUE(fake.Requests().empty());
}

}  // namespace
}  // namespace Quellmark::Testing
