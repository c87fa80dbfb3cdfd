#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "api/api_response.h"
#include "api/token_type.h"
#include "platform/http_connection.h"
#include "platform/uri.h"

namespace Quellmark::Client::Api {

// The client of the account service: logs in and makes tokens. Its operations never raise;
// every failure comes back as a result.
class AccountClient {
 public:
  static constexpr std::chrono::milliseconds kDefaultTimeout{20'000};

  // Raises ArgumentOutOfRangeError for a time-out that is not positive or above 2147483647 ms.
  explicit AccountClient(std::optional<std::chrono::milliseconds> timeout = std::nullopt);
  virtual ~AccountClient();
  AccountClient(const AccountClient&) = delete;
  AccountClient& operator=(const AccountClient&) = delete;

  // The built-in address: HTTPS, the service host, path "/".
  static Platform::Uri DefaultBaseAddress();

  const Platform::Uri& BaseAddress() const;
  // Raises once a request was sent, or after Dispose.
  void SetBaseAddress(Platform::Uri address);

  // POST "api/token/login?email=...&type=N" with the password as a JSON string; the token is the
  // reply text on a 2xx status.
  ApiResponse<std::string> LoginAsync(TokenType type, std::optional<std::string> email,
                                      std::optional<std::string> password);
  // POST "api/token/create?type=N" with the session token as a JSON string.
  ApiResponse<std::string> CreateTokenAsync(TokenType type,
                                            std::optional<std::string> session_token);

  virtual void Dispose();

 private:
  Platform::HttpConnection connection_;
};

}  // namespace Quellmark::Client::Api
