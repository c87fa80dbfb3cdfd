/*
 * Wraps the account service's token endpoints over one connection. The constructor sets the
 * timeout and base address. Both token calls post a JSON-written string body to a query target and
 * turn the reply into an ApiResponse inside GuardedOperation. Dispose releases the connection.
 */
#include "api/account_client.h"

#include <utility>

#include "api/api_json_context.h"
#include "api/guarded_operation.h"
#include "platform/error.h"

namespace Quellmark::Client::Api {

namespace {

// The enumerator's underlying number as decimal text, for the `type` query parameter.
std::string TypeValue(TokenType type) { return std::to_string(static_cast<std::int32_t>(type)); }

}  // namespace

AccountClient::AccountClient(std::optional<std::chrono::milliseconds> timeout) {
  // Falls back to kDefaultTimeout when no timeout is given.
  connection_.SetTimeout(timeout.value_or(kDefaultTimeout));
  connection_.SetBaseAddress(DefaultBaseAddress());
}

AccountClient::~AccountClient() = default;

Platform::Uri AccountClient::DefaultBaseAddress() {
  return Platform::Uri("https://" QUELLMARK_SERVICE_HOST "/");
}

// Dereferenced without a check; the constructor and SetBaseAddress always store an address.
const Platform::Uri& AccountClient::BaseAddress() const { return *connection_.BaseAddress(); }

void AccountClient::SetBaseAddress(Platform::Uri address) {
  connection_.SetBaseAddress(std::move(address));
}

ApiResponse<std::string> AccountClient::LoginAsync(TokenType type, std::optional<std::string> email,
                                                   std::optional<std::string> password) {
  using Result = ApiResponse<std::string>;
  return detail::GuardedOperation([&] {
    // Thrown inside the guarded lambda, so what the caller sees is decided by GuardedOperation.
    if (!email) throw Platform::ArgumentNullError("Value cannot be null. (Parameter 'email')");
    // The email is escaped so that characters such as '&' or '=' cannot split the query.
    std::string target =
        "api/token/login?email=" + Platform::EscapeDataString(*email) + "&type=" + TypeValue(type);
    Platform::HttpResponse reply =
        connection_.PostJson(target, ApiJsonContext::Default().WriteString(password));
    // The body is read before the status check so that a failure can carry the server's text, or
    // "Unknown error" when it is empty.
    std::string text = reply.ReadAsString();
    if (reply.IsSuccessStatusCode()) return Result::Ok(std::move(text));
    return Result::Fail("Login failed: " + (text.empty() ? std::string("Unknown error") : text));
  });
}

ApiResponse<std::string> AccountClient::CreateTokenAsync(TokenType type,
                                                         std::optional<std::string> session_token) {
  using Result = ApiResponse<std::string>;
  return detail::GuardedOperation([&] {
    Platform::HttpResponse reply =
        connection_.PostJson("api/token/create?type=" + TypeValue(type),
                             ApiJsonContext::Default().WriteString(session_token));
    // A failed reply's body is not read; the message is always the same.
    if (!reply.IsSuccessStatusCode()) return Result::Fail("Access denied. Please login again.");
    return Result::Ok(reply.ReadAsString());
  });
}

void AccountClient::Dispose() { connection_.Dispose(); }

}  // namespace Quellmark::Client::Api
