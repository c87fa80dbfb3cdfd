#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Quellmark::Platform {

enum class ConsoleColor { Default, Red, BrightBlue };

// Appends `text` (well-formed UTF-8) with its control characters made visible, so that text from
// a service or a token cannot drive a terminal: C0 controls other than tab and line feed as
// ^@ .. ^_ (ESC as ^[, CR as ^M), DEL as ^?, C1 controls U+0080 .. U+009F as M-^@ .. M-^_.
void AppendVisible(std::string& out, std::string_view text);

// The longest line that ReadPasswords takes: a prompted line is a password typed or
// pasted by a person, far shorter than this (a terminal line holds at most 4095 bytes), while a
// stream without line ends (/dev/zero) fails after 64 KiB instead of filling memory.
inline constexpr std::size_t kMaxInputLine = 64 * 1024;

// The process's console: standard output, standard error and standard input.
// Lines to standard output are buffered and flushed before every read, before every line to
// standard error and at Flush(), so prompts show before their reads and long listings go out in
// blocks of 64 KiB. Each line to standard error is written whole at once. A failing write or
// read raises IoError.
class Console {
 public:
  virtual ~Console() = default;

  virtual void WriteOut(std::string_view text) = 0;  // as it is, no line end added
  virtual void WriteErr(std::string_view text) = 0;  // as it is, no line end added
  // Text from a service or a token: as it is to a file or a pipe, through AppendVisible when the
  // stream is a terminal.
  virtual void WriteOutUntrusted(std::string_view text);
  virtual void WriteErrUntrusted(std::string_view text);

  void WriteLine(std::string_view line);       // line and "\n" to standard output
  void WriteErrorLine(std::string_view line);  // line and "\n" to standard error
  // `own` as it is, then `untrusted` as WriteOutUntrusted, then "\n".
  void WriteUntrustedLine(std::string_view own, std::string_view untrusted);
  // `untrusted` as WriteErrUntrusted and "\n", written whole at once.
  void WriteUntrustedErrorLine(std::string_view untrusted);

  // Writes each prompt as a line to standard output and reads one line after it, without its
  // terminator (nullopt at end of input). A line over kMaxInputLine raises IoError without
  // reading further.
  // When standard input is a terminal, its echo is off from before the first prompt until the
  // last line is read, and comes back when the reading ends in any way, also when a signal ends
  // the process (any but SIGKILL), also in the background, without being stopped for it; while a
  // stop signal holds the process, the echo is on. A terminal that another program took over
  // meanwhile keeps that program's settings.
  virtual std::vector<std::optional<std::string>> ReadPasswords(
      const std::vector<std::string_view>& prompts) = 0;

  // Colour applies only to a stream that is a terminal; elsewhere it writes nothing.
  virtual bool IsOutputTerminal() const = 0;
  virtual bool IsErrorTerminal() const = 0;
  virtual void SetOutColor(ConsoleColor color) = 0;
  virtual void SetErrColor(ConsoleColor color) = 0;

  virtual void Flush() = 0;

  // The real console of the process.
  static Console& Standard();
};

}  // namespace Quellmark::Platform
