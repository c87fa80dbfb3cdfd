#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "config/configuration.h"

namespace Quellmark::Client::Config {

// The file form of a Configuration: one compact JSON object with "sToken", "aToken", the
// overrides "authServer" and "appServer" when present, and the derived "IsLoggedIn".
class ConfigurationJsonContext {
 public:
  // One shared, immutable instance per process.
  static const ConfigurationJsonContext& Default();

  // The exact bytes of the document, escaped the system's way, nothing after the closing brace.
  std::string Write(const Configuration& configuration) const;

  // Reads a whole document, a UTF-8 byte-order mark skipped: nullopt for the JSON literal null,
  // an unbound configuration for an object. Raises Platform::JsonError for anything else, for a
  // known key whose value is neither a string nor null, and for text that is not strict JSON
  // (comments, trailing commas, nesting deeper than 64, bad strings) wherever it stands, skipped
  // values included. Unknown keys are skipped; of repeated keys the last wins.
  std::optional<Configuration> Read(std::string_view document) const;

 private:
  ConfigurationJsonContext() = default;
};

}  // namespace Quellmark::Client::Config
