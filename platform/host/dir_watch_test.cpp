#include "platform/host/dir_watch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/testing/test_dir.h"

namespace {

// A file made, one removed, a directory made in a watched directory wake the watch; nothing
// else does, and a directory not there cannot be watched.
TEST(DirWatch, WakesOnlyWhenAWatchedDirectoryChanges) {
  TestDir dir;
  const std::string sub = dir.Path() + "/board";
  DirWatch w;
  ASSERT_GE(w.Fd(), 0);
  EXPECT_FALSE(w.Watch(sub)) << "not there yet";
  ASSERT_TRUE(w.Watch(dir.Path()));
  EXPECT_FALSE(w.Drain()) << "nothing happened";
  std::filesystem::create_directory(sub);
  EXPECT_TRUE(w.Drain());
  EXPECT_FALSE(w.Drain()) << "taken once";
  ASSERT_TRUE(w.Watch(sub));
  ASSERT_TRUE(w.Watch(sub)) << "again: the same watch";
  std::ofstream(sub + "/node1.sock") << "x";
  EXPECT_TRUE(w.Drain());
  std::ofstream(sub + "/node1.sock") << "y";  // written, not made or removed
  EXPECT_FALSE(w.Drain());
  std::filesystem::remove(sub + "/node1.sock");
  EXPECT_TRUE(w.Drain());
}

}  // namespace
