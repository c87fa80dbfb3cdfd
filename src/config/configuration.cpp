/*
 * Loads, saves and decodes the client configuration file. A read parses the file through
 * ConfigurationJsonContext and records both the file and the session token it held. Each later
 * write goes through FileSystem::ReplaceFileContent. When asked, it writes only while the file
 * still holds that recorded session, so a save cannot undo another run's login or logout.
 */
#include "config/configuration.h"

#include "config/configuration_json_context.h"
#include "config/configuration_path.h"
#include "platform/error.h"
#include "platform/file_system.h"

namespace Quellmark::Client::Config {

const Platform::JwtReader& Configuration::TokenReader() {
  static const Platform::JwtReader reader;
  return reader;
}

bool Configuration::IsLoggedIn() const noexcept { return TokenReader().CanReadToken(SessionToken); }

Configuration Configuration::TryReadFrom(const std::optional<Platform::FileReference>& file) {
  // Resolving the default path may create its folder; that failure lies outside the try below and
  // propagates.
  Platform::FileReference target =
      file ? *file : Platform::FileReference(ConfigurationPath::GetDefaultConfigFilePath());
  if (Platform::FileSystem::IsExistingFile(target)) {
    try {
      return ReadFrom(target);
    } catch (const Platform::FileLockTimeoutError&) {
      throw;  // an empty configuration would drop what the file holds at the next save
    } catch (const Platform::FileTooLargeError&) {
      throw;  // no configuration, but not to be replaced unread either
    } catch (...) {
      // Loading never fails because of what the file holds; the next save replaces it.
    }
  }
  // Bound to the target so that Save writes there; stored_session_ stays absent, so
  // SaveIfSessionUnchanged then writes only while the file holds no readable session.
  Configuration empty;
  empty.last_file_ = std::move(target);
  return empty;
}

Configuration Configuration::ReadFrom(const Platform::FileReference& file) {
  std::optional<Configuration> read =
      ConfigurationJsonContext::Default().Read(Platform::FileSystem::ReadWholeFile(file));
  if (!read) throw Platform::InvalidDataError("Cannot read file: " + file.Text());
  read->last_file_ = file;
  read->stored_session_ = read->SessionToken;
  return std::move(*read);
}

void Configuration::WriteTo(const Platform::FileReference& file) { WriteTo(file, false); }

bool Configuration::WriteTo(const Platform::FileReference& file, bool only_if_session_unchanged) {
  Platform::FileSystem::WriteCondition unchanged;
  if (only_if_session_unchanged) {
    // Runs on the file's current content, absent when there is none. Example: this run read
    // session "s1", then another run logged out and wrote null; the check parses no session, which
    // differs from "s1", so nothing is written.
    unchanged = [this](const std::optional<std::string>& stored) {
      // Read as a load reads it: a file that does not load holds no session.
      std::optional<std::string> session;
      if (stored) {
        try {
          if (auto read = ConfigurationJsonContext::Default().Read(*stored)) {
            session = std::move(read->SessionToken);
          }
        } catch (...) {
        }
      }
      return session == stored_session_;
    };
  }
  if (!Platform::FileSystem::ReplaceFileContent(
          file, ConfigurationJsonContext::Default().Write(*this), unchanged)) {
    return false;
  }
  // Reached only after a successful write, so a refused conditional write leaves both the binding
  // and the recorded session as they were.
  last_file_ = file;
  stored_session_ = SessionToken;
  return true;
}

void Configuration::Save() {
  if (!last_file_) throw Platform::FileNotFoundError("lastFile is null, stopping before WriteTo.");
  // A copy, so that WriteTo's parameter is not the member it reassigns.
  Platform::FileReference target = *last_file_;
  WriteTo(target, false);
}

bool Configuration::SaveIfSessionUnchanged() {
  if (!last_file_) throw Platform::FileNotFoundError("lastFile is null, stopping before WriteTo.");
  Platform::FileReference target = *last_file_;
  return WriteTo(target, true);
}

std::optional<Platform::DecodedToken> Configuration::TryReadSessionToken() const {
  if (!TokenReader().CanReadToken(SessionToken)) return std::nullopt;
  return TokenReader().ReadToken(*SessionToken);
}

std::optional<Platform::DecodedToken> Configuration::TryReadAccessToken() const {
  if (!TokenReader().CanReadToken(AccessToken)) return std::nullopt;
  return TokenReader().ReadToken(*AccessToken);
}

}  // namespace Quellmark::Client::Config
