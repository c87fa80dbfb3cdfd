#pragma once

#include <optional>
#include <string>

#include "platform/file_reference.h"
#include "platform/jwt_reader.h"

namespace Quellmark::Client::Config {

// What outlives one run: the two tokens and the service-address overrides, kept in one JSON file.
// A mutable object; two configurations are the same only when they are the same object.
class Configuration {
 public:
  Configuration() = default;

  std::optional<std::string> SessionToken;
  std::optional<std::string> AccessToken;
  std::optional<std::string> AuthServerOverride;
  std::optional<std::string> AppServerOverride;

  // The file this configuration was read from or last written to; absent until then.
  const std::optional<Platform::FileReference>& LastFile() const noexcept { return last_file_; }

  // The session token has the shape of a compact token; neither its lifetime nor its signature
  // counts.
  bool IsLoggedIn() const noexcept;

  // The configuration in the file, or in the default file when none is given. A missing,
  // unreadable or malformed file gives an empty configuration bound to it. Three failures
  // propagate: the default folder cannot be created, another run's save held the file for longer
  // than a load waits, or the file is larger than Platform::FileSystem::kWholeFileBound.
  static Configuration TryReadFrom(const std::optional<Platform::FileReference>& file);

  // Raises the file system's or the reader's failure, and Platform::InvalidDataError
  // "Cannot read file: <path as given>" for a document that is the JSON literal null.
  static Configuration ReadFrom(const Platform::FileReference& file);

  // Writes this configuration into the file (see Platform::FileSystem::ReplaceFileContent for what
  // stands at the path), then binds this configuration to it. On failure the old binding stays.
  void WriteTo(const Platform::FileReference& file);

  // WriteTo(LastFile()); Platform::FileNotFoundError when unbound.
  void Save();

  // Save(), but only while the file still holds the session this configuration last read from it
  // or wrote to it, checked and written under the file's lock. False, the file left as another
  // run left it and the binding unchanged, when that run has logged out or in meanwhile.
  bool SaveIfSessionUnchanged();

  // None when the token fails the shape test; Platform::TokenError when it has the shape but
  // does not decode.
  std::optional<Platform::DecodedToken> TryReadSessionToken() const;
  std::optional<Platform::DecodedToken> TryReadAccessToken() const;

  // The one token reader every configuration shares, made on first use.
  static const Platform::JwtReader& TokenReader();

 private:
  bool WriteTo(const Platform::FileReference& file, bool only_if_session_unchanged);

  std::optional<Platform::FileReference> last_file_;
  // The session token as the file held it when this configuration last read or wrote it.
  std::optional<std::string> stored_session_;
};

}  // namespace Quellmark::Client::Config
