/*
 * Checks the three owner calls against the host's real user database and file system, so how much
 * is proved depends on who runs it. Lookups go through a table of inputs whose expected ids rest
 * on root being 0. The rights check compares its answer with the effective uid, and the change of
 * owner works on a symbolic link in a test directory. Giving that link to a foreign id is tried
 * only as root.
 */
#include "platform/host/file_owner.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/testing/test_dir.h"

namespace {

// root is user and group 0 on every system; 4242424 is an id no entry has.
TEST(FileOwner, NamesAndNumbersOfUsersAndGroups) {
  // uid and gid are compared only in rows with found set, error_has only in the others, as a part
  // of the message.
  struct Case {
    const char* userAndGroup;
    bool found;
    unsigned uid, gid;
    const char* error_has;
  };
  const Case cases[] = {
      {"root", true, 0, 0, ""},
      {"root:root", true, 0, 0, ""},
      {"0", true, 0, 0, ""},
      {"0:0", true, 0, 0, ""},
      {"4242424:0", true, 4242424, 0, ""},  // an id without an entry, with its group named
      {"root:4242424", true, 0, 4242424, ""},
      {"4242424", false, 0, 0, "has no entry to take a group from"},
      {"", false, 0, 0, "no user named"},
      {":root", false, 0, 0, "no user named"},
      {"no-such-user-here", false, 0, 0, "no user no-such-user-here"},
      {"root:no-such-group-here", false, 0, 0, "no group no-such-group-here"},
      {"99999999999", false, 0, 0, "no user 99999999999"},  // past any id
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.userAndGroup);
    const Result<FileOwner> owner = LookUpFileOwner(c.userAndGroup);
    ASSERT_EQ(owner.ok(), c.found) << (owner ? "" : owner.error().message);
    if (c.found) {
      EXPECT_EQ(owner->uid, c.uid);
      EXPECT_EQ(owner->gid, c.gid);
    } else {
      const std::string& error = owner.error().message;
      EXPECT_NE(error.find(c.error_has), std::string::npos) << error;
    }
  }
}

TEST(FileOwner, AProcessMayGiveFilesToItselfAndRootToAnyone) {
  const FileOwner self{static_cast<unsigned>(geteuid()), static_cast<unsigned>(getegid())};
  EXPECT_TRUE(MayGiveFilesTo(self));
  // Adding a nonzero amount gives a different uid whatever the process runs as, since unsigned
  // addition wraps; the group stays the same, so only the user decides the answer.
  const FileOwner other{self.uid + 4242424u, self.gid};
  EXPECT_EQ(MayGiveFilesTo(other), geteuid() == 0);
}

TEST(FileOwner, GivesTheLinkNotItsTarget) {
  TestDir dir;
  dir.WriteFile("file", "x");
  ASSERT_EQ(::symlink(dir.Host("file").c_str(), dir.Host("link").c_str()), 0);
  const FileOwner self{static_cast<unsigned>(geteuid()), static_cast<unsigned>(getegid())};
  EXPECT_TRUE(GiveFileTo(dir.Host("link"), self).ok());
  const Status missing = GiveFileTo(dir.Host("missing"), self);
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().message, "");
  if (geteuid() == 0) {
    // As root the link itself changes hands and its target keeps its owner.
    const FileOwner other{4242424u, 4242424u};
    EXPECT_TRUE(GiveFileTo(dir.Host("link"), other).ok());
    struct stat link {
    }, target{};
    // lstat reads the link's own owner, while stat follows it to the file.
    ASSERT_EQ(::lstat(dir.Host("link").c_str(), &link), 0);
    ASSERT_EQ(::stat(dir.Host("file").c_str(), &target), 0);
    EXPECT_EQ(link.st_uid, 4242424u);
    EXPECT_EQ(target.st_uid, self.uid);
  }
}

}  // namespace
