/*
 * Tests Configuration as a store bound to one file. TryReadFrom loads leniently: a missing,
 * malformed or wrong-typed file gives an empty configuration still bound to its path. ReadFrom
 * raises the file system's or the reader's failure instead. Save and WriteTo write a compact
 * document in a fixed key order with IsLoggedIn derived from the session token, and the tests
 * check what a failed write leaves untouched, file modes, symbolic links, and
 * SaveIfSessionUnchanged against another run's changes. The last tests cover the shape check and
 * decoding of both tokens through one shared reader.
 */
#include "config/configuration.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/error.h"
#include "support/test_folder.h"

namespace Quellmark::Client::Config {
namespace {

using Platform::FileReference;
using ::testing::ElementsAre;
using Testing::Entries;
using ::testing::HasSubstr;
using Testing::Mode;
using Testing::ReadFile;
using Testing::TestFolder;
using Testing::WriteFile;

// What Save writes with no tokens and no overrides: both tokens appear as null, while absent
// overrides are left out altogether.
constexpr std::string_view kLoggedOut = R"({"sToken":null,"aToken":null,"IsLoggedIn":false})";
// Header {"alg":"HS256"}, payload {"sub":"1","exp":1700000000}.
constexpr const char* kToken = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIiwiZXhwIjoxNzAwMDAwMDAwfQ.c2ln";

// Only the four stored values; a loaded configuration can be empty yet bound, so LastFile and
// IsLoggedIn are checked on their own.
bool IsEmpty(const Configuration& c) {
  return !c.SessionToken && !c.AccessToken && !c.AuthServerOverride && !c.AppServerOverride;
}

class ConfigurationFileTest : public ::testing::Test {
 protected:
  TestFolder folder_;
  // Built from folder_, which works only because members are initialised in declaration order and
  // folder_ comes first.
  std::string file_ = folder_ / "config.json";
};

TEST_F(ConfigurationFileTest, NewConfigurationIsEmptyAndUnbound) {
  Configuration c;
  EXPECT_TRUE(IsEmpty(c));
  EXPECT_FALSE(c.LastFile());
  EXPECT_FALSE(c.IsLoggedIn());
}

// Loading binds to the path even when no file is there, and the empty listing shows loading did
// not create one.
TEST_F(ConfigurationFileTest, MissingFileLoadsEmptyAndBoundWithoutCreatingIt) {
  Configuration c = Configuration::TryReadFrom(FileReference(file_));
  EXPECT_TRUE(IsEmpty(c));
  ASSERT_TRUE(c.LastFile());
  EXPECT_EQ(c.LastFile()->Text(), file_);
  EXPECT_TRUE(Entries(folder_.Path()).empty());
}

TEST_F(ConfigurationFileTest, FileInAMissingFolderLoadsEmptyAndTheFolderIsNotCreated) {
  std::string file = folder_ / "missing/config.json";
  Configuration c = Configuration::TryReadFrom(FileReference(file));
  EXPECT_TRUE(IsEmpty(c));
  EXPECT_EQ(c.LastFile()->Text(), file);
  EXPECT_TRUE(Entries(folder_.Path()).empty());
  // Save never creates a folder, so with the parent missing it raises and the test folder stays
  // empty.
  EXPECT_THROW(c.Save(), Platform::IoError);
  EXPECT_TRUE(Entries(folder_.Path()).empty());
}

TEST_F(ConfigurationFileTest, FolderInThePlaceOfTheFileLoadsEmpty) {
  // A folder in the file's place loads empty and bound instead of failing.
  Configuration c = Configuration::TryReadFrom(FileReference(folder_.Path().string()));
  EXPECT_TRUE(IsEmpty(c));
  EXPECT_EQ(c.LastFile()->Text(), folder_.Path().string());
}

class UnreadableFileTest : public ConfigurationFileTest,
                           public ::testing::WithParamInterface<const char*> {};

// Each parameter is a document the reader rejects; the configuration is then empty as a whole, so
// the valid aToken beside a numeric sToken is dropped too.
TEST_P(UnreadableFileTest, LoadsEmptyAndBoundSilently) {
  WriteFile(file_, GetParam());
  Configuration c = Configuration::TryReadFrom(FileReference(file_));
  EXPECT_TRUE(IsEmpty(c));
  EXPECT_EQ(c.LastFile()->Text(), file_);
  EXPECT_EQ(ReadFile(file_), GetParam()) << "loading never changes the file";
}

// The literal null, an array, empty text, a comment, a wrong-typed field, a trailing comma and an
// unclosed object.
INSTANTIATE_TEST_SUITE_P(Contents, UnreadableFileTest,
                         ::testing::Values("null", "[]", "", "{\"sToken\":\"s\"/* c */}",
                                           "{\"sToken\":5,\"aToken\":\"a\"}", "{\"sToken\":\"s\",}",
                                           "{\"authServer\":\"u\""));

// Unlike a bad file, one too large for any configuration is no empty one: the next save would
// replace it unread.
TEST_F(ConfigurationFileTest, FileLargerThanAnyConfigurationIsAFailureNotAnEmptyConfiguration) {
  WriteFile(file_, "{}");
  // Growing the file to 3 GiB takes little disk because it is sparse, yet it is far over the 16
  // MiB the message names.
  std::filesystem::resize_file(file_, std::uintmax_t{3} << 30);  // sparse
  try {
    Configuration::TryReadFrom(FileReference(file_));
    FAIL() << "loaded";
  } catch (const Platform::FileTooLargeError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot read '" + file_ + "': the file is larger than 16 MiB");
  }
  // The unchanged size shows the failed load left the file alone.
  EXPECT_EQ(std::filesystem::file_size(file_), std::uintmax_t{3} << 30);
}

TEST_F(ConfigurationFileTest, ReadFromRaisesForTheLiteralNullNamingThePathAsGiven) {
  // The literal null, even with spaces around it, raises InvalidDataError rather than loading
  // empty.
  WriteFile(file_, " null ");
  // A relative reference keeps its text; the message shows that text, not the full path.
  std::filesystem::path old = std::filesystem::current_path();
  std::filesystem::current_path(folder_.Path());
  // Made while the working folder is the test folder; the read still finds the file after the
  // folder is restored, so the full path is fixed at construction.
  FileReference reference("./config.json");
  std::filesystem::current_path(old);
  try {
    Configuration::ReadFrom(reference);
    FAIL() << "read";
  } catch (const Platform::InvalidDataError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot read file: ./config.json");
  }
}

TEST_F(ConfigurationFileTest, ReadFromRaisesTheFileSystemsFailure) {
  // A missing file and a folder both raise IoError here, where TryReadFrom would load empty.
  EXPECT_THROW(Configuration::ReadFrom(FileReference(file_)), Platform::IoError);
  EXPECT_THROW(Configuration::ReadFrom(FileReference(folder_.Path().string())), Platform::IoError);
}

TEST_F(ConfigurationFileTest, ReadFromRaisesTheReadersFailure) {
  // The same wrong-typed document that TryReadFrom loads as empty raises JsonError here.
  WriteFile(file_, "{\"sToken\":5}");
  EXPECT_THROW(Configuration::ReadFrom(FileReference(file_)), Platform::JsonError);
}

TEST_F(ConfigurationFileTest, StoredIsLoggedInHasNoEffect) {
  // A stored IsLoggedIn is ignored on load; Save derives it again from the session token, here
  // giving false.
  WriteFile(file_, R"({"IsLoggedIn":true})");
  Configuration c = Configuration::ReadFrom(FileReference(file_));
  EXPECT_TRUE(IsEmpty(c));
  EXPECT_FALSE(c.IsLoggedIn());
  c.Save();
  EXPECT_EQ(ReadFile(file_), kLoggedOut);
}

TEST_F(ConfigurationFileTest, HandWrittenFileIsRewrittenCompactInTheFixedOrder) {
  // A byte order mark, indentation, an unknown "extra" key and a "LastFile" key are all accepted;
  // the binding stays the loaded path.
  WriteFile(file_,
            "\xEF\xBB\xBF{\n  \"appServer\": \"https://c.example/\",\n  \"extra\": [1, 2],\n"
            "  \"LastFile\": \"elsewhere\",\n  \"authServer\": \"a&b\\u00e9\",\n"
            "  \"sToken\": null\n}\n");
  Configuration c = Configuration::TryReadFrom(FileReference(file_));
  EXPECT_EQ(c.AuthServerOverride, "a&b\xC3\xA9");
  EXPECT_EQ(c.LastFile()->Text(), file_);
  c.SessionToken = kToken;
  c.Save();
  EXPECT_EQ(ReadFile(file_), std::string(R"({"sToken":")") + kToken +
                                 R"(","aToken":null,"authServer":"a\u0026b\u00E9",)"
                                 R"("appServer":"https://c.example/","IsLoggedIn":true})");
}

TEST_F(ConfigurationFileTest, MalformedFileIsReplacedByTheNextSave) {
  // The valid authServer is lost with the bad sToken, so the save below carries no override
  // forward.
  WriteFile(file_, R"({"authServer":"u","sToken":7})");
  Configuration c = Configuration::TryReadFrom(FileReference(file_));
  c.SessionToken = kToken;
  c.Save();
  EXPECT_EQ(ReadFile(file_),
            std::string(R"({"sToken":")") + kToken + R"(","aToken":null,"IsLoggedIn":true})");
}

// Clearing both tokens keeps both overrides and makes IsLoggedIn false.
TEST_F(ConfigurationFileTest, LogoutKeepsTheOverrides) {
  WriteFile(file_, std::string(R"({"sToken":")") + kToken +
                       R"(","aToken":"a.b.c","authServer":"u","appServer":"p"})");
  Configuration c = Configuration::TryReadFrom(FileReference(file_));
  EXPECT_TRUE(c.IsLoggedIn());
  c.SessionToken.reset();
  c.AccessToken.reset();
  c.Save();
  EXPECT_EQ(ReadFile(file_),
            R"({"sToken":null,"aToken":null,"authServer":"u","appServer":"p","IsLoggedIn":false})");
}

TEST_F(ConfigurationFileTest, SaveOnAnUnboundConfigurationWritesNothing) {
  Configuration c;
  try {
    // With no binding Save raises FileNotFoundError before writing anything and leaves the
    // configuration unbound.
    c.Save();
    FAIL() << "saved";
  } catch (const Platform::FileNotFoundError& e) {
    EXPECT_EQ(std::string(e.what()), "lastFile is null, stopping before WriteTo.");
  }
  EXPECT_FALSE(c.LastFile());
}

TEST_F(ConfigurationFileTest, WriteToBindsAndMakesAnOwnerOnlyFileWhoseModeLaterSavesKeep) {
  Configuration c;
  c.WriteTo(FileReference(file_));
  ASSERT_TRUE(c.LastFile());
  EXPECT_EQ(c.LastFile()->Text(), file_);
  EXPECT_EQ(ReadFile(file_), kLoggedOut);
  EXPECT_EQ(Mode(file_), 0600u);

  ::chmod(file_.c_str(), 0640);
  c.AccessToken = "a.b.c";
  c.Save();
  EXPECT_EQ(Mode(file_), 0640u);
  EXPECT_EQ(ReadFile(file_), R"({"sToken":null,"aToken":"a.b.c","IsLoggedIn":false})");
  EXPECT_THAT(Entries(folder_.Path()), ElementsAre("config.json"));
}

TEST_F(ConfigurationFileTest, FailedSaveKeepsTheFileAndTheBindingAndLeavesNothingBehind) {
  WriteFile(file_, "{\"sToken\":\"old\"}");
  Configuration c = Configuration::TryReadFrom(FileReference(file_));
  std::string blocked = folder_ / "blocked";
  std::filesystem::create_directory(blocked);
  WriteFile(blocked + "/inside", "x");

  c.SessionToken = "new";
  try {
    // Writing over a folder that holds a file fails; the binding, the old file's content and both
    // folder listings stay as they were.
    c.WriteTo(FileReference(blocked));
    FAIL() << "wrote over a folder";
  } catch (const Platform::IoError& e) {
    EXPECT_THAT(e.what(), HasSubstr(blocked));
    EXPECT_THAT(e.what(), HasSubstr("directory"));
  }
  EXPECT_EQ(c.LastFile()->Text(), file_);
  EXPECT_THAT(Entries(folder_.Path()), ElementsAre("blocked", "config.json"));
  EXPECT_THAT(Entries(blocked), ElementsAre("inside"));
  EXPECT_EQ(ReadFile(file_), "{\"sToken\":\"old\"}");

  // The failed WriteTo did not rebind, so Save writes the originally loaded file.
  c.Save();  // tries the old file again
  EXPECT_EQ(ReadFile(file_), R"({"sToken":"new","aToken":null,"IsLoggedIn":false})");
}

TEST_F(ConfigurationFileTest, SaveThroughASymbolicLinkReplacesItsTargetAndKeepsTheLink) {
  std::filesystem::create_directory(folder_ / "real");
  std::string target = folder_ / "real/settings.json";
  WriteFile(target, "{}");
  ::chmod(target.c_str(), 0640);
  // The link's target is relative, so it is resolved against the link's own folder.
  std::filesystem::create_symlink("real/settings.json", file_);

  Configuration c = Configuration::TryReadFrom(FileReference(file_));
  c.AccessToken = "a.b.c";
  c.Save();

  // Save replaces the target, keeping the link, the target's 0640 mode and no leftovers in real/.
  EXPECT_TRUE(std::filesystem::is_symlink(file_));
  EXPECT_EQ(ReadFile(target), R"({"sToken":null,"aToken":"a.b.c","IsLoggedIn":false})");
  EXPECT_EQ(Mode(target), 0640u);
  EXPECT_THAT(Entries(folder_ / "real"), ElementsAre("settings.json"));
}

TEST_F(ConfigurationFileTest, SaveThroughADanglingLinkCreatesItsTarget) {
  // A link whose target does not exist yet: Save creates the target and leaves the link in place.
  std::filesystem::create_symlink(folder_ / "made.json", file_);
  Configuration c = Configuration::TryReadFrom(FileReference(file_));
  c.Save();
  EXPECT_TRUE(std::filesystem::is_symlink(file_));
  EXPECT_EQ(ReadFile(folder_ / "made.json"), kLoggedOut);
}

// What another run left in the file between this run's load and its save.
struct ChangedMeanwhile {
  // Shown as the case's name through PrintTo and the suffix function at the instantiation.
  const char* name;
  // Written over the file after the load, standing for the other run's save.
  std::string document;
  bool saved;  // whether a save that requires the loaded session still writes
  friend void PrintTo(const ChangedMeanwhile& c, std::ostream* out) { *out << c.name; }
};

class SaveIfSessionUnchangedTest : public ConfigurationFileTest,
                                   public ::testing::WithParamInterface<ChangedMeanwhile> {};

// SaveIfSessionUnchanged writes only when the file's sToken still equals the one loaded; otherwise
// the other run's document stays while this configuration keeps its new access token and binding.
TEST_P(SaveIfSessionUnchangedTest, WritesOnlyWhileTheFileHoldsTheLoadedSession) {
  WriteFile(file_, std::string(R"({"sToken":")") + kToken + R"(","aToken":null})");
  Configuration c = Configuration::TryReadFrom(FileReference(file_));
  WriteFile(file_, GetParam().document);

  c.AccessToken = "a.b.c";
  EXPECT_EQ(c.SaveIfSessionUnchanged(), GetParam().saved);
  EXPECT_EQ(ReadFile(file_), GetParam().saved ? std::string(R"({"sToken":")") + kToken +
                                                    R"(","aToken":"a.b.c","IsLoggedIn":true})"
                                              : GetParam().document);
  EXPECT_EQ(c.AccessToken, "a.b.c") << "the run keeps its new token";
  EXPECT_EQ(c.LastFile()->Text(), file_);

  c.Save();  // the user's own word always wins
  EXPECT_EQ(ReadFile(file_),
            std::string(R"({"sToken":")") + kToken + R"(","aToken":"a.b.c","IsLoggedIn":true})");
}

// An unreadable file counts as a changed session; only a different aToken lets the save through,
// replacing "d.e.f" with this run's token.
INSTANTIATE_TEST_SUITE_P(
    Documents, SaveIfSessionUnchangedTest,
    ::testing::Values(
        ChangedMeanwhile{"LoggedOut", std::string(kLoggedOut), false},
        ChangedMeanwhile{"LoggedInAgain", R"({"sToken":"x.y.z","aToken":null})", false},
        ChangedMeanwhile{"Unreadable", "{", false},
        ChangedMeanwhile{"OnlyTheAccessToken",
                         std::string(R"({"sToken":")") + kToken + R"(","aToken":"d.e.f"})", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConfigurationFileTest, SaveIfSessionUnchangedComparesWithWhatThisRunLastWrote) {
  // No file means the remembered session is none, which matches the still-missing file at the
  // first save.
  Configuration c = Configuration::TryReadFrom(FileReference(file_));  // no file: no session
  c.SessionToken = kToken;
  EXPECT_TRUE(c.SaveIfSessionUnchanged());
  c.AccessToken = "a.b.c";
  // The first save wrote kToken, so the comparison now expects kToken and this save writes too.
  EXPECT_TRUE(c.SaveIfSessionUnchanged());
  EXPECT_EQ(ReadFile(file_),
            std::string(R"({"sToken":")") + kToken + R"(","aToken":"a.b.c","IsLoggedIn":true})");
}

// Only the shape counts: expiry and signature are never checked, and only the session token
// decides.
TEST(ConfigurationTokenTest, IsLoggedInIsTheShapeTestOfTheSessionToken) {
  Configuration c;
  c.SessionToken = kToken;  // expired long ago, signature made up
  EXPECT_TRUE(c.IsLoggedIn());
  c.SessionToken = "a.b";
  EXPECT_FALSE(c.IsLoggedIn());
  c.SessionToken = "a.b.c.d";
  EXPECT_FALSE(c.IsLoggedIn());
  c.SessionToken = "YQ==.Yg.c";
  EXPECT_FALSE(c.IsLoggedIn());
  c.SessionToken = "a.b c.d";
  EXPECT_FALSE(c.IsLoggedIn());
  // Three segments, but 4 + 256 000 = 256 004 characters, over the reader's 256 000 limit.
  c.SessionToken = "a.b." + std::string(256'000, 'c');
  EXPECT_FALSE(c.IsLoggedIn());
  c.SessionToken.reset();
  c.AccessToken = kToken;
  EXPECT_FALSE(c.IsLoggedIn());
}

// None for a missing or ill-shaped token; a decoded token's ValidTo comes from its exp claim.
TEST(ConfigurationTokenTest, TryReadDecodesEachTokenOrGivesNone) {
  Configuration c;
  EXPECT_FALSE(c.TryReadSessionToken());
  EXPECT_FALSE(c.TryReadAccessToken());
  c.SessionToken = "not a token";
  c.AccessToken = "a.b";
  EXPECT_FALSE(c.TryReadSessionToken());
  EXPECT_FALSE(c.TryReadAccessToken());

  c.SessionToken = kToken;
  std::optional<Platform::DecodedToken> session = c.TryReadSessionToken();
  ASSERT_TRUE(session);
  EXPECT_EQ(session->ValidTo(), Platform::DateTime::FromUnixSeconds(1700000000));
  EXPECT_FALSE(c.TryReadAccessToken());

  c.AccessToken = kToken;
  EXPECT_TRUE(c.TryReadAccessToken());
}

// The shape check passes, so a header that fails to decode raises TokenError instead of giving
// none.
TEST(ConfigurationTokenTest, TryReadRaisesForAWellShapedTokenThatDoesNotDecode) {
  Configuration c;
  c.SessionToken = "bm90IGpzb24.e30.c2ln";  // header "not json"
  c.AccessToken = c.SessionToken;
  EXPECT_THROW(c.TryReadSessionToken(), Platform::TokenError);
  EXPECT_THROW(c.TryReadAccessToken(), Platform::TokenError);
}

TEST(ConfigurationTokenTest, OneReaderServesEveryConfiguration) {
  // The same address on both calls shows one shared reader.
  EXPECT_EQ(&Configuration::TokenReader(), &Configuration::TokenReader());
  EXPECT_EQ(Configuration::TokenReader().MaximumTokenSize(), 256'000u);
}

}  // namespace
}  // namespace Quellmark::Client::Config
