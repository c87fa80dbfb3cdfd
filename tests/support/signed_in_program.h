#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "fake/fake_services.h"
#include "support/program_runner.h"

namespace Quellmark::Testing {

// The built program pointed at the fake services through its own configuration file, which holds
// a running session and a running access token: a channel command passes the authentication step
// without any token request.
class SignedInProgram {
 public:
  explicit SignedInProgram(FakeServices::Transport transport = FakeServices::Transport::Http);

  // Runs `args` with "--config FILE" after the command word.
  RunResult Run(std::vector<std::string> args, const std::string& input = {}) const;

  // Replaces the stored tokens (nullopt stores JSON null); `extra` members are added or replace.
  void Store(const std::optional<std::string>& session, const std::optional<std::string>& access,
             const nlohmann::ordered_json& extra = nlohmann::ordered_json::object());

  FakeServices& Fake() { return fake_; }
  const FakeServices& Fake() const { return fake_; }
  ProgramRunner& Runner() { return runner_; }
  std::string ConfigFile() const;
  const std::string& SessionToken() const { return session_; }
  const std::string& AccessToken() const { return access_; }
  // The file as the last Store wrote it, and whether it still is so.
  const std::string& StoredText() const { return stored_; }
  bool FileUnchanged() const;

  // Requests that reached `path` (without query), in order.
  std::vector<RecordedRequest> RequestsTo(const std::string& path) const;

 private:
  FakeServices fake_;
  ProgramRunner runner_;
  std::string session_;
  std::string access_;
  std::string stored_;
};

}  // namespace Quellmark::Testing
