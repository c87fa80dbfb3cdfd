#pragma once

#include "command_line/invocation.h"

namespace Quellmark::Client {

// The exit status of a run: what each handler returns and the process ends with. Where the
// operating system keeps 8 bits, -1 to -6 appear as 255 to 250.
enum class ExitStatus : int {
  // Also help, version and completion output.
  Success = CommandLine::kSuccessStatus,
  // The login failed or was refused.
  LoginFailed = -1,
  // `userinfo` without a readable stored session.
  NoStoredSession = -2,
  // `logout` with nothing stored.
  NothingStored = -3,
  // A channel command without valid authentication.
  NotAuthenticated = -4,
  // The channel service reported a failure.
  ServiceFailed = -5,
  // Empty login password; channel name or password of the wrong length; password not confirmed.
  InvalidInput = -6,
  // A parse error, or an unexpected failure (reported by the parser).
  Failure = CommandLine::kFailureStatus,
};

}  // namespace Quellmark::Client
