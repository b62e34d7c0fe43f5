#include "platform/core/unique_fd.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <utility>

namespace {

bool IsOpen(int fd) {
  return fcntl(fd, F_GETFD) >= 0;
}

// Two ends of a fresh pipe; each test closes what it does not hand to a UniqueFd.
struct Pipe {
  int read = -1, write = -1;
  Pipe() {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    read = fds[0];
    write = fds[1];
  }
};

TEST(UniqueFd, ClosesWhatItOwnsWhenItGoesAndNothingElse) {
  Pipe p;
  {
    UniqueFd owner(p.read);
    EXPECT_EQ(owner.Get(), p.read);
    EXPECT_TRUE(owner.Valid());
  }
  EXPECT_FALSE(IsOpen(p.read));
  EXPECT_TRUE(IsOpen(p.write));
  ::close(p.write);
  UniqueFd none;
  EXPECT_FALSE(none.Valid());
  EXPECT_EQ(none.Get(), -1);
  EXPECT_FALSE(UniqueFd(-5).Valid());
}

TEST(UniqueFd, ReleaseGivesTheDescriptorAwayOpen) {
  Pipe p;
  int given = -1;
  {
    UniqueFd owner(p.read);
    given = owner.Release();
    EXPECT_FALSE(owner.Valid());
  }
  EXPECT_EQ(given, p.read);
  EXPECT_TRUE(IsOpen(given));
  ::close(p.read);
  ::close(p.write);
}

TEST(UniqueFd, ResetClosesTheOldOneAndTakesTheNewOne) {
  Pipe p;
  UniqueFd owner(p.read);
  owner.Reset(p.write);
  EXPECT_FALSE(IsOpen(p.read));
  EXPECT_TRUE(IsOpen(p.write));
  owner.Reset(p.write);  // the one already held: still held, still open
  EXPECT_TRUE(IsOpen(p.write));
  owner.Reset();
  EXPECT_FALSE(IsOpen(p.write));
  EXPECT_FALSE(owner.Valid());
}

TEST(UniqueFd, AMoveHandsOwnershipOnAndClosesWhatTheTargetHeld) {
  Pipe p;
  UniqueFd a(p.read);
  UniqueFd b(std::move(a));
  EXPECT_FALSE(a.Valid());  // NOLINT(bugprone-use-after-move): a moved-from owner holds none
  EXPECT_EQ(b.Get(), p.read);
  UniqueFd c(p.write);
  c = std::move(b);
  EXPECT_FALSE(IsOpen(p.write));
  EXPECT_EQ(c.Get(), p.read);
  auto& same = c;
  c = std::move(same);
  EXPECT_TRUE(IsOpen(p.read));
  EXPECT_EQ(c.Get(), p.read);
}

TEST(UniqueFd, ClosingKeepsTheCallersErrno) {
  Pipe p;
  ::close(p.write);
  {
    UniqueFd owner(p.read);
    errno = ENOENT;
  }
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(IsOpen(p.read));
  // A descriptor already closed behind its owner's back: close fails with EBADF, and that
  // failure does not leak into errno either.
  Pipe q;
  ::close(q.write);
  UniqueFd stale(q.read);
  ::close(q.read);
  errno = EACCES;
  stale.Reset();
  EXPECT_EQ(errno, EACCES);
}

}  // namespace
