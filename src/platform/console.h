#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Quellmark::Platform {

enum class ConsoleColor { Default, Red, BrightBlue };

// The process's console: standard output, standard error and standard input.
// Lines to standard output are buffered and flushed before every read, before every line to
// standard error and at Flush(), so prompts show before their reads and long listings cost one
// write. Each line to standard error is written whole at once.
class Console {
 public:
  virtual ~Console() = default;

  virtual void WriteOut(std::string_view text) = 0;  // as it is, no line end added
  virtual void WriteErr(std::string_view text) = 0;  // as it is, no line end added
  void WriteLine(std::string_view line);             // line and "\n" to standard output
  void WriteErrorLine(std::string_view line);        // line and "\n" to standard error

  // One line without its terminator; nullopt at end of input.
  virtual std::optional<std::string> ReadLine() = 0;
  // As ReadLine, without echo when standard input is a terminal; the echo is restored after.
  virtual std::optional<std::string> ReadPassword() = 0;

  // Colour applies only when standard output is a terminal; elsewhere it writes nothing.
  virtual bool IsOutputTerminal() const = 0;
  virtual void SetOutColor(ConsoleColor color) = 0;
  virtual void SetErrColor(ConsoleColor color) = 0;

  virtual void Flush() = 0;

  // The real console of the process.
  static Console& Standard();
};

}  // namespace Quellmark::Platform
