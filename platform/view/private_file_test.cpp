#include "platform/view/private_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/testing/test_dir.h"

namespace {

int ModeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

std::string Read(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(PrivateFile, IsTheUsersAloneWhateverTheUmaskAndReplacesWhatWasThere) {
  TestDir dir;
  const std::string path = dir.Host("secret");
  mode_t old = ::umask(0);
  std::string first = WritePrivateFile(path, "one\n");
  ::umask(old);
  ASSERT_EQ(first, "");
  EXPECT_EQ(ModeOf(path), 0600);
  EXPECT_EQ(Read(path), "one\n");
  ASSERT_EQ(WritePrivateFile(path, "two\n"), "");
  EXPECT_EQ(Read(path), "two\n");
  EXPECT_EQ(ModeOf(path + ".new"), -1) << "nothing is left beside it";
}

TEST(PrivateFile, AFileThatCannotBeWrittenSaysWhy) {
  TestDir dir;
  std::string e = WritePrivateFile(dir.Host("missing") + "/secret", "x");
  EXPECT_NE(e.find("cannot write"), std::string::npos) << e;
}

TEST(PrivateDirectory, MissingParentsAreMadePrivateAndAFileIsNoDirectory) {
  TestDir dir;
  ASSERT_EQ(EnsurePrivateDirectory(dir.Host("a/b")), "");
  EXPECT_EQ(ModeOf(dir.Host("a")), 0700);
  EXPECT_EQ(ModeOf(dir.Host("a/b")), 0700);
  ASSERT_EQ(WritePrivateFile(dir.Host("f"), "x"), "");
  EXPECT_NE(EnsurePrivateDirectory(dir.Host("f")).find("not a directory"), std::string::npos);
}

}  // namespace
