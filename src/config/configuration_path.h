#pragma once

#include <string>
#include <string_view>

namespace Quellmark::Client::Config {

class ConfigurationPath {
 public:
  static constexpr std::string_view kFolderName = "Quellmark";
  static constexpr std::string_view kFileName = "config.json";

  ConfigurationPath() = delete;

  // The current user's roaming application-data folder: $XDG_CONFIG_HOME when it is an absolute
  // path, else $HOME/.config; empty when neither can be had.
  static std::string GetApplicationDataFolder();

  // "Quellmark/config.json" in that folder. Creates the folder (owner-only) on every call and
  // raises the file system's failure when it cannot.
  static std::string GetDefaultConfigFilePath();
};

}  // namespace Quellmark::Client::Config
