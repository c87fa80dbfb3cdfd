#pragma once

namespace Quellmark::Client {

struct Program {
  // Parses the command line, runs the matched command and returns its exit status. No failure
  // leaves it: one that nothing else reported is reported here, with status 1.
  static int Main(int argc, char** argv) noexcept;
};

}  // namespace Quellmark::Client
