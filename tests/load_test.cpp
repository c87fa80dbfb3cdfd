// Many programs sharing one configuration file, and programs killed while they save, by
// replacing the file or writing it in place: the file is always one whole document that stays
// owner-only, loads never see a save halfway, and saves leave no file of their own behind. And a
// file too large to be a configuration, which is not read.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fake/fake_services.h"
#include "support/program_runner.h"
#include "support/tokens.h"

namespace Quellmark::Testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// What a configuration file holds at one moment, as one read sees it.
struct Snapshot {
  bool opened = false;
  mode_t mode = 0;
  std::string text;
};

// Reads through one descriptor, so that the mode and the text belong to the same file even
// while other processes rename new files over the path.
Snapshot ReadSnapshot(const fs::path& path) {
  Snapshot snapshot;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return snapshot;
  snapshot.opened = true;
  struct stat info {};
  if (::fstat(fd, &info) == 0) snapshot.mode = info.st_mode & 07777;
  char buffer[4096];
  for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) != 0;) {
    if (got < 0) break;
    snapshot.text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return snapshot;
}

mode_t ModeOf(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

using Tokens = std::pair<nlohmann::json, nlohmann::json>;  // session, access (null when absent)

// The tokens of a whole configuration document; nullopt for anything else.
std::optional<Tokens> TokensOf(const std::string& text) {
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  auto value = [&](const char* key) { return doc.contains(key) ? doc[key] : nlohmann::json(); };
  return Tokens{value("sToken"), value("aToken")};
}

// The named states a file may be in; the name of the one `text` is in, or nullopt.
using States = std::vector<std::pair<std::string, Tokens>>;
std::optional<std::string> StateOf(const std::string& text, const States& states) {
  std::optional<Tokens> tokens = TokensOf(text);
  if (!tokens) return std::nullopt;
  for (const auto& [name, expected] : states) {
    if (*tokens == expected) return name;
  }
  return std::nullopt;
}

std::uint32_t ChosenSeed() {
  if (const char* given = std::getenv("QUELLMARK_LOAD_SEED")) {
    return static_cast<std::uint32_t>(std::strtoul(given, nullptr, 10));
  }
  return std::random_device{}();
}

class Load : public ::testing::Test {
 public:
  // The states a saving command goes through, the one stored before it first.
  States LoginStates() const {
    return {{"old", {old_session_, old_access_}}, {"logged in", {login_session_, nullptr}}};
  }
  States RenewalStates() const {
    return {{"old", {old_session_, expired_access_}},
            {"renewed", {renewed_session_, expired_access_}},
            {"renewed with access", {renewed_session_, fresh_access_}}};
  }

 protected:
  void SetUp() override {
    ClearProxyEnvironment();
    fs::create_directory(Folder());
    fake_.SetReply("/quellmark/getChannels", FakeReply(200, "[]", "application/json"));
    // The renewed session is itself near its end, so that every program renews and saves.
    fake_.SetReply("/api/token/create?type=0", FakeReply(200, renewed_session_));
    fake_.SetReply("/api/token/create?type=1", FakeReply(200, fresh_access_));
    fake_.SetReply("/api/token/login", FakeReply(200, login_session_));
  }

  // The file has a folder of its own, so that any other entry there is a save's leftover.
  fs::path Folder() const { return runner_.Home() / "shared"; }
  fs::path ConfigFile() const { return Folder() / "config.json"; }
  // A second link of the file, outside that folder, when saves are to write it in place.
  fs::path Link() const { return runner_.Home() / "link.json"; }

  void Store(const Tokens& tokens) {
    nlohmann::ordered_json doc;
    doc["sToken"] = tokens.first;
    doc["aToken"] = tokens.second;
    doc["authServer"] = fake_.BaseAddress();
    doc["appServer"] = fake_.ChannelBaseAddress();
    doc["IsLoggedIn"] = false;
    runner_.WriteFile(ConfigFile(), doc.dump());
    fs::permissions(ConfigFile(), fs::perms::owner_read | fs::perms::owner_write);
    if (in_place_) {
      fs::remove(Link());
      fs::create_hard_link(ConfigFile(), Link());
    }
  }

  // Runs the command to its end: the file then holds the last state, and nothing is left over,
  // not even what killed runs left before. Counts the saves and the longest one when asked to.
  void RunWhole(const States& states, const std::vector<std::string>& args, int* saves = nullptr,
                std::chrono::microseconds* longest = nullptr);

  // Whether the saves went where they should: in place, the file keeps its second link.
  void ExpectSavedAsMeant() const {
    if (in_place_) {
      EXPECT_EQ(fs::hard_link_count(ConfigFile()), 2u) << "not written in place";
    }
  }

  // Every entry of the folder other than the file itself.
  std::vector<fs::path> Leftovers() const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(Folder())) {
      if (entry.path() != ConfigFile()) found.push_back(entry.path());
    }
    return found;
  }

  // A program keeps its account connection open while it talks to the channel service: a
  // worker for each connection of 32 programs, so that none waits for another to end.
  FakeServices fake_{FakeServices::Transport::Http, 64};
  ProgramRunner runner_;
  bool in_place_ = false;
  const std::string old_session_ = TokenValidBetween(-900, 100, "old@example.com");
  const std::string old_access_ = TokenValidBetween(-100, 900, "old@example.com");
  const std::string expired_access_ = TokenValidBetween(-1000, -10, "old@example.com");
  const std::string renewed_session_ = TokenValidBetween(-900, 100, "renewed@example.com");
  const std::string fresh_access_ = TokenValidBetween(-100, 900, "renewed@example.com");
  const std::string login_session_ = TokenValidBetween(-10, 9000, "login@example.com");
};

TEST_F(Load, ThirtyTwoProgramsRenewingOneSessionAlwaysLeaveOneWholeFile) {
  constexpr int kPrograms = 32;
  Store({old_session_, expired_access_});
  const States states = RenewalStates();

  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  int bad_count = 0;                   // these two are the reader's until it is joined
  std::vector<std::string> bad_reads;  // the first few, to show
  std::thread reader([&] {
    while (!done) {
      Snapshot snapshot = ReadSnapshot(ConfigFile());
      std::string bad;
      if (!snapshot.opened) {
        bad = "(no file)";
      } else if (!StateOf(snapshot.text, states)) {
        bad = snapshot.text;
      } else if (snapshot.mode != 0600) {
        bad = "mode " + std::to_string(snapshot.mode) + ": " + snapshot.text;
      }
      if (!bad.empty() && ++bad_count <= 3) bad_reads.push_back(bad);
      ++reads;
    }
  });
  while (reads == 0) std::this_thread::yield();

  std::vector<RunningProgram> programs;
  programs.reserve(kPrograms);
  for (int i = 0; i < kPrograms; ++i) {
    programs.push_back(runner_.Start({"list", "--config", ConfigFile().string()}));
  }
  std::vector<RunResult> results;
  for (auto& program : programs) results.push_back(program.Wait());
  done = true;
  reader.join();

  for (int i = 0; i < kPrograms; ++i) {
    EXPECT_EQ(results[i].status, Exited(ExitStatus::Success))
        << "program " << i << ": " << results[i].err;
    EXPECT_EQ(results[i].out, "Available channels:\n") << "program " << i;
  }
  std::size_t renewals = 0;
  for (const auto& request : fake_.Requests()) {
    if (request.path == "/api/token/create" && request.query == "type=0") ++renewals;
  }
  EXPECT_EQ(renewals, static_cast<std::size_t>(kPrograms));
  EXPECT_EQ(bad_count, 0) << "out of " << reads << " reads, such as "
                          << ::testing::PrintToString(bad_reads);
  Snapshot last = ReadSnapshot(ConfigFile());
  EXPECT_EQ(StateOf(last.text, states), "renewed with access") << last.text;
  EXPECT_EQ(last.mode, 0600u);
  EXPECT_THAT(Leftovers(), IsEmpty());
}

struct SavingCommand {
  std::string name;
  std::vector<std::string> args;  // --config and the file follow
  // The state stored before each round comes first, the one a whole run leaves last.
  States (Load::*states)() const;
  bool in_place;  // the file has a second link, so that every save writes it in place

  friend void PrintTo(const SavingCommand& command, std::ostream* out) { *out << command.name; }
};

using Microseconds = std::chrono::microseconds;

// Follows the saves of one file through the events of its folder: a save begins with a new file
// beside it (its lock file, or its new file) or with a write to the file itself, and ends when a
// file is renamed to its name or the file is closed after writing.
class SaveWatcher {
 public:
  SaveWatcher(const fs::path& folder, std::string name) : name_(std::move(name)) {
    fd_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (fd_ < 0 || ::inotify_add_watch(fd_, folder.c_str(),
                                       IN_CREATE | IN_MODIFY | IN_MOVED_TO | IN_CLOSE_WRITE) < 0) {
      throw std::runtime_error("inotify failed");
    }
  }
  SaveWatcher(const SaveWatcher&) = delete;
  SaveWatcher& operator=(const SaveWatcher&) = delete;
  ~SaveWatcher() { ::close(fd_); }

  // Takes the events that come within `wait`.
  void Poll(std::chrono::milliseconds wait) {
    pollfd ready{fd_, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(wait.count())) <= 0) return;
    alignas(inotify_event) char events[4096];
    for (ssize_t got; (got = ::read(fd_, events, sizeof events)) > 0;) {
      for (char* at = events; at < events + got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        bool on_file = event->len > 0 && name_ == event->name;
        if (!saving_ && (event->mask & (IN_CREATE | IN_MODIFY)) != 0) {
          saving_ = true;
          ++begun_;
          since_ = std::chrono::steady_clock::now();
        } else if (saving_ && ((event->mask & IN_MOVED_TO) != 0 ||
                               (on_file && (event->mask & IN_CLOSE_WRITE) != 0))) {
          saving_ = false;
          ++ended_;
          longest_ = std::max(longest_, std::chrono::duration_cast<Microseconds>(
                                            std::chrono::steady_clock::now() - since_));
        }
        at += sizeof(inotify_event) + event->len;
      }
    }
  }

  int Begun() const { return begun_; }
  int Ended() const { return ended_; }
  Microseconds Longest() const { return longest_; }

 private:
  int fd_;
  std::string name_;
  bool saving_ = false;
  int begun_ = 0, ended_ = 0;
  std::chrono::steady_clock::time_point since_;
  Microseconds longest_{0};
};

void Load::RunWhole(const States& states, const std::vector<std::string>& args, int* saves,
                    Microseconds* longest) {
  Store(states.front().second);
  SaveWatcher watcher(Folder(), ConfigFile().filename().string());
  RunningProgram program = runner_.Start(args);
  for (bool ended = false; !ended;) {
    ended = program.HasEnded();  // before the last look, so that no event is missed
    watcher.Poll(std::chrono::milliseconds(ended ? 0 : 1));
  }
  RunResult r = program.Wait();
  ASSERT_EQ(r.status, Exited(ExitStatus::Success)) << r.err;
  EXPECT_EQ(StateOf(runner_.ReadFile(ConfigFile()), states), states.back().first);
  EXPECT_EQ(ModeOf(ConfigFile()), 0600u);
  EXPECT_THAT(Leftovers(), IsEmpty());
  ExpectSavedAsMeant();
  EXPECT_GT(watcher.Ended(), 0) << "no save was seen";
  if (saves != nullptr) *saves = std::max(*saves, watcher.Ended());
  if (longest != nullptr) *longest = std::max(*longest, watcher.Longest());
}

class KilledWhileSaving : public Load, public ::testing::WithParamInterface<SavingCommand> {};

TEST_P(KilledWhileSaving, LeavesTheOldOrTheNewTokens) {
  constexpr int kRounds = 40;
  in_place_ = GetParam().in_place;
  const States states = (this->*GetParam().states)();
  std::vector<std::string> args = GetParam().args;
  args.insert(args.end(), {"--config", ConfigFile().string()});

  // A kill at a random moment of a whole run mostly lands in the start-up. Each round instead
  // picks one of the saves and kills at a random moment after it begins, up to twice as long
  // as the longest save seen takes here.
  int saves = 0;
  Microseconds longest{0};
  for (int i = 0; i < 3; ++i) {
    RunWhole(states, args, &saves, &longest);
    if (HasFatalFailure()) return;
  }
  longest = std::max(longest, Microseconds(100));

  std::uint32_t seed = ChosenSeed();
  std::cout << "[ seed     ] QUELLMARK_LOAD_SEED=" << seed << " (" << saves
            << " saves a run, the longest " << longest.count() << " us)\n";
  SCOPED_TRACE("QUELLMARK_LOAD_SEED=" + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> save(1, saves);
  std::uniform_int_distribution<std::int64_t> delay(0, 2 * longest.count());

  std::map<std::string, int> outcomes;
  std::size_t stale = 0;
  bool left_before = false;  // whether a round has left something yet
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Store(states.front().second);
    std::vector<fs::path> before = Leftovers();
    int target = save(random);
    Microseconds wait(delay(random));
    SaveWatcher watcher(Folder(), ConfigFile().filename().string());
    RunningProgram program = runner_.Start(args);
    while (watcher.Begun() < target && !program.HasEnded()) {
      watcher.Poll(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(wait);
    program.Kill(SIGKILL);
    RunResult r = program.Wait();
    ++outcomes[r.status == Exited(ExitStatus::Success) ? "finished"
               : r.status == 128 + SIGKILL             ? "killed"
                                                       : "failed"];
    EXPECT_TRUE(r.status == Exited(ExitStatus::Success) || r.status == 128 + SIGKILL)
        << r.status << ": " << r.err;

    std::string text = runner_.ReadFile(ConfigFile());
    std::optional<std::string> state = StateOf(text, states);
    ASSERT_TRUE(state) << text;
    ++outcomes["file " + *state];
    EXPECT_EQ(ModeOf(ConfigFile()), 0600u);
    ExpectSavedAsMeant();
    if (r.status == Exited(ExitStatus::Success)) {
      EXPECT_EQ(*state, states.back().first);
    }

    std::vector<fs::path> now = Leftovers();
    // A finished run's save removes what killed ones left.
    if (r.status == Exited(ExitStatus::Success)) {
      EXPECT_THAT(now, IsEmpty());
    }
    if (now == before) continue;
    bool left = false;
    for (const auto& path : now) {
      if (std::find(before.begin(), before.end(), path) != before.end()) continue;
      // Only a killed save may leave its lock file or its new file: hidden beside the file, under
      // the save's own names, owner-only.
      EXPECT_EQ(r.status, 128 + SIGKILL) << "a finished run left a file behind";
      left = true;
      ++stale;
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path))) << path;
      EXPECT_EQ(ModeOf(path), 0600u) << path;
      const std::string name = path.filename().string();
      EXPECT_TRUE(name == ".config.json.lock" ||
                  (name.size() == 34 && name.starts_with(".config.json.quellmark-save-")))
          << path;
    }
    // A leftover does not stand in the way of the next save (and, at the end, neither do all).
    if (left && !std::exchange(left_before, true)) RunWhole(states, args);
  }
  RunWhole(states, args);

  std::cout << "[ outcomes ]";
  for (const auto& [name, count] : outcomes) std::cout << " " << name << ": " << count << ";";
  std::cout << " stale temporary files: " << stale << "\n";
  RecordProperty("stale_temporary_files", static_cast<int>(stale));
}

INSTANTIATE_TEST_SUITE_P(
    Table, KilledWhileSaving,
    ::testing::Values(
        SavingCommand{"Login", {"login", "login@example.com", "secret"}, &Load::LoginStates, false},
        SavingCommand{"ListRenewingTwice", {"list"}, &Load::RenewalStates, false},
        SavingCommand{
            "LoginInPlace", {"login", "login@example.com", "secret"}, &Load::LoginStates, true},
        SavingCommand{"ListRenewingTwiceInPlace", {"list"}, &Load::RenewalStates, true}),
    [](const auto& info) { return info.param.name; });

// ---- a kill at one step of a save ----

struct StepCase {
  std::string name;
  bool in_place;         // the file has a second link; else it is replaced
  std::string syscalls;  // the step: the first of these system calls that the save makes
  bool new_document;     // what the file loads as after the kill: the new document or the old

  friend void PrintTo(const StepCase& c, std::ostream* out) { *out << c.name; }
};

class KilledAtAStepOfASave : public Load, public ::testing::WithParamInterface<StepCase> {};

TEST_P(KilledAtAStepOfASave, LeavesTheOldOrTheNewDocumentAndOnlyWhatTheNextSaveRemoves) {
  constexpr const char* kStrace = "/usr/bin/strace";
  if (::access(kStrace, X_OK) != 0) GTEST_SKIP() << "needs strace";
  const StepCase& c = GetParam();
  in_place_ = c.in_place;
  // Killed by the tracer as the step's system call begins, before it runs: a moment a kill at
  // random almost never meets.
  runner_.RunUnder({kStrace, "-f", "-qq", "-o", "/dev/null", "-e", "trace=" + c.syscalls, "-e",
                    "inject=" + c.syscalls + ":signal=KILL:when=1"});
  // LeakSanitizer cannot work under a tracer; it is not reached either when the kill comes.
  const char* sanitizer = std::getenv("ASAN_OPTIONS");
  runner_.SetEnv("ASAN_OPTIONS", std::string(sanitizer != nullptr ? sanitizer : "") +
                                     (sanitizer != nullptr && *sanitizer != '\0' ? ":" : "") +
                                     "detect_leaks=0");
  const States states = LoginStates();  // the logged-in document is the shorter one
  std::vector<std::string> login = {"login", "login@example.com", "secret", "--config",
                                    ConfigFile().string()};
  Store(states.front().second);

  RunResult killed = runner_.Run(login);
  ASSERT_EQ(killed.status, 128 + SIGKILL) << "the step was not reached: " << killed.err;

  EXPECT_EQ(StateOf(runner_.ReadFile(ConfigFile()), states),
            c.new_document ? "logged in" : "old");
  EXPECT_EQ(ModeOf(ConfigFile()), 0600u);
  ExpectSavedAsMeant();
  runner_.RunUnder({});
  RunResult loaded = runner_.Run({"userinfo", "--config", ConfigFile().string()});
  EXPECT_EQ(loaded.status, Exited(ExitStatus::Success)) << loaded.err;
  EXPECT_THAT(loaded.out, HasSubstr(c.new_document ? "address:\tlogin@example.com\n"
                                                   : "address:\told@example.com\n"));
  for (const fs::path& left : Leftovers()) {
    const std::string name = left.filename().string();
    EXPECT_TRUE(name == ".config.json.lock" ||
                (!c.in_place && name.size() == 34 &&
                 name.starts_with(".config.json.quellmark-save-")))
        << name;
  }
  RunWhole(states, login);
}

INSTANTIATE_TEST_SUITE_P(
    Table, KilledAtAStepOfASave,
    ::testing::Values(StepCase{"InPlaceAtTheReservation", true, "fallocate", false},
                      StepCase{"InPlaceAtTheOverwrite", true, "pwrite64", false},
                      StepCase{"InPlaceBetweenTheOverwriteAndTheCut", true, "ftruncate", true},
                      StepCase{"InPlaceAtTheSync", true, "fsync", true},
                      StepCase{"ReplacementAtTheSyncOfTheNewFile", false, "fsync", false},
                      StepCase{"ReplacementAtTheRename", false, "rename,renameat,renameat2",
                               false}),
    [](const auto& info) { return info.param.name; });

// ---- loads that meet saves ----

TEST_F(Load, LoadsDuringInPlaceSavesSeeTheOldOrTheNewDocument) {
  constexpr int kSavers = 16, kLoaders = 4;
  in_place_ = true;
  // Documents of many pages, written in place: a load that did not wait for a save could see the
  // first pages of the new one and the rest of the old, or a part cut at the wrong place.
  const std::string old_session = TokenValidBetween(-900, 100, "old@example.com", 120'000);
  const std::string renewed = TokenValidBetween(-900, 100, "renewed@example.com", 60'000);
  fake_.SetReply("/api/token/create?type=0", FakeReply(200, renewed));
  Store({old_session, expired_access_});

  std::atomic<bool> done{false};
  std::atomic<int> loads{0};
  std::vector<std::vector<std::string>> bad(kLoaders);  // each loader's own
  std::vector<std::thread> loaders;
  for (int i = 0; i < kLoaders; ++i) {
    loaders.emplace_back([&, i] {
      while (!done) {
        RunResult r = runner_.Run({"userinfo", "--config", ConfigFile().string()});
        ++loads;
        bool whole = r.status == Exited(ExitStatus::Success) &&
                     (r.out.find("address:\told@example.com\n") != std::string::npos ||
                      r.out.find("address:\trenewed@example.com\n") != std::string::npos);
        if (!whole && bad[i].size() < 3) bad[i].push_back(std::to_string(r.status) + ": " + r.err);
      }
    });
  }
  std::vector<RunningProgram> savers;
  for (int i = 0; i < kSavers; ++i) {
    savers.push_back(runner_.Start({"list", "--config", ConfigFile().string()}));
  }
  for (auto& saver : savers) {
    RunResult r = saver.Wait();
    EXPECT_EQ(r.status, Exited(ExitStatus::Success)) << r.err;
  }
  done = true;
  for (auto& loader : loaders) loader.join();

  for (const auto& seen : bad) EXPECT_THAT(seen, IsEmpty()) << "out of " << loads << " loads";
  ExpectSavedAsMeant();
  EXPECT_EQ(TokensOf(runner_.ReadFile(ConfigFile())), (Tokens{renewed, fresh_access_}));
}

struct HeldCase {
  std::string name;
  bool released;  // the holder writes a new document and lets go after a moment, or holds on
  friend void PrintTo(const HeldCase& c, std::ostream* out) { *out << c.name; }
};

class LoadMeetsAHeldFile : public Load, public ::testing::WithParamInterface<HeldCase> {};

TEST_P(LoadMeetsAHeldFile, WaitsForTheSaveAndNeverTakesItForEmpty) {
  Store({old_session_, old_access_});
  // As a save that writes the file in place holds it.
  int held = ::open(ConfigFile().c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  RunningProgram program = runner_.Start({"userinfo", "--config", ConfigFile().string()});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(program.HasEnded()) << "it did not wait";
  if (GetParam().released) {
    Store({renewed_session_, fresh_access_});
    ::close(held);
  }
  RunResult r = WaitBounded(program, std::chrono::seconds(20));
  if (!GetParam().released) ::close(held);

  if (GetParam().released) {
    EXPECT_EQ(r.status, Exited(ExitStatus::Success)) << r.err;
    EXPECT_THAT(r.out, HasSubstr("address:\trenewed@example.com\n"));
  } else {
    EXPECT_EQ(r.status, Exited(ExitStatus::Failure)) << r.out;
    EXPECT_THAT(r.err, StartsWith("Unhandled exception: "));
    EXPECT_THAT(r.err, HasSubstr("Cannot read '" + ConfigFile().string() +
                                 "': another run is saving it and held its lock for longer "
                                 "than 10 seconds"));
    EXPECT_EQ(r.out, "");
  }
}

INSTANTIATE_TEST_SUITE_P(Table, LoadMeetsAHeldFile,
                         ::testing::Values(HeldCase{"ReleasedAfterAMoment", true},
                                           HeldCase{"HeldLongerThanALoadWaits", false}),
                         [](const auto& info) { return info.param.name; });

// ---- a file too large to be a configuration ----

class HugeFile : public Load, public ::testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(HugeFile, IsRefusedUnreadAndLeftAsItIs) {
  Store({old_session_, old_access_});
  fs::resize_file(ConfigFile(), std::uintmax_t{3} << 30);  // sparse: no disk is spent on it
  struct stat before {};
  ASSERT_EQ(::stat(ConfigFile().c_str(), &before), 0);
  std::vector<std::string> args = GetParam();
  args.insert(args.end(), {"--config", ConfigFile().string()});

  // Reading it whole would take a minute and gigabytes.
  RunningProgram program = runner_.Start(args);
  RunResult r = WaitBounded(program, std::chrono::seconds(20));

  EXPECT_EQ(r.status, Exited(ExitStatus::Failure)) << r.out;
  EXPECT_THAT(r.err, StartsWith("Unhandled exception: "));
  EXPECT_THAT(r.err, HasSubstr("Cannot read '" + ConfigFile().string() +
                               "': the file is larger than 16 MiB"));
  EXPECT_EQ(r.out, "");
  struct stat after {};
  ASSERT_EQ(::stat(ConfigFile().c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_size, before.st_size);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_THAT(Leftovers(), IsEmpty());
}

// Commands that would save, or show what is stored; none that could ask the built-in host.
INSTANTIATE_TEST_SUITE_P(Commands, HugeFile,
                         ::testing::Values(std::vector<std::string>{"userinfo"},
                                           std::vector<std::string>{"logout"},
                                           std::vector<std::string>{"list"}),
                         [](const auto& info) { return info.param.front(); });

}  // namespace
}  // namespace Quellmark::Testing
