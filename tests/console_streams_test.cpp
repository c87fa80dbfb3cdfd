// The built program with standard streams that fail or never end: a write to a full device, a
// closed descriptor or a pipe nobody reads is an unexpected failure with status 1 (or, with
// SIGPIPE at its default, the end by that signal), never an abort; standard input without line
// ends fails after a bounded line.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/program_runner.h"
#include "support/signed_in_program.h"
#include "support/tokens.h"

namespace Quellmark::Testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

enum class Stream {
  Pipe,        // read to its end by the test
  Full,        // /dev/full
  Closed,      // no descriptor at all
  BrokenPipe,  // a pipe whose reading end is already closed
};

struct Streams {
  Stream out = Stream::Pipe;
  Stream err = Stream::Pipe;
  bool sigpipe_ignored = false;
  std::string in = "/dev/null";
};

// Runs the program with the streams set up as asked; out and err hold what the pipes received.
RunResult RunWith(const ProgramRunner& runner, const std::vector<std::string>& args,
                  const Streams& streams) {
  int pipes[2][2] = {{-1, -1}, {-1, -1}};
  for (int i : {0, 1}) {
    Stream kind = i == 0 ? streams.out : streams.err;
    if (kind != Stream::Pipe && kind != Stream::BrokenPipe) continue;
    if (::pipe2(pipes[i], O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    if (kind == Stream::BrokenPipe) {
      ::close(pipes[i][0]);
      pipes[i][0] = -1;
    }
  }
  ProgramLaunch launch(runner, args);
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::dup2(::open(streams.in.c_str(), O_RDONLY), 0);
    for (int i : {0, 1}) {
      int fd = i + 1;
      switch (i == 0 ? streams.out : streams.err) {
        case Stream::Pipe:
        case Stream::BrokenPipe:
          ::dup2(pipes[i][1], fd);
          break;
        case Stream::Full:
          ::dup2(::open("/dev/full", O_WRONLY), fd);
          break;
        case Stream::Closed:
          ::close(fd);
          break;
      }
    }
    ::signal(SIGPIPE, streams.sigpipe_ignored ? SIG_IGN : SIG_DFL);
    launch.Exec();
  }
  for (auto& pipe : pipes) {
    if (pipe[1] >= 0) ::close(pipe[1]);
  }
  RunResult result;
  std::string* sinks[2] = {&result.out, &result.err};
  for (;;) {
    pollfd fds[2] = {{pipes[0][0], POLLIN, 0}, {pipes[1][0], POLLIN, 0}};
    if (fds[0].fd < 0 && fds[1].fd < 0) break;
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i : {0, 1}) {
      if (fds[i].revents == 0) continue;
      char buffer[4096];
      ssize_t got = ::read(pipes[i][0], buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(got));
      } else {
        ::close(pipes[i][0]);
        pipes[i][0] = -1;
      }
    }
  }
  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return result;
}

constexpr const char* kReport = "Unhandled exception: Quellmark::Platform::IoError: ";

struct FailingCase {
  std::string name;
  std::vector<std::string> args;
  Streams streams;
  int status;
  std::string err;  // the start of standard error, "" for nothing at all, "-" when not read
  std::optional<std::string> out = std::nullopt;  // all of standard output, when checked
};

void PrintTo(const FailingCase& c, std::ostream* os) { *os << c.name; }

class FailingStreams : public ::testing::TestWithParam<FailingCase> {};

TEST_P(FailingStreams, EndWithTheFailureReportOrTheSignal) {
  ProgramRunner runner;
  std::string config = (runner.Home() / "empty.json").string();
  std::vector<std::string> args = GetParam().args;
  args.insert(args.end(), {"--config", config});
  if (args.front() == "--help" || args.front() == "--version") args.resize(1);

  RunResult r = RunWith(runner, args, GetParam().streams);
  EXPECT_EQ(r.status, GetParam().status) << r.err;
  const std::string& err = GetParam().err;
  if (err.empty()) {
    EXPECT_EQ(r.err, "");
  } else if (err != "-") {
    EXPECT_THAT(r.err, StartsWith(err));
    EXPECT_EQ(r.err.find("Unhandled exception: "), r.err.rfind("Unhandled exception: ")) << r.err;
  }
  if (GetParam().out) {
    EXPECT_EQ(r.out, *GetParam().out);
  }
}

const std::string kOutFull =
    std::string(kReport) + "Cannot write to standard output: No space left on device\n";
const std::string kOutClosed =
    std::string(kReport) + "Cannot write to standard output: Bad file descriptor\n";
const std::string kOutBroken =
    std::string(kReport) + "Cannot write to standard output: Broken pipe\n";

INSTANTIATE_TEST_SUITE_P(
    Table, FailingStreams,
    ::testing::Values(
        FailingCase{"AboutToAFullDevice", {"about"}, {.out = Stream::Full}, 1, kOutFull},
        FailingCase{"HelpToAFullDevice", {"--help"}, {.out = Stream::Full}, 1, kOutFull},
        FailingCase{"VersionToAFullDevice", {"--version"}, {.out = Stream::Full}, 1, kOutFull},
        FailingCase{"AParseErrorsHelpToAFullDevice", {"lst"}, {.out = Stream::Full}, 1, kOutFull},
        FailingCase{"AboutToAClosedOutput", {"about"}, {.out = Stream::Closed}, 1, kOutClosed},
        FailingCase{"AboutIntoAClosedPipeWithSigpipeIgnored",
                    {"about"},
                    {.out = Stream::BrokenPipe, .sigpipe_ignored = true},
                    1,
                    kOutBroken},
        FailingCase{"AboutIntoAClosedPipeEndsBySigpipe",
                    {"about"},
                    {.out = Stream::BrokenPipe},
                    128 + SIGPIPE,
                    ""},
        FailingCase{"AnErrorLineToAFullDevice", {"logout"}, {.err = Stream::Full}, 1, "-"},
        FailingCase{"AnErrorLineToAClosedError", {"logout"}, {.err = Stream::Closed}, 1, "-"},
        // The suggestions come before the error lines; the help after them is never written.
        FailingCase{"AParseErrorToAFullDevice",
                    {"lst"},
                    {.err = Stream::Full},
                    1,
                    "-",
                    "'lst' was not matched. Did you mean one of the following?\nlist\n"},
        FailingCase{"TheReportToAFullDeviceToo",
                    {"about"},
                    {.out = Stream::Full, .err = Stream::Full},
                    1,
                    "-"},
        FailingCase{
            "BothClosed", {"about"}, {.out = Stream::Closed, .err = Stream::Closed}, 1, "-"},
        // logout's own line fails (its status would be 253), and so does the report of that.
        FailingCase{"AFailureReportIntoAClosedPipe",
                    {"logout"},
                    {.err = Stream::BrokenPipe, .sigpipe_ignored = true},
                    1,
                    "-"}),
    [](const auto& info) { return info.param.name; });

// A closed stream must not lend its number to a connection that the program opens later: the
// failure line would go into that connection while it is open, and the command would pass.
TEST(FailingStreams, AClosedErrorIsNotReusedForTheConnection) {
  SignedInProgram program;
  program.Fake().SetReply("/quellmark/getChannels", FakeReply(500, "refused"));
  RunResult r = RunWith(program.Runner(), {"list", "--config", program.ConfigFile()},
                        {.err = Stream::Closed});
  EXPECT_EQ(r.status, Exited(ExitStatus::Failure));
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(program.RequestsTo("/quellmark/getChannels").size(), 1u);
}

// A line at a prompt has a bound: input without line ends fails at once, as an unexpected
// failure, without reading on and without calling the service.
TEST(OversizedInput, APromptedLineOverTheBoundFailsAtOnce) {
  SignedInProgram program;
  program.Fake().SetReply("/api/token/login", FakeReply(200, TokenValidBetween(-10, 900)));
  const std::string kTooLong = "A line on standard input is longer than 65536 bytes.\n";

  RunResult zero = RunWith(program.Runner(), {"login", "a@b.c", "--config", program.ConfigFile()},
                           {.in = "/dev/zero"});
  EXPECT_EQ(zero.status, Exited(ExitStatus::Failure));
  EXPECT_THAT(zero.err, HasSubstr(std::string(kReport) + kTooLong));
  EXPECT_EQ(zero.out, "Enter password:\n");

  RunResult over = program.Run({"create", "garage"}, std::string(65537, 'p') + "\n");
  EXPECT_EQ(over.status, Exited(ExitStatus::Failure));
  EXPECT_THAT(over.err, StartsWith(std::string(kReport) + kTooLong));
  EXPECT_TRUE(program.RequestsTo("/quellmark/createChannel").empty());

  // Exactly at the bound, with a CR LF, the line is taken.
  RunResult at = program.Run({"login", "a@b.c"}, std::string(65536, 'p') + "\r\n");
  EXPECT_EQ(at.status, Exited(ExitStatus::Success)) << at.err;
  auto logins = program.RequestsTo("/api/token/login");
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(logins[0].body, "\"" + std::string(65536, 'p') + "\"");
  EXPECT_TRUE(program.RequestsTo("/quellmark/createChannel").empty());
}

}  // namespace
}  // namespace Quellmark::Testing
