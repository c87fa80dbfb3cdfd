/*
 * Provides a console double for tests. It keeps each output stream as a public string the test
 * reads directly, and it has flags that make a write or the flush throw IoError. It also gives
 * fixed answers to whether each stream is a terminal, and it answers every password prompt with
 * nothing.
 */
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"
#include "platform/error.h"

namespace Quellmark::Testing {

// Records both outputs; colour changes show up in the text as <red> and <reset>. Each stream
// can be told to fail, and so can the flush.
class FakeConsole : public Platform::Console {
 public:
  // One flag sets the terminal answer for both streams.
  explicit FakeConsole(bool terminal = false) : FakeConsole(terminal, terminal) {}
  FakeConsole(bool out_terminal, bool err_terminal)
      : out_terminal_(out_terminal), err_terminal_(err_terminal) {}

  void WriteOut(std::string_view text) override {
    if (out_fails) throw Platform::IoError("out gone");
    out += text;
  }
  void WriteErr(std::string_view text) override {
    if (err_fails) throw Platform::IoError("err gone");
    err += text;
  }
  std::vector<std::optional<std::string>> ReadPasswords(
      const std::vector<std::string_view>& prompts) override {
    // Returns one empty optional per prompt, as if no password was given for any of them.
    return std::vector<std::optional<std::string>>(prompts.size());
  }
  bool IsOutputTerminal() const override { return out_terminal_; }
  bool IsErrorTerminal() const override { return err_terminal_; }
  void SetOutColor(Platform::ConsoleColor color) override { out += Marker(color); }
  void SetErrColor(Platform::ConsoleColor color) override { err += Marker(color); }
  void Flush() override {
    if (flush_fails) throw Platform::IoError("flush gone");
  }

  std::string out;
  std::string err;
  bool out_fails = false;
  bool err_fails = false;
  bool flush_fails = false;

 private:
  // Any colour other than Red is written as <reset>.
  static std::string Marker(Platform::ConsoleColor color) {
    return color == Platform::ConsoleColor::Red ? "<red>" : "<reset>";
  }
  bool out_terminal_;
  bool err_terminal_;
};

}  // namespace Quellmark::Testing
