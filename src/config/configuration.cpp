#include "config/configuration.h"

#include "config/configuration_json_context.h"
#include "config/configuration_path.h"
#include "config/file_system.h"
#include "platform/error.h"

namespace Quellmark::Client::Config {

const Platform::JwtReader& Configuration::TokenReader() {
  static const Platform::JwtReader reader;
  return reader;
}

bool Configuration::IsLoggedIn() const noexcept { return TokenReader().CanReadToken(SessionToken); }

Configuration Configuration::TryReadFrom(const std::optional<Platform::FileReference>& file) {
  Platform::FileReference target =
      file ? *file : Platform::FileReference(ConfigurationPath::GetDefaultConfigFilePath());
  if (FileSystem::IsExistingFile(target)) {
    try {
      return ReadFrom(target);
    } catch (...) {
      // Loading never fails because of the file; the next save replaces it.
    }
  }
  Configuration empty;
  empty.last_file_ = std::move(target);
  return empty;
}

Configuration Configuration::ReadFrom(const Platform::FileReference& file) {
  std::optional<Configuration> read =
      ConfigurationJsonContext::Default().Read(FileSystem::ReadWholeFile(file));
  if (!read) throw Platform::InvalidDataError("Cannot read file: " + file.Text());
  read->last_file_ = file;
  return std::move(*read);
}

void Configuration::WriteTo(const Platform::FileReference& file) {
  FileSystem::ReplaceFileContent(file, ConfigurationJsonContext::Default().Write(*this));
  last_file_ = file;
}

void Configuration::Save() {
  if (!last_file_) throw Platform::FileNotFoundError("lastFile is null, stopping before WriteTo.");
  Platform::FileReference target = *last_file_;
  WriteTo(target);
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
