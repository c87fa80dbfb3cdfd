/*
 * Tests the file system helpers on real files in a fresh temporary folder: saves through
 * ReplaceFileContent, loads through ReadWholeFile and ReadFileUpTo, and Join. HeldLock plays
 * another run by holding an exclusive flock, and IsLocked probes from outside whether anyone holds
 * one. ReplaceFileContentTest gives each test a new folder with the target file and the path of
 * its ".<name>.lock" beside it. The tests check the content, inode, mode and the exact folder
 * listing afterwards, so any file a save leaves behind shows up. Cases that need another user's
 * files run only as root, changing owners or dropping privileges in a forked child.
 */
#include "platform/file_system.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/error.h"
#include "support/test_folder.h"

namespace Quellmark::Platform {
namespace {

using Platform::FileReference;
using ::testing::ElementsAre;
using Testing::Entries;
using ::testing::HasSubstr;
using Testing::Mode;
using Testing::ReadFile;
using Testing::TestFolder;
using Testing::WriteFile;

// The lock wait for cases that expect a timeout; the expected error texts below spell it as "100
// ms", so changing it means changing them too.
constexpr std::chrono::milliseconds kShortWait(100);

// An exclusive lock on a file, as another run's save holds it.
class HeldLock {
 public:
  // Creates the file if needed (owner-only) and takes a non-blocking exclusive flock; if either
  // step fails, the test is marked failed but goes on.
  explicit HeldLock(const std::string& path)
      : fd_(::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600)) {
    if (fd_ < 0 || ::flock(fd_, LOCK_EX | LOCK_NB) != 0) ADD_FAILURE() << "cannot lock " << path;
  }
  // Not copyable, so exactly one object closes the descriptor and so releases the lock.
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
  // Closing the descriptor is what releases the flock.
  ~HeldLock() { ::close(fd_); }

 private:
  int fd_;
};

// True only when some other open description holds a lock that conflicts with an exclusive one; a
// missing file counts as unlocked. A successful probe releases its own lock on close, so probing
// leaves the state as it was.
bool IsLocked(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // flock locks belong to open file descriptions, so this fresh open conflicts even with locks
  // held elsewhere in this process.
  bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return locked;
}

class ReplaceFileContentTest : public ::testing::Test {
 protected:
  TestFolder folder_;
  std::string file_ = folder_ / "config.json";
  // The name the save uses for its lock file beside config.json.
  std::string lock_ = folder_ / ".config.json.lock";
};

// Parameterised by which of the two files the other run holds.
class HeldLockTest : public ReplaceFileContentTest,
                     public ::testing::WithParamInterface<const char*> {};

TEST_P(HeldLockTest, SaveFailsAfterItsWaitAndLeavesEverythingAsItWas) {
  WriteFile(file_, "old");
  HeldLock held(folder_ / GetParam());
  try {
    // Expected to throw after kShortWait instead of returning.
    FileSystem::ReplaceFileContent(FileReference(file_), "new", nullptr, kShortWait);
    FAIL() << "saved";
  } catch (const Platform::IoError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot write '" + file_ +
                                         "': another run is saving it and held its lock for "
                                         "longer than 100 ms");
  }
  EXPECT_EQ(ReadFile(file_), "old");
  // On timeout the save must not break or take over the other run's lock.
  EXPECT_TRUE(IsLocked(folder_ / GetParam())) << "the lock of the other run stays";
}

// The lock file beside the file, and the file itself (which a save that cannot make files in the
// folder locks alone).
INSTANTIATE_TEST_SUITE_P(Locks, HeldLockTest,
                         ::testing::Values(".config.json.lock", "config.json"));

// A stale, empty lock file that nobody holds is taken over; the listing afterwards shows that the
// save also removes it when done.
TEST_F(ReplaceFileContentTest, ALockFileLeftByAKilledSaveIsTakenAndRemoved) {
  WriteFile(file_, "old");
  WriteFile(lock_, "");
  EXPECT_TRUE(FileSystem::ReplaceFileContent(FileReference(file_), "new"));
  EXPECT_EQ(ReadFile(file_), "new");
  EXPECT_THAT(Entries(folder_.Path()), ElementsAre("config.json"));
}

TEST_F(ReplaceFileContentTest, TheConditionSeesWhatIsStoredWhileTheSaveHoldsTheLock) {
  WriteFile(file_, "stored");
  std::optional<std::string> seen;
  bool locked = false;
  EXPECT_FALSE(FileSystem::ReplaceFileContent(FileReference(file_), "new",
                                              [&](const std::optional<std::string>& stored) {
                                                seen = stored;
                                                // Fresh descriptors opened inside the callback see
                                                // the save's exclusive locks on both the lock file
                                                // and the file.
                                                locked = IsLocked(lock_) && IsLocked(file_);
                                                return false;
                                              }));
  EXPECT_EQ(seen, "stored");
  EXPECT_TRUE(locked);
  EXPECT_EQ(ReadFile(file_), "stored");
  EXPECT_THAT(Entries(folder_.Path()), ElementsAre("config.json"));

  // For a file that does not exist yet, the condition gets nullopt and the new file is owner-only
  // (0600).
  std::string made = folder_ / "made.json";
  EXPECT_TRUE(FileSystem::ReplaceFileContent(FileReference(made), "new",
                                             [&](const std::optional<std::string>& stored) {
                                               seen = stored;
                                               return true;
                                             }));
  EXPECT_EQ(seen, std::nullopt) << "nothing stored yet";
  EXPECT_EQ(ReadFile(made), "new");
  EXPECT_EQ(Mode(made), 0600u);
}

TEST_F(ReplaceFileContentTest, RemovesWhatKilledSavesLeftAndNothingElse) {
  WriteFile(file_, "old");
  // Each is ".config.json.quellmark-save-" followed by exactly six letters or digits, a regular
  // file of the running user that nobody holds: all of these must go.
  const char* leftovers[] = {".config.json.quellmark-save-Ab12Cd",
                             ".config.json.quellmark-save-zzzzzz",
                             ".config.json.quellmark-save-009XYZ"};
  for (const char* name : leftovers) WriteFile(folder_ / name, "token");
  // The user's own files, also those that look like the names of earlier saves, and near misses.
  const char* others[] = {".config.json.backup",
                          ".config.json.old123",
                          ".config.json.Ab12Cd",
                          ".config.json.quellmark-save-Ab12C",
                          ".config.json.quellmark-save-Ab12Cde",
                          ".config.json.quellmark-save-Ab-2Cd",
                          ".config.json.quellmark-saveXAb12Cd",
                          "config.json.quellmark-save-Ab12Cd",
                          ".other.json.quellmark-save-Ab12Cd"};
  // The near misses differ in length, in a character, in the separator or in the prefix, and must
  // all stay.
  for (const char* name : others) WriteFile(folder_ / name, "kept");
  // A folder and a link with matching names stay, since only regular files are removed.
  std::filesystem::create_directory(folder_ / ".config.json.quellmark-save-Dir123");
  std::filesystem::create_symlink(file_, folder_ / ".config.json.quellmark-save-Lnk123");
  // The new file of a save that is still running: it holds it.
  HeldLock live(folder_ / ".config.json.quellmark-save-Live12");
  // Only root can make a matching file owned by another user id, which must also stay.
  bool root = ::geteuid() == 0;
  if (root) {
    WriteFile(folder_ / ".config.json.quellmark-save-Usr123", "another user's");
    ASSERT_EQ(::chown((folder_ / ".config.json.quellmark-save-Usr123").c_str(), 65534, 65534), 0);
  }

  // The result is not checked; this test is about what is left in the folder.
  FileSystem::ReplaceFileContent(FileReference(file_), "new");

  // Sorted, because the listing is compared as a whole in that order.
  std::vector<std::string> expected(std::begin(others), std::end(others));
  expected.insert(expected.end(),
                  {".config.json.quellmark-save-Dir123", ".config.json.quellmark-save-Lnk123",
                   ".config.json.quellmark-save-Live12", "config.json"});
  if (root) expected.push_back(".config.json.quellmark-save-Usr123");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Entries(folder_.Path()), expected);
  EXPECT_EQ(ReadFile(file_), "new");
}

// Gives 0 when stat fails.
ino_t InodeOf(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// Where the new file cannot stand in for the old one (here: a second link), the save writes over
// the old bytes, and what it leaves is exactly the new content, whichever is longer.
TEST_F(ReplaceFileContentTest, InPlaceLeavesExactlyTheNewContentInTheSameFile) {
  struct Case {
    std::string old_content, new_content;
  };
  const Case cases[] = {
      {"a much longer old document", "short"},
      {"short", "a much longer new document"},
      {"same length", "SAME LENGTH"},
      {std::string(20'000, 'o'), std::string(9'000, 'n')},  // more than a page is cut
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.new_content.substr(0, 20));
    WriteFile(file_, c.old_content);
    // The link is made again every round, so the file always has two links, which forces writing
    // in place.
    std::filesystem::remove(folder_ / "link");
    std::filesystem::create_hard_link(file_, folder_ / "link");
    const ino_t before = InodeOf(file_);
    EXPECT_TRUE(FileSystem::ReplaceFileContent(FileReference(file_), c.new_content));
    EXPECT_EQ(ReadFile(file_), c.new_content);
    // The same inode shows the bytes were written over the old file, not renamed over it.
    EXPECT_EQ(InodeOf(file_), before);
    EXPECT_EQ(ReadFile(folder_ / "link"), c.new_content);
  }
  EXPECT_THAT(Entries(folder_.Path()), ElementsAre("config.json", "link"));
}

// A save writing in place and a load in one process each, as two runs would be: the load gets
// one content or the other whole, never a mix, a padded one or one cut short.
TEST_F(ReplaceFileContentTest, ReadsDuringInPlaceSavesGetTheOldOrTheNewContentWhole) {
  // 200 saves alternate; the last one (i = 200, even) writes `longer`, which the final check
  // expects.
  constexpr int kSaves = 200;
  // Different lengths and letters, so a torn read shows up as a mix, a padded tail or a cut.
  const std::string longer(300'000, 'a'), shorter(200'000, 'b');
  WriteFile(file_, longer);
  // The second link forces in-place saves, the case where a reader could otherwise see partial
  // content.
  std::filesystem::create_hard_link(file_, folder_ / "link");
  std::atomic<bool> done{false};
  std::thread saver([&] {
    for (int i = 1; i <= kSaves; ++i) {
      FileSystem::ReplaceFileContent(FileReference(file_), i % 2 == 0 ? longer : shorter);
    }
    done = true;
  });
  int reads = 0, torn = 0;
  // Reads continuously until the saver finishes; the count goes into the failure message.
  while (!done) {
    std::string got = FileSystem::ReadWholeFile(FileReference(file_));
    ++reads;
    // Anything other than exactly one of the two contents counts as torn.
    if (got != longer && got != shorter) ++torn;
  }
  saver.join();
  EXPECT_EQ(torn, 0) << "out of " << reads << " reads";
  EXPECT_EQ(ReadFile(file_), longer);
}

// A lock file that neither the running user nor root owns is never opened, waited for or
// trusted: the file itself is locked instead, and the save goes on as usual.
TEST_F(ReplaceFileContentTest, ALockFileOfAnotherUserIsNeverOpened) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: a file of another user";
  for (bool file_exists : {true, false}) {
    SCOPED_TRACE(file_exists ? "over a file" : "a new file");
    std::filesystem::remove(file_);
    if (file_exists) WriteFile(file_, "old");
    std::filesystem::remove(lock_);
    WriteFile(lock_, "");
    // The lock file now belongs to another user id, so a save must not open it.
    ASSERT_EQ(::chown(lock_.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(lock_.c_str(), 0600), 0);
    // Held by the test, so a save that opened and waited on it would time out instead of returning
    // true.
    HeldLock held(lock_);
    // Non-blocking, so the read below returns -1 when no open of the lock file was recorded after
    // the watch was added.
    int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(::inotify_add_watch(watch, lock_.c_str(), IN_OPEN), 0);

    EXPECT_TRUE(FileSystem::ReplaceFileContent(FileReference(file_), "new", nullptr, kShortWait));

    char events[1024];
    // HeldLock opened the file before the watch began, so that open is not counted.
    EXPECT_LT(::read(watch, events, sizeof events), 0) << "the lock file was opened";
    ::close(watch);
    EXPECT_EQ(ReadFile(file_), "new");
    if (!file_exists) {
      EXPECT_EQ(Mode(file_), 0600u);
    }
    EXPECT_TRUE(IsLocked(lock_)) << "the other user's lock stays";
    EXPECT_THAT(Entries(folder_.Path()), ElementsAre(".config.json.lock", "config.json"));
  }
}

// A load waits for a save that holds the file, and for no longer than it was told; it reads no
// more than its bound, by the file's size or while reading.
TEST(ReadWholeFileTest, WaitsForASaveAndReadsNoMoreThanItsBound) {
  TestFolder folder;
  const std::string file = folder / "config.json";
  WriteFile(file, "12345678");
  struct Case {
    std::string path;
    std::size_t bound;
    std::string failure;  // none: the content is read
  };
  // An 8-byte file reads at bound 8 and is refused at 7. /dev/zero has no size to check but never
  // ends, so its bound is enforced while reading; 1 << 20 shows as "1 MiB".
  const Case cases[] = {
      {file, 8, ""},
      {file, 7, "Cannot read '" + file + "': the file is larger than 7 bytes"},
      {"/dev/zero", 1 << 20, "Cannot read '/dev/zero': the file is larger than 1 MiB"},
  };
  // A case with no expected failure must return the content; a throw is judged by its message.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + std::to_string(c.bound));
    try {
      EXPECT_EQ(FileSystem::ReadWholeFile(FileReference(c.path), c.bound), "12345678");
      EXPECT_EQ(c.failure, "");
    } catch (const Platform::FileTooLargeError& e) {
      EXPECT_EQ(std::string(e.what()), c.failure);
    }
  }

  {
    // Other loads share the file.
    int reader = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    // Another load's shared lock does not block this load, which also locks shared.
    ASSERT_EQ(::flock(reader, LOCK_SH | LOCK_NB), 0);
    EXPECT_EQ(FileSystem::ReadWholeFile(FileReference(file), 8, kShortWait), "12345678");
    ::close(reader);
  }
  // An exclusive lock, as a save holds; the load must give up after kShortWait with
  // FileLockTimeoutError.
  HeldLock save(file);
  try {
    FileSystem::ReadWholeFile(FileReference(file), 8, kShortWait);
    FAIL() << "read";
  } catch (const Platform::FileLockTimeoutError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot read '" + file +
                                         "': another run is saving it and held its lock for "
                                         "longer than 100 ms");
  }
}

// What a response file read finds: the parser tells a missing file from one it cannot read.
TEST(ReadFileUpToTest, ReadsWholeFilesUpToTheBoundAndSaysWhyOthersFail) {
  using Outcome = FileSystem::BoundedRead::Outcome;
  TestFolder folder;
  WriteFile(folder / "words", "list -n\n");
  // A link that points to itself, so opening it fails with the system's "too many levels" text.
  std::filesystem::create_symlink("loop", folder.Path() / "loop");
  struct Case {
    std::string path;
    std::size_t bound;
    Outcome outcome;
    std::string content;
    std::string failure;
  };
  // The 8-byte file reads at bound 8 and is TooLarge at 7. An absent name, a folder, a path
  // through a file and an empty path are all Missing.
  const Case cases[] = {
      {folder / "words", 8, Outcome::Read, "list -n\n", ""},
      {folder / "words", 7, Outcome::TooLarge, "", ""},
      {"/dev/zero", 100000, Outcome::TooLarge, "", ""},
      {folder / "absent", 8, Outcome::Missing, "", ""},
      {folder.Path().string(), 8, Outcome::Missing, "", ""},
      {folder / "words/x", 8, Outcome::Missing, "", ""},
      {"", 8, Outcome::Missing, "", ""},
      {folder / "loop", 8, Outcome::Unreadable, "", "Too many levels of symbolic links"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    FileSystem::BoundedRead read = FileSystem::ReadFileUpTo(FileReference(c.path), c.bound);
    EXPECT_EQ(read.outcome, c.outcome);
    // For TooLarge the test does not check how much content was kept.
    if (c.outcome != Outcome::TooLarge) {
      EXPECT_EQ(read.content, c.content);
    }
    EXPECT_EQ(read.failure, c.failure);
  }
}

TEST(ReadFileUpToTest, AFileNobodyMayReadIsUnreadableNotMissing) {
  TestFolder folder;
  WriteFile(folder / "closed", "x");
  ASSERT_EQ(::chmod((folder / "closed").c_str(), 0), 0);
  auto closed_to_reader = [&folder] {
    FileSystem::BoundedRead read = FileSystem::ReadFileUpTo(FileReference(folder / "closed"), 8);
    return read.outcome == FileSystem::BoundedRead::Outcome::Unreadable &&
           read.failure == "Permission denied";
  };
  // Without root, mode 0 is enough to refuse the test's own user.
  if (::geteuid() != 0) {
    EXPECT_TRUE(closed_to_reader());
    return;
  }
  // Root reads every file, so the reader is another user.
  ASSERT_EQ(::chmod(folder.Path().c_str(), 0755), 0);
  // The folder was opened to others just above, so the child can reach the file and be refused by
  // the file's own mode.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group goes first, because after giving up the user id the process may no longer change
    // its group.
    bool dropped = ::setresgid(65534, 65534, 65534) == 0 && ::setresuid(65534, 65534, 65534) == 0;
    ::_exit(dropped && closed_to_reader() ? 0 : 1);
  }
  int status = 0;
  // Exit status 0 means the privileges were dropped and the file was reported Unreadable with
  // "Permission denied".
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Checks that a separator is added only when needed, and none after an empty first part.
TEST(FileSystemTest, JoinPutsOneSeparatorBetweenParts) {
  EXPECT_EQ(FileSystem::Join("a", "b"), "a/b");
  EXPECT_EQ(FileSystem::Join("a/", "b"), "a/b");
  EXPECT_EQ(FileSystem::Join("", "b"), "b");
}

}  // namespace
}  // namespace Quellmark::Platform
