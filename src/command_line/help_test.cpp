/*
 * Checks that ProgramName drops the directory, the extension and any blanks, including for a path
 * that holds spaces.
 */
#include "command_line/help.h"

#include <gtest/gtest.h>

namespace Quellmark::CommandLine {
namespace {

TEST(ProgramNameTest, BaseNameWithoutExtensionOrBlanks) {
  EXPECT_EQ(ProgramName("/usr/local/bin/quellmark"), "quellmark");
  EXPECT_EQ(ProgramName("./my quell mark.exe"), "myquellmark");
  EXPECT_EQ(ProgramName("quellmark"), "quellmark");
}

}  // namespace
}  // namespace Quellmark::CommandLine
