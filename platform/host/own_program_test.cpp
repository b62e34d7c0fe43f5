/*
 * Checks that the reported path is absolute, contains this test binary's name and leads to a
 * regular file.
 */
#include "platform/host/own_program.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

TEST(OwnProgram, IsThisTestsExecutable) {
  const Result<std::string> own = OwnProgramPath();
  ASSERT_TRUE(own.ok()) << own.error().message;
  const std::string& path = *own;
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.front(), '/');
  // Matching only a part leaves the build directory free.
  EXPECT_NE(path.find("platform_host_own_program_test"), std::string::npos) << path;
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
}

}  // namespace
