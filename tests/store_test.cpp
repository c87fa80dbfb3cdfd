// What a save does with what stands at the configuration path (devices, FIFOs, sockets, files
// it may not write, other owners, hard links, symbolic links, mounts, other users' lock files,
// files beside it), saves that cannot finish (a full disk, a file-size limit), and parallel runs
// that must not undo each other's logout or login; run through the built program against the
// fake services.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "fake/fake_services.h"
#include "support/private_tmpfs.h"
#include "support/program_runner.h"
#include "support/tokens.h"

namespace Quellmark::Testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Json = nlohmann::ordered_json;

// A second user for the runs that need one; the tests that use it run as root.
constexpr uid_t kOtherUser = 65534;
constexpr gid_t kOtherGroup = 65534;
// A third, who owns things but never runs the program.
constexpr uid_t kThirdUser = 65533;

// Reads the entry itself with lstat, so a symbolic link is reported as a link. When lstat fails,
// the mode is set to zero, which no S_IS* test matches, and the other fields stay zero from the
// value-initialisation.
struct stat StatOf(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) info.st_mode = 0;
  return info;
}

// Lists the folder's names, dot-files included and without "." or "..". They are sorted so that
// ElementsAre can compare them in a fixed order; directory_iterator throws if the folder is
// missing.
std::vector<std::string> Entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Open to the table's cases, which change the path as they need.
class Store : public ::testing::Test {
 public:
  // Runs before every case. The home gets mode 0755, so a run as the second user can search it,
  // while the folder below it stays the test user's.
  void SetUp() override {
    ClearProxyEnvironment();
    // A run as the second user must reach the folder.
    fs::permissions(runner_.Home(), fs::perms::owner_all | fs::perms::group_read |
                                        fs::perms::group_exec | fs::perms::others_read |
                                        fs::perms::others_exec);
    // create_directory leaves an existing folder as it is; the cases then reshape the folder or
    // what stands in it.
    fs::create_directory(Folder());
  }
  // Closes only the descriptors a case opened, since -1 marks none. Closing reader_ here is what
  // finally drops a FIFO's unread data.
  void TearDown() override {
    if (reader_ >= 0) ::close(reader_);
    if (held_ >= 0) ::close(held_);
  }

  // Every case works under this folder, so Entries(Folder()) can prove that a save left nothing
  // beside the file.
  fs::path Folder() const { return runner_.Home() / "store"; }
  fs::path Path() const { return Folder() / "config.json"; }

  // The document the program writes for these tokens and the fake's two addresses.
  std::string Document(const std::optional<std::string>& session,
                       const std::optional<std::string>& access) const {
    // ordered_json keeps the keys in the order they are set, so dump() gives one exact string to
    // compare with what was saved. An absent token is written as null, and IsLoggedIn follows the
    // session alone.
    Json doc;
    doc["sToken"] = session ? Json(*session) : Json();
    doc["aToken"] = access ? Json(*access) : Json();
    doc["authServer"] = fake_.BaseAddress();
    doc["appServer"] = fake_.ChannelBaseAddress();
    doc["IsLoggedIn"] = session.has_value();
    return doc.dump();
  }

  void StoreFile(const fs::path& path, const std::optional<std::string>& session,
                 const std::optional<std::string>& access) {
    // The mode is set after writing, so the file is 0600 whatever the umask gave it.
    runner_.WriteFile(path, Document(session, access));
    ::chmod(path.c_str(), 0600);
  }

  // Waits at most ten seconds for the fake to receive a request to `path` ("?query" included
  // when given).
  bool WaitForRequest(const std::string& path) const {
    // 2000 polls five milliseconds apart make the ten seconds. A request matches by its bare path,
    // or by path and query joined with '?', so "/api/token/create?type=0" matches path
    // /api/token/create with query type=0.
    for (int i = 0; i < 2000; ++i) {
      for (const auto& r : fake_.Requests()) {
        if (r.path == path || r.path + "?" + r.query == path) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  std::optional<std::string> SentAccessToken() const {
    // Takes the X-Token header of the first channel-list request the fake saw, or nullopt when the
    // program sent none.
    for (const auto& r : fake_.Requests()) {
      if (r.path == "/quellmark/getChannels") return r.Header("X-Token");
    }
    return std::nullopt;
  }

  FakeServices fake_;
  ProgramRunner runner_;
  int reader_ = -1;  // a FIFO's reading end, when a case opens one
  std::future<std::string> slow_read_;  // what a slow reader of that FIFO got
  int held_ = -1;                       // a lock a case holds
  ino_t inode_ = 0;                     // the file as a case left it before the run
  // This is what the held login reply returns and what a successful save must then hold. A case's
  // prepare may replace it, because the test body builds the login reply from it only after
  // prepare has run.
  std::string login_session_ = TokenValidBetween(-10, 9000, "login@example.com");
};

// ---- what stands at the path ----

struct PathCase {
  // Shown by PrintTo and used as the generated test name, so it must be a valid gtest name.
  std::string name;
  bool as_other_user;  // the program runs as the second user
  // Before the run, after a logged-out configuration was stored at the path.
  std::function<void(Store&)> prepare;
  // While login waits for the account service: the path is changed under the running program.
  std::function<void(Store&)> swap;
  // The exit status expected. Failure also brings the shared checks that the path's inode, mode,
  // owners and text are unchanged.
  ExitStatus status;
  // Runs last in every case, after the shared checks, with the run's output.
  std::function<void(Store&, const RunResult&)> check;
  bool mounts = false;  // the run sees a file bound over the path

  // Prints only the name, so gtest's messages do not try to print the callbacks.
  friend void PrintTo(const PathCase& c, std::ostream* out) { *out << c.name; }
};

class SaveMeets : public Store, public ::testing::WithParamInterface<PathCase> {};

// Each case stores a logged-out file, lets prepare reshape the path, and starts a login whose
// reply is held. It then lets swap reshape the path while the program waits, releases the reply
// and checks the outcome. Because swap comes after the login request, the program has already
// loaded the file, and only the save meets the changed path.
TEST_P(SaveMeets, WhatStandsAtThePath) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: devices, other owners, a second user";
  const PathCase& c = GetParam();
  // Only the bound-file case needs mount namespaces; the others run wherever the test runs as
  // root.
  if (c.mounts && !ProgramRunner::CanBindFiles()) GTEST_SKIP() << "no mount namespaces here";
  // Stored before prepare, so every prepare starts from a regular 0600 file holding the fake's
  // addresses.
  StoreFile(Path(), std::nullopt, std::nullopt);
  if (c.prepare) c.prepare(*this);
  // The login is held so that a case can change the path while the program runs: a device, FIFO
  // or socket cannot hold the addresses of the fake services for the program to load.
  fake_.SetReply("/api/token/login", FakeReply(200, login_session_).Hold());
  // Set before Start, so the program runs as the second user while the test's own file work stays
  // root's.
  if (c.as_other_user) runner_.SetUser(kOtherUser, kOtherGroup);

  RunningProgram program =
      runner_.Start({"login", "login@example.com", "secret", "--config", Path().string()});
  // A missing login request fails the case here, before swap, so swap never acts on a program that
  // has not loaded the file.
  ASSERT_TRUE(WaitForRequest("/api/token/login"));
  if (c.swap) c.swap(*this);
  // Taken after swap, so a failing case is compared with the path as the program meets it at save
  // time.
  const struct stat before = StatOf(Path());
  // Opening a FIFO to read it would wait for a writer, and would give the program a reader.
  const std::string before_text = S_ISREG(before.st_mode) ? runner_.ReadFile(Path()) : "";
  // From here the program gets its login reply and goes on to save.
  fake_.ReleaseHeld();
  RunResult r = WaitBounded(program);

  EXPECT_EQ(r.status, Exited(c.status)) << r.err;
  // A success prints the account name first and nothing on the error stream.
  if (c.status == ExitStatus::Success) {
    EXPECT_THAT(r.out, StartsWith("Account name: login@example.com\n"));
    EXPECT_EQ(r.err, "");
  } else {
    // A failure must come out as an unhandled exception whose message names the path.
    EXPECT_THAT(r.err, StartsWith("Unhandled exception: "));
    EXPECT_THAT(r.err, HasSubstr(Path().string()));
    // A failed save leaves the path as it was.
    struct stat after = StatOf(Path());
    // The same inode, mode and owners mean the path was neither replaced nor changed in ownership
    // or permissions.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    // Only a regular file's text is compared; for a device, FIFO or socket, before_text stays
    // empty and the path is not read.
    if (S_ISREG(before.st_mode)) {
      EXPECT_EQ(runner_.ReadFile(Path()), before_text);
    }
  }
  // Runs for success and failure alike.
  c.check(*this, r);
}

// Replaces the stored configuration with something else.
void Replace(Store& s, const std::function<void(const fs::path&)>& make) {
  // fs::remove returns false rather than throwing when nothing is there, so make always gets a
  // free path.
  fs::remove(s.Path());
  make(s.Path());
}

// Hands both the folder and the file to the second user and sets the file's mode, so that user's
// run owns everything it saves.
void OwnEverything(Store& s, mode_t mode) {
  ::chown(s.Folder().c_str(), kOtherUser, kOtherGroup);
  ::chown(s.Path().c_str(), kOtherUser, kOtherGroup);
  ::chmod(s.Path().c_str(), mode);
}

// Mode 1777, as a shared temporary folder has. Anyone may create entries, but the sticky bit lets
// only an entry's owner, the folder's owner or root remove or rename it.
void MakeShared(Store& s) { fs::permissions(s.Folder(), fs::perms::all | fs::perms::sticky_bit); }

// The lock file beside the file as another user may leave it in a shared folder: theirs, closed
// to everyone else.
void PlaceStrangersLockFile(Store& s, uid_t owner) {
  // This is the lock name that ExpectStrangersLockFileUntouched looks for; the file is left empty.
  fs::path lock = s.Folder() / ".config.json.lock";
  s.runner_.WriteFile(lock, "");
  ::chown(lock.c_str(), owner, owner);
  ::chmod(lock.c_str(), 0600);
}

void ExpectStrangersLockFileUntouched(Store& s, uid_t owner) {
  // The lock must still be a regular 0600 file of that owner. The folder must hold exactly it and
  // config.json, so no lock or temporary file of the save's own stayed behind.
  struct stat lock = StatOf(s.Folder() / ".config.json.lock");
  EXPECT_TRUE(S_ISREG(lock.st_mode));
  EXPECT_EQ(lock.st_uid, owner);
  EXPECT_EQ(lock.st_mode & 07777, 0600u);
  EXPECT_THAT(Entries(s.Folder()), ElementsAre(".config.json.lock", "config.json"));
}

// Puts the folder behind a symbolic link of that owner, so that the path passes through it.
void MoveFolderBehindALink(Store& s, uid_t owner) {
  // The relative target "real-store" resolves in the parent, beside the link. lchown is needed
  // because chown would follow the link and change the real folder instead.
  fs::rename(s.Folder(), s.Folder().parent_path() / "real-store");
  fs::create_symlink("real-store", s.Folder());
  ::lchown(s.Folder().c_str(), owner, owner);
}

// Reads the FIFO as a slow reader does, a page every two milliseconds, until its writer is gone
// (at most twenty seconds).
std::string ReadSlowly(int fd) {
  std::string got;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd ready{fd, POLLIN, 0};
    // poll waits at most 100 ms, so the deadline is checked even while no writer sends anything.
    if (::poll(&ready, 1, 100) <= 0) continue;
    char buffer[4096];
    ssize_t count = ::read(fd, buffer, sizeof buffer);
    // A read of zero is taken as the end: the writer has closed its side of the FIFO.
    if (count == 0) break;
    if (count > 0) {
      got.append(buffer, static_cast<std::size_t>(count));
      // Pausing after each chunk keeps the pipe full, so the writer keeps finding no room and must
      // go on writing the rest.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    } else if (errno != EAGAIN && errno != EINTR) {
      break;
    }
  }
  return got;
}

// The last argument names each generated test after its case's name field.
INSTANTIATE_TEST_SUITE_P(
    Table, SaveMeets,
    ::testing::Values(
        PathCase{"CharacterDeviceIsWrittenInPlaceAndKeepsNothing", false, nullptr,
                 [](Store& s) {
                   // The swap puts a character device where the file was, after the program has
                   // loaded the real file.
                   Replace(s, [](const fs::path& p) {
                     ::mknod(p.c_str(), S_IFCHR | 0666, ::makedev(1, 3));  // a null device
                   });
                 },
                 ExitStatus::Success,
                 [](Store& s, const RunResult&) {
                   // The path must stay the same device with the same numbers, and no temporary
                   // file may remain beside it.
                   struct stat info = StatOf(s.Path());
                   EXPECT_TRUE(S_ISCHR(info.st_mode));
                   EXPECT_EQ(info.st_rdev, ::makedev(1, 3));
                   EXPECT_THAT(Entries(s.Folder()), ElementsAre("config.json"))
                       << "nothing is made beside a device";
                 }},
        PathCase{"FifoWithoutAReaderFailsAtOnce", false, nullptr,
                 [](Store& s) { Replace(s, [](const fs::path& p) { ::mkfifo(p.c_str(), 0600); }); },
                 ExitStatus::Failure,
                 [](Store& s, const RunResult&) {
                   // No one opened the FIFO for reading, so there is no one to take the document;
                   // the FIFO must stay and nothing may appear beside it.
                   EXPECT_TRUE(S_ISFIFO(StatOf(s.Path()).st_mode));
                   EXPECT_THAT(Entries(s.Folder()), ElementsAre("config.json"));
                 }},
        PathCase{"FifoWithAReaderGetsTheDocument", false, nullptr,
                 [](Store& s) {
                   Replace(s, [](const fs::path& p) { ::mkfifo(p.c_str(), 0600); });
                   // Opened non-blocking, since a blocking open for reading would wait for a
                   // writer. It is kept open in reader_, so the program finds a reader at save
                   // time and the data waits in the pipe after the program exits.
                   s.reader_ = ::open(s.Path().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                 },
                 ExitStatus::Success,
                 [](Store& s, const RunResult&) {
                   char buffer[4096];
                   // The whole document must arrive in this one read, so it has to fit in the
                   // 4096-byte buffer.
                   ssize_t got = ::read(s.reader_, buffer, sizeof buffer);
                   ASSERT_GT(got, 0);
                   EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(got)),
                             s.Document(s.login_session_, std::nullopt));
                   EXPECT_TRUE(S_ISFIFO(StatOf(s.Path()).st_mode));
                 }},
        PathCase{"SocketFails", false, nullptr,
                 [](Store& s) {
                   Replace(s, [](const fs::path& p) {
                     // bind leaves a socket file at the path, and closing the descriptor does not
                     // remove it, so the path stays a socket no one listens on.
                     int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
                     sockaddr_un address{};
                     address.sun_family = AF_UNIX;
                     // The copy stops one byte short, so the zeroed struct keeps sun_path
                     // terminated.
                     std::strncpy(address.sun_path, p.c_str(), sizeof address.sun_path - 1);
                     ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
                     ::close(fd);
                   });
                 },
                 ExitStatus::Failure,
                 [](Store& s, const RunResult&) {
                   EXPECT_TRUE(S_ISSOCK(StatOf(s.Path()).st_mode));
                   EXPECT_THAT(Entries(s.Folder()), ElementsAre("config.json"));
                 }},
        PathCase{"ReadOnlyFileIsNotReplacedAlsoForRoot", false,
                 [](Store& s) { ::chmod(s.Path().c_str(), 0400); }, nullptr, ExitStatus::Failure,
                 [](Store& s, const RunResult&) {
                   EXPECT_THAT(Entries(s.Folder()), ElementsAre("config.json"));
                 }},
        PathCase{"ReadOnlyFileOfTheUserIsNotReplaced", true,
                 [](Store& s) { OwnEverything(s, 0400); }, nullptr, ExitStatus::Failure,
                 [](Store& s, const RunResult&) {
                   EXPECT_THAT(Entries(s.Folder()), ElementsAre("config.json"));
                 }},
        PathCase{"UsersFileSavedByRootKeepsItsOwnerGroupAndMode", false,
                 [](Store& s) { OwnEverything(s, 0640); }, nullptr, ExitStatus::Success,
                 [](Store& s, const RunResult&) {
                   // Root's save must keep the user's owner, group and 0640 mode. The user's own
                   // userinfo run must then still read the new session.
                   struct stat info = StatOf(s.Path());
                   EXPECT_EQ(info.st_uid, kOtherUser);
                   EXPECT_EQ(info.st_gid, kOtherGroup);
                   EXPECT_EQ(info.st_mode & 07777, 0640u);
                   EXPECT_EQ(s.runner_.ReadFile(s.Path()),
                             s.Document(s.login_session_, std::nullopt));
                   // SetUser here affects only the follow-up run below; the checked login already
                   // ran as root.
                   s.runner_.SetUser(kOtherUser, kOtherGroup);
                   RunResult user = s.runner_.Run({"userinfo", "--config", s.Path().string()});
                   EXPECT_EQ(user.status, Exited(ExitStatus::Success)) << user.err;
                   EXPECT_THAT(user.out, HasSubstr("login@example.com"));
                 }},
        PathCase{"FileWithASecondLinkStaysOneFile", false,
                 [](Store& s) { fs::create_hard_link(s.Path(), s.Folder() / "other.json"); },
                 nullptr, ExitStatus::Success,
                 [](Store& s, const RunResult&) {
                   // Both names must still point to one inode with two links and the new text.
                   // That shows the file was written in place, because a rename over it would have
                   // split the names.
                   EXPECT_TRUE(fs::equivalent(s.Path(), s.Folder() / "other.json"));
                   EXPECT_EQ(StatOf(s.Path()).st_nlink, 2u);
                   EXPECT_EQ(s.runner_.ReadFile(s.Folder() / "other.json"),
                             s.Document(s.login_session_, std::nullopt));
                   EXPECT_THAT(Entries(s.Folder()), ElementsAre("config.json", "other.json"));
                 }},
        PathCase{"WritableFileInAFolderTheUserMayNotWriteIsWrittenInPlace", true,
                 [](Store& s) { ::chown(s.Path().c_str(), kOtherUser, kOtherGroup); }, nullptr,
                 ExitStatus::Success,
                 [](Store& s, const RunResult&) {
                   // Only the file was given to the second user, and the folder stays root's. The
                   // save must write the file in place, keeping its owner and 0600 mode, with no
                   // entry beside it.
                   EXPECT_EQ(s.runner_.ReadFile(s.Path()),
                             s.Document(s.login_session_, std::nullopt));
                   EXPECT_EQ(StatOf(s.Path()).st_uid, kOtherUser);
                   EXPECT_EQ(StatOf(s.Path()).st_mode & 07777, 0600u);
                   EXPECT_THAT(Entries(s.Folder()), ElementsAre("config.json"));
                 }},
        PathCase{"LinkOfAnotherUserInAStickyFolderIsNotFollowed", false,
                 [](Store& s) {
                   // Makes a world-writable sticky folder and, in its parent, a root-owned 0644
                   // file for a link to point at.
                   fs::permissions(s.Folder(), fs::perms::all | fs::perms::sticky_bit);
                   s.runner_.WriteFile(s.Folder() / ".." / "passwd",
                                       "root:x:0:0:root:/root:/bin/sh\n");
                   ::chmod((s.Folder() / ".." / "passwd").c_str(), 0644);
                 },
                 [](Store& s) {
                   // Re-pointed by its owner while root's login is in flight.
                   Replace(s, [&](const fs::path& p) {
                     // The second user's link to that file appears while root's login waits;
                     // lchown changes the link itself, not its target.
                     fs::create_symlink(s.Folder() / ".." / "passwd", p);
                     ::lchown(p.c_str(), kOtherUser, kOtherGroup);
                   });
                 },
                 ExitStatus::Failure,
                 [](Store& s, const RunResult& r) {
                   // Root must refuse the other user's link, leaving the target's text, mode and
                   // owner, and the link itself, as they were.
                   EXPECT_THAT(r.err, HasSubstr("belongs to another user"));
                   fs::path target = s.Folder() / ".." / "passwd";
                   EXPECT_EQ(s.runner_.ReadFile(target), "root:x:0:0:root:/root:/bin/sh\n");
                   EXPECT_EQ(StatOf(target).st_mode & 07777, 0644u);
                   EXPECT_EQ(StatOf(target).st_uid, 0u);
                   EXPECT_EQ(fs::read_symlink(s.Path()), target);
                   EXPECT_THAT(Entries(s.Folder()), ElementsAre("config.json"));
                 }},
        PathCase{"FileOfAnotherUserInAStickyFolderIsNotWritten", false,
                 [](Store& s) {
                   // The other user's 0666 file is writable by anyone, yet root must not write it
                   // in a sticky folder.
                   fs::permissions(s.Folder(), fs::perms::all | fs::perms::sticky_bit);
                   ::chown(s.Path().c_str(), kOtherUser, kOtherGroup);
                   ::chmod(s.Path().c_str(), 0666);
                 },
                 nullptr, ExitStatus::Failure,
                 [](Store& s, const RunResult& r) {
                   EXPECT_THAT(r.err, HasSubstr("belongs to another user"));
                   EXPECT_THAT(Entries(s.Folder()), ElementsAre("config.json"));
                 }},
        PathCase{"OwnLinkInAStickyFolderIsFollowed", true,
                 [](Store& s) {
                   // Sets up the second user's own link to its own real.json in the sticky folder;
                   // that user's run is expected to follow it.
                   fs::permissions(s.Folder(), fs::perms::all | fs::perms::sticky_bit);
                   fs::rename(s.Path(), s.Folder() / "real.json");
                   ::chown((s.Folder() / "real.json").c_str(), kOtherUser, kOtherGroup);
                   fs::create_symlink("real.json", s.Path());
                   ::lchown(s.Path().c_str(), kOtherUser, kOtherGroup);
                 },
                 nullptr, ExitStatus::Success,
                 [](Store& s, const RunResult&) {
                   // The link must stay a link, while real.json gets the new text and keeps its
                   // owner.
                   EXPECT_TRUE(fs::is_symlink(s.Path()));
                   EXPECT_EQ(s.runner_.ReadFile(s.Folder() / "real.json"),
                             s.Document(s.login_session_, std::nullopt));
                   EXPECT_EQ(StatOf(s.Folder() / "real.json").st_uid, kOtherUser);
                   EXPECT_THAT(Entries(s.Folder()), ElementsAre("config.json", "real.json"));
                 }},
        PathCase{"FolderLinkOfAnotherUserIsNotFollowed", false,
                 [](Store& s) { MoveFolderBehindALink(s, kOtherUser); }, nullptr,
                 ExitStatus::Failure,
                 [](Store& s, const RunResult& r) {
                   // The error names the folder link itself, which lies on the path before the
                   // file.
                   EXPECT_THAT(r.err, HasSubstr("the symbolic link '" + s.Folder().string() +
                                                "' belongs to another user"));
                   EXPECT_THAT(Entries(s.Folder()), ElementsAre("config.json"));
                 }},
        PathCase{"OwnFolderLinkIsFollowed", true,
                 [](Store& s) {
                   // Ownership is handed over first, so the moved folder, its file and the new
                   // link all belong to the second user.
                   OwnEverything(s, 0600);
                   MoveFolderBehindALink(s, kOtherUser);
                 },
                 nullptr, ExitStatus::Success,
                 [](Store& s, const RunResult&) {
                   EXPECT_TRUE(fs::is_symlink(s.Folder()));
                   EXPECT_EQ(s.runner_.ReadFile(s.Path()),
                             s.Document(s.login_session_, std::nullopt));
                   EXPECT_THAT(Entries(s.Folder()), ElementsAre("config.json"));
                 }},
        PathCase{"FileBoundOverThePathIsWrittenInPlace", false,
                 [](Store& s) {
                   // As a container sees a configuration bound in from outside it.
                   fs::path outside = s.Folder().parent_path() / "bound.json";
                   // The outside file starts logged out, like the one under the mount, so the
                   // checks can tell which one got the save.
                   s.StoreFile(outside, std::nullopt, std::nullopt);
                   s.runner_.BindFile(outside, s.Path());
                 },
                 nullptr, ExitStatus::Success,
                 [](Store& s, const RunResult&) {
                   // The login's session must land in the file bound from outside.
                   EXPECT_EQ(s.runner_.ReadFile(s.Folder().parent_path() / "bound.json"),
                             s.Document(s.login_session_, std::nullopt));
                   EXPECT_EQ(s.runner_.ReadFile(s.Path()), s.Document(std::nullopt, std::nullopt))
                       << "the file under the mount stays as it was";
                   EXPECT_THAT(Entries(s.Folder()), ElementsAre("config.json"))
                       << "the new file that could not be renamed is gone";
                 },
                 true},
        PathCase{"FilesOfTheUserThatLookLikeASavesAreKept", false,
                 [](Store& s) {
                   // The folder gets three dot-files of the user's own and one named in the
                   // quellmark-save form.
                   for (const char* name :
                        {".config.json.backup", ".config.json.old123", ".config.json.Ab12Cd"}) {
                     s.runner_.WriteFile(s.Folder() / name, "the user's own");
                   }
                   s.runner_.WriteFile(s.Folder() / ".config.json.quellmark-save-Ab12Cd",
                                       "left by a killed save");
                 },
                 nullptr, ExitStatus::Success,
                 [](Store& s, const RunResult&) {
                   // Only the quellmark-save file is gone; the look-alikes with other suffixes are
                   // kept.
                   EXPECT_THAT(Entries(s.Folder()),
                               ElementsAre(".config.json.Ab12Cd", ".config.json.backup",
                                           ".config.json.old123", "config.json"));
                 }},
        PathCase{"LockFileThatAnotherUserHoldsIsNotWaitedFor", false,
                 [](Store& s) {
                   MakeShared(s);
                   PlaceStrangersLockFile(s, kOtherUser);
                   // The test itself takes the other user's lock and keeps it in held_ until
                   // TearDown; a read-only descriptor is enough for flock.
                   s.held_ = ::open((s.Folder() / ".config.json.lock").c_str(),
                                    O_RDONLY | O_CLOEXEC);
                   // LOCK_NB makes a lock that cannot be taken fail the case at once instead of
                   // hanging it.
                   ASSERT_EQ(::flock(s.held_, LOCK_EX | LOCK_NB), 0);
                 },
                 nullptr, ExitStatus::Success,
                 [](Store& s, const RunResult&) {
                   // The save must finish without taking the lock, and it must leave the lock file
                   // as it was.
                   EXPECT_EQ(s.runner_.ReadFile(s.Path()),
                             s.Document(s.login_session_, std::nullopt));
                   ExpectStrangersLockFileUntouched(s, kOtherUser);
                 }},
        PathCase{"LockFileClosedToTheUserDoesNotTurnSavesInPlace", true,
                 [](Store& s) {
                   MakeShared(s);
                   ::chown(s.Path().c_str(), kOtherUser, kOtherGroup);
                   PlaceStrangersLockFile(s, kThirdUser);
                   // The inode is kept so the check can tell a replacement from a write in place.
                   s.inode_ = StatOf(s.Path()).st_ino;
                 },
                 nullptr, ExitStatus::Success,
                 [](Store& s, const RunResult&) {
                   EXPECT_EQ(s.runner_.ReadFile(s.Path()),
                             s.Document(s.login_session_, std::nullopt));
                   EXPECT_NE(StatOf(s.Path()).st_ino, s.inode_) << "replaced as usual";
                   EXPECT_EQ(StatOf(s.Path()).st_uid, kOtherUser);
                   ExpectStrangersLockFileUntouched(s, kThirdUser);
                 }},
        PathCase{"LockFileClosedToTheUserDoesNotStopTheFirstSave", true,
                 [](Store& s) {
                   MakeShared(s);
                   ::chown(s.Path().c_str(), kOtherUser, kOtherGroup);  // for the load
                   PlaceStrangersLockFile(s, kThirdUser);
                 },
                 [](Store& s) { fs::remove(s.Path()); }, ExitStatus::Success,
                 [](Store& s, const RunResult&) {
                   // The swap removed the file after the load, so this save creates it; the new
                   // file must be the user's, with mode 0600.
                   EXPECT_EQ(s.runner_.ReadFile(s.Path()),
                             s.Document(s.login_session_, std::nullopt));
                   EXPECT_EQ(StatOf(s.Path()).st_uid, kOtherUser);
                   EXPECT_EQ(StatOf(s.Path()).st_mode & 07777, 0600u);
                   ExpectStrangersLockFileUntouched(s, kThirdUser);
                 }},
        PathCase{"SlowReaderOfAFifoGetsADocumentLargerThanThePipe", false,
                 [](Store& s) {
                   // A session this large makes the document bigger than 65536 bytes, as the check
                   // asserts. It is set in prepare, so the held login reply carries it.
                   s.login_session_ = TokenValidBetween(-10, 9000, "login@example.com", 100'000);
                 },
                 [](Store& s) {
                   // The FIFO replaces the file only after the load, and the slow reader starts in
                   // its own thread before the save begins.
                   Replace(s, [](const fs::path& p) { ::mkfifo(p.c_str(), 0600); });
                   s.reader_ = ::open(s.Path().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                   s.slow_read_ = std::async(std::launch::async, ReadSlowly, s.reader_);
                 },
                 ExitStatus::Success,
                 [](Store& s, const RunResult&) {
                   // get() waits for the reader, which ends when the writer closes or after twenty
                   // seconds.
                   std::string got = s.slow_read_.get();
                   EXPECT_GT(got.size(), 65536u);
                   EXPECT_EQ(got, s.Document(s.login_session_, std::nullopt));
                 }}),
    [](const auto& info) { return info.param.name; });

// ---- saves that cannot finish ----

struct UnfinishedCase {
  std::string name;
  bool second_link;  // written in place; with one link the file is replaced
  bool full_disk;    // on a full file system; else beyond the program's file-size limit
  // The error text that must follow the path in the program's message.
  std::string reason;

  friend void PrintTo(const UnfinishedCase& c, std::ostream* out) { *out << c.name; }
};

class SaveThatCannotFinish : public Store, public ::testing::WithParamInterface<UnfinishedCase> {};

// The stored session is near its end, so list must renew it and save a document that crosses 4096
// bytes. That save must fail and leave the file and folder exactly as they were.
TEST_P(SaveThatCannotFinish, FailsAndLeavesTheFileByteForByte) {
  const UnfinishedCase& c = GetParam();
  // The stored document fills most of one page; the renewed one no longer fits in it.
  const std::string session = TokenValidBetween(-900, 100, "old@example.com", 2800);
  const std::string renewed = TokenValidBetween(-900, 100, "renewed@example.com", 3000);
  const std::string stored = Document(session, std::nullopt);
  // These asserts pin the sizes: the stored document fits in 4096 bytes and the renewed one does
  // not, so the growing write is what fails.
  ASSERT_LT(stored.size(), 4096u);
  ASSERT_GT(Document(renewed, std::nullopt).size(), 4096u);
  // The renewal reply carries the larger session.
  fake_.SetReply("/api/token/create?type=0", FakeReply(200, renewed));

  std::optional<PrivateTmpfs> disk;
  if (c.full_disk) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: a tmpfs in a mount namespace";
    try {
      // Mounts a 64 KiB tmpfs at the folder; where one cannot be made, the case is skipped.
      disk.emplace(Folder(), 64 * 1024);
    } catch (const std::exception& e) {
      GTEST_SKIP() << e.what();
    }
    // The program sees the tmpfs at Folder(), while the test reaches it through disk->Outside.
    runner_.EnterMountNamespace(disk->Namespace());
  } else {
    // Sets a 4096-byte file-size limit for the program; the stored document fits under it and the
    // renewed one does not.
    runner_.LimitFileSize(4096);
  }
  // Maps a path as the program sees it to where the test reaches it: through the tmpfs when there
  // is one, else unchanged.
  auto seen = [&](const fs::path& path) { return disk ? disk->Outside(path) : path; };
  runner_.WriteFile(seen(Path()), stored);
  ::chmod(seen(Path()).c_str(), 0600);
  // The names the folder must hold after the run: the file, its second link if any, and the filler
  // if any.
  std::vector<std::string> entries{"config.json"};
  if (c.second_link) {
    fs::create_hard_link(seen(Path()), seen(Folder() / "link.json"));
    entries.push_back("link.json");
  }
  if (disk) {
    // The disk is filled after the file and link are in place, so only the save's growth runs out
    // of space.
    disk->Fill(Folder() / "zz-filler");
    entries.push_back("zz-filler");
  }
  // Taken before the run, so the check can prove the same inode afterwards whether the save wrote
  // in place or made a replacement.
  const struct stat before = StatOf(seen(Path()));

  // list needs the session renewed, and that renewal is what makes the save.
  RunResult r = runner_.Run({"list", "--config", Path().string()});

  EXPECT_EQ(r.status, Exited(ExitStatus::Failure)) << r.err;
  EXPECT_THAT(r.err, StartsWith("Unhandled exception: "));
  EXPECT_THAT(r.err, HasSubstr("Cannot write '" + Path().string() + "': " + c.reason));
  EXPECT_EQ(runner_.ReadFile(seen(Path())), stored);
  EXPECT_EQ(StatOf(seen(Path())).st_ino, before.st_ino);
  EXPECT_EQ(Entries(seen(Folder())), entries) << "nothing is left beside it";
}

INSTANTIATE_TEST_SUITE_P(
    Table, SaveThatCannotFinish,
    ::testing::Values(UnfinishedCase{"InPlaceOnAFullDisk", true, true, "No space left on device"},
                      UnfinishedCase{"ReplacementOnAFullDisk", false, true,
                                     "No space left on device"},
                      UnfinishedCase{"InPlaceBeyondTheFileSizeLimit", true, false,
                                     "File too large"},
                      UnfinishedCase{"ReplacementBeyondTheFileSizeLimit", false, false,
                                     "File too large"}),
    [](const auto& info) { return info.param.name; });

// ---- parallel runs ----

struct RaceCase {
  std::string name;
  std::string held;  // the token request that waits until the other command has run
  bool renews;       // whether the stored session is near its end
  // The command run to completion while the held request waits; --config and the path are appended
  // in the test.
  std::vector<std::string> other;

  friend void PrintTo(const RaceCase& c, std::ostream* out) { *out << c.name; }
};

class WhileAChannelCommandWaits : public Store, public ::testing::WithParamInterface<RaceCase> {};

// The stored access token has already expired, so list asks for a new one (type=1), and with
// renews also a new session (type=0). One of those replies is held while the other command logs
// out or in. list must then finish with its new tokens, yet leave the file as the other command
// wrote it.
TEST_P(WhileAChannelCommandWaits, ItsNewTokensNeverUndoALogoutOrALogin) {
  const RaceCase& c = GetParam();
  const std::string session =
      c.renews ? TokenValidBetween(-900, 100) : TokenValidBetween(-100, 900);
  const std::string renewed = TokenValidBetween(-10, 900, "renewed@example.com");
  const std::string access = TokenValidBetween(-10, 900, "renewed@example.com");
  StoreFile(Path(), session, TokenValidBetween(-1000, -10));
  fake_.SetReply("/quellmark/getChannels", FakeReply(200, "[]", "application/json"));
  fake_.SetReply("/api/token/login", FakeReply(200, login_session_));
  // Only the reply named by c.held is held, and Hold is set before the replies are given to the
  // fake.
  FakeReply renewal(200, renewed), creation(200, access);
  (c.held == "/api/token/create?type=0" ? renewal : creation).Hold();
  fake_.SetReply("/api/token/create?type=0", renewal);
  fake_.SetReply("/api/token/create?type=1", creation);

  RunningProgram list = runner_.Start({"list", "--config", Path().string()});
  // The other command starts only once list is waiting on the held request.
  ASSERT_TRUE(WaitForRequest(c.held));
  std::vector<std::string> other = c.other;
  other.insert(other.end(), {"--config", Path().string()});
  // Run returns after the other command has finished, so its save is complete before list goes on.
  RunResult o = runner_.Run(other);
  ASSERT_EQ(o.status, Exited(ExitStatus::Success)) << o.err;
  // The file as the other command left it; list must not change it afterwards.
  const std::string after = runner_.ReadFile(Path());
  fake_.ReleaseHeld();
  RunResult r = WaitBounded(list);

  // The channel command goes on with its own new tokens and leaves the file to the other run.
  EXPECT_EQ(r.status, Exited(ExitStatus::Success)) << r.err;
  EXPECT_EQ(r.out, "Available channels:\n");
  // list must send the access token it just got, even though the file never gets it.
  EXPECT_EQ(SentAccessToken(), access);
  EXPECT_EQ(runner_.ReadFile(Path()), after);
  EXPECT_THAT(Entries(Folder()), ElementsAre("config.json"));
}

// Logout and login are each run against a held renewal and against a held access-token request.
INSTANTIATE_TEST_SUITE_P(
    Table, WhileAChannelCommandWaits,
    ::testing::Values(RaceCase{"RenewalThenLogout", "/api/token/create?type=0", true, {"logout"}},
                      RaceCase{"RenewalThenLogin",
                               "/api/token/create?type=0",
                               true,
                               {"login", "login@example.com", "secret"}},
                      RaceCase{
                          "AccessTokenThenLogout", "/api/token/create?type=1", false, {"logout"}},
                      RaceCase{"AccessTokenThenLogin",
                               "/api/token/create?type=1",
                               false,
                               {"login", "login@example.com", "secret"}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace Quellmark::Testing
