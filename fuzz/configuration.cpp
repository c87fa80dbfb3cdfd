// The configuration file reader on arbitrary documents. A refused document raises JsonError, and
// every text that nlohmann-json refuses as JSON is refused (but for the well-formed JSON it
// refuses too); an accepted one writes back to a document that reads to the same values and
// writes the same.

#include "config/configuration.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "config/configuration_json_context.h"
#include "nlohmann_verdict.h"
#include "platform/error.h"
#include "platform/utf8.h"

namespace {

namespace Config = Quellmark::Client::Config;
namespace Platform = Quellmark::Platform;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "configuration: %s\n", what);
  std::abort();
}

std::optional<std::string> Repaired(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return Platform::ToWellFormedUtf8(*text);
}

bool SameValues(const Config::Configuration& written, const Config::Configuration& read) {
  return Repaired(written.SessionToken) == read.SessionToken &&
         Repaired(written.AccessToken) == read.AccessToken &&
         Repaired(written.AuthServerOverride) == read.AuthServerOverride &&
         Repaired(written.AppServerOverride) == read.AppServerOverride;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Config::ConfigurationJsonContext& context = Config::ConfigurationJsonContext::Default();
  const std::string_view document(reinterpret_cast<const char*>(data), size);

  std::optional<Config::Configuration> read;
  try {
    read = context.Read(document);
  } catch (const Platform::JsonError&) {
    return 0;
  }
  if (Quellmark::Fuzzing::JudgeWithNlohmann(document) ==
      Quellmark::Fuzzing::NlohmannVerdict::Refused) {
    Fail("a text that is not JSON was read");
  }
  if (!read) return 0;

  const std::string written = context.Write(*read);
  for (unsigned char c : written) {
    if (c < 0x20 || c > 0x7E) Fail("a character outside printable ASCII in the document");
  }
  std::optional<Config::Configuration> again;
  try {
    again = context.Read(written);
  } catch (const Platform::JsonError&) {
    Fail("a written document does not read back");
  }
  if (!again) Fail("a written document reads as null");
  if (!SameValues(*read, *again)) Fail("a written document reads back to other values");
  if (context.Write(*again) != written) Fail("writing again gives another document");
  return 0;
}
