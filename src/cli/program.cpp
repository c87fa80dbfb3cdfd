#include "cli/program.h"

#include <cstdio>

namespace Quellmark::Client {

int Program::Main(int, char**) {
  std::fputs("Required command was not provided.\n", stderr);
  return 1;
}

}  // namespace Quellmark::Client
