// The system's JSON text escaping on arbitrary bytes: the output is ASCII only and reads back,
// as a JSON string, to the input with its ill-formed sequences replaced by U+FFFD.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "platform/json_text.h"
#include "platform/utf8.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "json_escape: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace Platform = Quellmark::Platform;
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  std::string escaped;
  Platform::AppendJsonEscaped(escaped, input);
  for (unsigned char c : escaped) {
    if (c < 0x20 || c > 0x7E) Fail("a character outside printable ASCII in the output");
  }

  const std::string quoted = Platform::JsonString(input);
  if (quoted != "\"" + escaped + "\"") Fail("JsonString is not the quoted escaped text");

  std::string appended = "x";
  Platform::AppendJsonEscaped(appended, input);
  if (std::string_view(appended).substr(1) != escaped) Fail("appending differs from escaping");

  nlohmann::json value;
  try {
    value = nlohmann::json::parse(quoted);
  } catch (const nlohmann::json::exception&) {
    Fail("the output is not a JSON string");
  }
  if (!value.is_string()) Fail("the output is not a JSON string");
  if (value.get_ref<const std::string&>() != Platform::ToWellFormedUtf8(input)) {
    Fail("the output does not read back to the input");
  }
  return 0;
}
