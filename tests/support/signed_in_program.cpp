/*
 * Gives a test the built program already configured against the fake services. The constructor
 * writes a configuration file in the runner's home holding fresh tokens and the fakes' addresses,
 * and Run() points every run at that file. Store() rewrites it and records its text so
 * FileUnchanged() can tell whether a run rewrote it.
 */
#include "support/signed_in_program.h"

#include "support/tokens.h"

namespace Quellmark::Testing {

SignedInProgram::SignedInProgram(FakeServices::Transport transport)
    : fake_(transport),
      session_(TokenValidBetween(-100, 3600)),
      access_(TokenValidBetween(-10, 600)) {
  ClearProxyEnvironment();
  Store(session_, access_);
}

std::string SignedInProgram::ConfigFile() const { return (runner_.Home() / "cfg.json").string(); }

RunResult SignedInProgram::Run(std::vector<std::string> args, const std::string& input) const {
  // The option goes after the first word, e.g. {"a","b"} becomes {"a","--config",FILE,"b"}; empty
  // args get just the option.
  auto at = args.empty() ? args.end() : args.begin() + 1;
  args.insert(at, {"--config", ConfigFile()});
  return runner_.Run(args, input);
}

void SignedInProgram::Store(const std::optional<std::string>& session,
                            const std::optional<std::string>& access,
                            const nlohmann::ordered_json& extra) {
  nlohmann::ordered_json doc;
  doc["sToken"] = session ? nlohmann::ordered_json(*session) : nlohmann::ordered_json();
  doc["aToken"] = access ? nlohmann::ordered_json(*access) : nlohmann::ordered_json();
  doc["authServer"] = fake_.BaseAddress();
  doc["appServer"] = fake_.ChannelBaseAddress();
  doc["IsLoggedIn"] = false;
  for (const auto& [key, value] : extra.items()) doc[key] = value;
  runner_.WriteFile(ConfigFile(), doc.dump());
  // Read back rather than kept from dump(), so the comparison is with the exact bytes written.
  stored_ = runner_.ReadFile(ConfigFile());
}

bool SignedInProgram::FileUnchanged() const { return runner_.ReadFile(ConfigFile()) == stored_; }

std::vector<RecordedRequest> SignedInProgram::RequestsTo(const std::string& path) const {
  std::vector<RecordedRequest> found;
  for (auto& request : fake_.Requests()) {
    if (request.path == path) found.push_back(request);
  }
  return found;
}

}  // namespace Quellmark::Testing
