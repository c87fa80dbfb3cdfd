/*
 * Finds where the configuration file lives: an absolute XDG_CONFIG_HOME, else HOME's .config, else
 * an empty folder. The default file path joins the folder name and the file name after creating
 * the folder owner-only.
 */
#include "config/configuration_path.h"

#include <cstdlib>

#include "platform/file_system.h"

namespace Quellmark::Client::Config {

std::string ConfigurationPath::GetApplicationDataFolder() {
  const char* config_home = std::getenv("XDG_CONFIG_HOME");
  if (config_home != nullptr && config_home[0] == '/') return config_home;
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') return Platform::FileSystem::Join(home, ".config");
  return {};
}

std::string ConfigurationPath::GetDefaultConfigFilePath() {
  std::string folder = Platform::FileSystem::Join(GetApplicationDataFolder(), kFolderName);
  Platform::FileSystem::CreateOwnerOnlyDirectories(folder);
  return Platform::FileSystem::Join(folder, kFileName);
}

}  // namespace Quellmark::Client::Config
