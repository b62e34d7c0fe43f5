/*
 * Drives Process through its public calls: arguments and environment go in as lists at
 * construction, and the tests read back what a DOS program would see. The Exec tests go further
 * and run real batch files through a shell in a temporary directory, then judge the run by its
 * return code, by the hooks called around it and by the files left behind.
 */
#include "platform/dos/process.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/testing/test_dir.h"

namespace {

TEST(Process, ArgumentsAsTyped) {
  Process p({"joindoor", "2", std::string(300, 'x')}, {});
  // The program name is not counted, so three strings give two arguments, and an empty list gives
  // 0 rather than -1.
  EXPECT_EQ(p.ArgCount(), 2);
  EXPECT_EQ(p.Arg(1), "2");
  EXPECT_EQ(p.Arg(2).size(), 255u);
  EXPECT_EQ(p.Arg(3), "");
  EXPECT_EQ(p.Arg(0), "");
  EXPECT_EQ(p.ProgramName(), "joindoor");
  EXPECT_EQ(Process({}, {}).ArgCount(), 0);
}

TEST(Process, EnvironmentNamesCompareUpperCasedAndValuesAreCut) {
  const std::string long_name(40, 'N');
  Process p({"joindoor"}, {"System=/bbs", "path=/bin", "PATH=/usr/bin", "EMPTY=", "NOEQUALS",
                           "BIG=" + std::string(300, 'v'), long_name + "=long"});
  EXPECT_EQ(p.GetEnv("SYSTEM"), "/bbs");
  EXPECT_EQ(p.GetEnv("system"), "/bbs");
  EXPECT_EQ(p.GetEnv("PATH"), "/bin");  // the first of two spellings
  EXPECT_EQ(p.GetEnv("EMPTY"), "");
  EXPECT_EQ(p.GetEnv("NOEQUALS"), "");
  EXPECT_EQ(p.GetEnv("MISSING"), "");
  EXPECT_EQ(p.GetEnv("BIG").size(), 255u);
  EXPECT_EQ(p.GetEnvHost("BIG").size(), 300u);
  // Only 31 characters of a name are compared, in the environment and in the lookup.
  EXPECT_EQ(p.GetEnv(long_name), "long");
  EXPECT_EQ(p.GetEnv(std::string(31, 'N')), "long");
  // A 30-character name is no match for the 31 kept ones: a name must be equal after the cut, not
  // just a prefix.
  EXPECT_EQ(p.GetEnv(std::string(30, 'N')), "");
  // 35 characters cut to the same 31, so this replaces the entry instead of adding one.
  p.SetEnv(std::string(35, 'N'), "short");
  EXPECT_EQ(p.GetEnv(long_name), "short");
  p.SetEnv("system", "/other");
  EXPECT_EQ(p.GetEnv("SYSTEM"), "/other");
  const std::vector<std::string> env = p.Environment();
  // Setting "system" changed the value but kept the entry's first spelling, "System".
  EXPECT_NE(std::find(env.begin(), env.end(), "System=/other"), env.end());
}

TEST(Process, FreeHeapFitsTheStatusLine) {
  Process p({"joindoor"}, {});
  const std::size_t free_bytes = p.FreeHeap();
  EXPECT_GT(free_bytes, 0u);
  EXPECT_LE(free_bytes, Process::kFreeHeapCap);
  // Three digits at most once divided by 1000, so fewer than 1,000,000 bytes.
  EXPECT_LT(free_bytes / 1000, 1000u);
}

TEST(Process, TailArguments) {
  struct Case {
    const char* tail;
    std::vector<std::string> words;
  };
  // A leading /c of either case is dropped, and blanks only separate words; shell characters stay
  // part of a word.
  const Case cases[] = {
      {" /c UPDATE.bat 2", {"UPDATE.bat", "2"}},
      {"/C X.BAT", {"X.BAT"}},
      {"  /c  A.bat   7  ", {"A.bat", "7"}},
      {"one two", {"one", "two"}},
      {"", {}},
      {" /c $(rm).bat ;x", {"$(rm).bat", ";x"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Process::TailArguments(c.tail), c.words) << c.tail;
}

struct ExecFixture : ::testing::Test {
  TestDir dir;
};

TEST_F(ExecFixture, RunsTheBatchFileWithItsArgumentAndNoShellString) {
  // The batch file writes its argument as it received it; the argument is full of shell syntax
  // that must reach it as plain text.
  dir.WriteFile("RUN.BAT", "printf '%s' \"$1\" > out.txt\n");
  std::string order;
  Process p({"joindoor"}, {"COMSPEC=/bin/sh"},
            {.resolvePath =
                 [&](const ShortStr& dos) {
                   return dir.Host(dos.str() == "run.bat" ? "RUN.BAT" : dos.str());
                 },
             .before = [&] { order += "before "; },
             .after = [&] { order += "after"; }});
  // ${IFS} stands in for blanks, which would split the tail into several words.
  const std::string arg = "$(touch${IFS}pwned);`touch${IFS}pwned2`>pwned3";
  // Run from the test directory, so that anything a shell made of the text would land there.
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(dir.Path().c_str()), 0);
  const int rc = p.Exec("", ShortStr(" /c run.bat " + arg));
  ASSERT_EQ(chdir(old), 0);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(order, "before after");
  EXPECT_EQ(dir.ReadFile("out.txt"), arg);
  EXPECT_FALSE(dir.Exists("pwned"));
  EXPECT_FALSE(dir.Exists("pwned2"));
  EXPECT_FALSE(dir.Exists("pwned3"));
}

TEST_F(ExecFixture, AMissingInterpreterIsFileNotFound) {
  int hooks = 0;
  Process p({"joindoor"}, {"COMSPEC=" + dir.Host("nosuch")},
            {.before = [&] { ++hooks; }, .after = [&] { ++hooks; }});
  // 2 is the DOS code for file not found; both hooks still run when nothing could be started.
  EXPECT_EQ(p.Exec("", " /c X.bat 1"), 2);
  EXPECT_EQ(hooks, 2);
}

TEST_F(ExecFixture, ComspecUnsetRunsBinSh) {
  // The script finds its own directory from $0, as this test does not change the working
  // directory.
  dir.WriteFile("b.bat", "echo ran > \"$(dirname \"$0\")/ran.txt\"\n");
  Process p({"joindoor"}, {});
  EXPECT_EQ(p.Exec("", ShortStr(" /c " + dir.Host("b.bat") + " 1")), 0);
  EXPECT_EQ(dir.ReadFile("ran.txt"), "ran\n");
}

}  // namespace
