/*
 * Checks private files and directories on a real file system: the modes they end up with, the
 * replacing of old text and the wording of failures. Each test works in a TestDir of its own.
 */
#include "platform/view/private_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/testing/test_dir.h"

namespace {

// Gives -1 when stat fails, which the first test uses to show that a file is absent.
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
  // A umask of 0 cuts nothing, so 0600 must come from the writer. The old one is put back before
  // the asserts, which may leave the test early.
  mode_t old = ::umask(0);
  Status first = WritePrivateFile(path, "one\n");
  ::umask(old);
  ASSERT_TRUE(first.ok()) << first.error().message;
  EXPECT_EQ(ModeOf(path), 0600);
  EXPECT_EQ(Read(path), "one\n");
  ASSERT_TRUE(WritePrivateFile(path, "two\n").ok());
  EXPECT_EQ(Read(path), "two\n");
  EXPECT_EQ(ModeOf(path + ".new"), -1) << "nothing is left beside it";
}

TEST(PrivateFile, AFileThatCannotBeWrittenSaysWhy) {
  TestDir dir;
  Status e = WritePrivateFile(dir.Host("missing") + "/secret", "x");
  ASSERT_FALSE(e.ok());
  EXPECT_NE(e.error().message.find("cannot write"), std::string::npos) << e.error().message;
}

TEST(PrivateDirectory, MissingParentsAreMadePrivateAndAFileIsNoDirectory) {
  TestDir dir;
  ASSERT_TRUE(EnsurePrivateDirectory(dir.Host("a/b")).ok());
  EXPECT_EQ(ModeOf(dir.Host("a")), 0700);
  EXPECT_EQ(ModeOf(dir.Host("a/b")), 0700);
  // mkdir on an existing file gives EEXIST, which is let pass; the later stat refuses it.
  ASSERT_TRUE(WritePrivateFile(dir.Host("f"), "x").ok());
  Status notDir = EnsurePrivateDirectory(dir.Host("f"));
  ASSERT_FALSE(notDir.ok());
  EXPECT_NE(notDir.error().message.find("not a directory"), std::string::npos);
}

}  // namespace
