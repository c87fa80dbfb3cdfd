#pragma once

namespace Quellmark::Client {

struct Program {
  // Parses the command line, runs the matched command and returns its exit status.
  static int Main(int argc, char** argv);
};

}  // namespace Quellmark::Client
