/*
 * Tests where the default configuration file lands and what making its folder does.
 * DefaultLocationTest clears HOME and XDG_CONFIG_HOME and moves the working folder into a fresh
 * TestFolder, so each test sets only the variables it needs; TearDown puts all of it back. The
 * tests cover an absolute XDG_CONFIG_HOME winning over HOME, a relative one being ignored, and the
 * working folder used when neither variable helps. They also check the owner-only mode of new
 * folders, an existing folder's mode being kept, and a creation failure reaching both
 * GetDefaultConfigFilePath and Configuration::TryReadFrom.
 */
#include "config/configuration_path.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "config/configuration.h"
#include "platform/error.h"
#include "support/test_folder.h"

namespace Quellmark::Client::Config {
namespace {

using Testing::Entries;
using Testing::Mode;
using Testing::TestFolder;
using Testing::WriteFile;

// Points the user's folders into a fresh folder and works there; everything is put back after.
class DefaultLocationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Remember also unsets each variable, so every test starts with neither set and sees only what
    // it sets itself.
    Remember("HOME");
    Remember("XDG_CONFIG_HOME");
    old_folder_ = std::filesystem::current_path();
    // The no-HOME case makes its folder relative to the working folder, so that must be the test
    // folder and not wherever the runner started.
    std::filesystem::current_path(folder_.Path());
  }

  void TearDown() override {
    std::filesystem::current_path(old_folder_);
    // A variable that was absent at SetUp is unset again rather than set to an empty value.
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

  static void Set(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }
  static void Unset(const char* name) { ::unsetenv(name); }

  TestFolder folder_;

 private:
  void Remember(const char* name) {
    const char* value = std::getenv(name);
    // nullopt records "was unset", which TearDown must tell apart from a variable set to the empty
    // string.
    saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    Unset(name);
  }

  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
  std::filesystem::path old_folder_;
};

TEST_F(DefaultLocationTest, AbsoluteConfigHomeIsTheApplicationDataFolder) {
  // HOME is set as well so the test shows XDG_CONFIG_HOME taking precedence; the last check
  // confirms nothing was made under home.
  Set("HOME", folder_ / "home");
  Set("XDG_CONFIG_HOME", folder_ / "xdg");
  std::string path = ConfigurationPath::GetDefaultConfigFilePath();

  EXPECT_EQ(path, folder_ / "xdg/Quellmark/config.json");
  EXPECT_EQ(Mode(folder_ / "xdg/Quellmark"), 0700u);
  // Creating xdg/Quellmark also makes the missing xdg parent, and that parent is owner-only too.
  EXPECT_EQ(Mode(folder_ / "xdg"), 0700u) << "missing parents are owner-only too";
  EXPECT_TRUE(Entries(folder_ / "xdg/Quellmark").empty()) << "no file before the first save";
  EXPECT_FALSE(std::filesystem::exists(folder_ / "home"));
}

TEST_F(DefaultLocationTest, RelativeConfigHomeFallsBackToHome) {
  Set("HOME", folder_ / "home");
  // A relative XDG_CONFIG_HOME is not absolute, so HOME/.config is used and no "relative" folder
  // appears in the working folder.
  Set("XDG_CONFIG_HOME", "relative");
  EXPECT_EQ(ConfigurationPath::GetDefaultConfigFilePath(),
            folder_ / "home/.config/Quellmark/config.json");
  EXPECT_FALSE(std::filesystem::exists(folder_ / "relative"));
}

TEST_F(DefaultLocationTest, WithoutHomeTheFolderIsMadeInTheWorkingFolder) {
  // With neither variable set the folder is empty, so the reference keeps the relative text
  // "Quellmark/config.json" while FullPath resolves it against the working folder.
  EXPECT_EQ(ConfigurationPath::GetApplicationDataFolder(), "");
  Configuration c = Configuration::TryReadFrom(std::nullopt);

  ASSERT_TRUE(c.LastFile());
  EXPECT_EQ(c.LastFile()->Text(), "Quellmark/config.json");
  EXPECT_EQ(c.LastFile()->FullPath(), std::filesystem::current_path() / "Quellmark/config.json");
  EXPECT_EQ(Mode(folder_ / "Quellmark"), 0700u);
}

TEST_F(DefaultLocationTest, TryReadFromWithoutAFileUsesTheDefaultFile) {
  // Pointing XDG_CONFIG_HOME at the test folder itself puts the file at
  // folder_/Quellmark/config.json.
  Set("XDG_CONFIG_HOME", folder_.Path().string());
  Configuration c = Configuration::TryReadFrom(std::nullopt);
  EXPECT_FALSE(c.SessionToken);
  EXPECT_EQ(c.LastFile()->Text(), folder_ / "Quellmark/config.json");
  // Loading makes the folder but never the file; the file first appears with the Save below.
  EXPECT_TRUE(Entries(folder_ / "Quellmark").empty());

  c.SessionToken = "a.b.c";
  c.Save();
  // A second default load finds the file that Save wrote through the bound reference.
  EXPECT_EQ(Configuration::TryReadFrom(std::nullopt).SessionToken, "a.b.c");
}

TEST_F(DefaultLocationTest, ExistingFolderKeepsItsMode) {
  Set("XDG_CONFIG_HOME", folder_.Path().string());
  // A folder that already exists keeps its 0755; only folders the call creates are narrowed to
  // 0700.
  std::filesystem::create_directory(folder_ / "Quellmark");
  ::chmod((folder_ / "Quellmark").c_str(), 0755);
  ConfigurationPath::GetDefaultConfigFilePath();
  EXPECT_EQ(Mode(folder_ / "Quellmark"), 0755u);
}

TEST_F(DefaultLocationTest, FailureToCreateTheFolderPropagates) {
  Set("XDG_CONFIG_HOME", folder_.Path().string());
  // A regular file where the folder belongs makes folder creation fail, and TryReadFrom passes
  // that IoError on instead of loading empty.
  WriteFile(folder_ / "Quellmark", "a file in the folder's place");
  EXPECT_THROW(ConfigurationPath::GetDefaultConfigFilePath(), Platform::IoError);
  EXPECT_THROW(Configuration::TryReadFrom(std::nullopt), Platform::IoError);
}

}  // namespace
}  // namespace Quellmark::Client::Config
