#include "platform/line/input_notice.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

#include "platform/line/host_line.h"

namespace {

struct Pair {
  int near = -1, far = -1;
  explicit Pair(bool socket) {
    int fds[2];
    if (socket) {
      EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
      near = fds[0];
      far = fds[1];
    } else {
      EXPECT_EQ(pipe(fds), 0);
      near = fds[0];
      far = fds[1];
    }
  }
  ~Pair() {
    if (near >= 0) close(near);
    if (far >= 0) close(far);
  }
};

// What a line does with the notice: mark, read, and note an empty read.
bool ReadFindsNothing(InputNotice& notice, int fd) {
  const std::uint32_t mark = InputNotice::Mark();
  char c;
  if (read(fd, &c, 1) >= 0) return false;
  notice.FoundEmpty(mark);
  return true;
}

TEST(InputNotice, SocketsAndPipesTellWhenInputMayHaveCome) {
  for (bool socket : {true, false}) {
    SCOPED_TRACE(socket ? "socket" : "pipe");
    Pair pair(socket);
    fcntl(pair.near, F_SETFL, fcntl(pair.near, F_GETFL) | O_NONBLOCK);
    InputNotice notice;
    ASSERT_TRUE(notice.Arm(pair.near));
    EXPECT_TRUE(notice.MayHaveInput()) << "nothing is known before the first read";
    ASSERT_TRUE(ReadFindsNothing(notice, pair.near));
    EXPECT_FALSE(notice.MayHaveInput()) << "nothing came since the empty read";
    // A byte written here is counted before the write returns.
    ASSERT_EQ(write(pair.far, "k", 1), 1);
    EXPECT_TRUE(notice.MayHaveInput());
    char c = 0;
    ASSERT_EQ(read(pair.near, &c, 1), 1);
    EXPECT_EQ(c, 'k');
    ASSERT_TRUE(ReadFindsNothing(notice, pair.near));
    EXPECT_FALSE(notice.MayHaveInput());
    // The other end going away is news as well: the next read sees the end.
    close(pair.far);
    pair.far = -1;
    EXPECT_TRUE(notice.MayHaveInput());
    EXPECT_EQ(read(pair.near, &c, 1), 0);
  }
}

TEST(InputNotice, AByteFromAnotherThreadIsNoticed) {
  Pair pair(true);
  fcntl(pair.near, F_SETFL, fcntl(pair.near, F_GETFL) | O_NONBLOCK);
  InputNotice notice;
  ASSERT_TRUE(notice.Arm(pair.near));
  ASSERT_TRUE(ReadFindsNothing(notice, pair.near));
  std::thread writer([&] { ASSERT_EQ(write(pair.far, "x", 1), 1); });
  writer.join();
  // Waits on the condition, not on time: the signal is delivered by now or very soon after.
  for (int i = 0; i < 10000 && !notice.MayHaveInput(); ++i) poll(nullptr, 0, 1);
  EXPECT_TRUE(notice.MayHaveInput());
}

TEST(InputNotice, OtherDescriptorsAreNotArmedAndAlwaysRead) {
  char name[] = "/tmp/joindoor-notice-XXXXXX";
  const int file = mkstemp(name);
  ASSERT_GE(file, 0);
  unlink(name);
  InputNotice notice;
  EXPECT_FALSE(notice.Arm(file));
  EXPECT_FALSE(notice.Armed());
  notice.FoundEmpty(InputNotice::Mark());
  EXPECT_TRUE(notice.MayHaveInput());
  EXPECT_FALSE(notice.Arm(-1));
  close(file);
}

TEST(InputNotice, DisarmingGivesTheDescriptorItsFlagsBack) {
  Pair pair(true);
  const int before = fcntl(pair.near, F_GETFL);
  {
    InputNotice notice;
    ASSERT_TRUE(notice.Arm(pair.near));
    EXPECT_NE(fcntl(pair.near, F_GETFL) & O_ASYNC, 0);
  }
  EXPECT_EQ(fcntl(pair.near, F_GETFL), before);
}

TEST(InputNotice, ASocketLineTakesAKeyAtTheFirstLookAfterItCame) {
  // The line looks many times and finds nothing; the key the caller sends is there at the next
  // look, and so is the caller's hang-up.
  Pair pair(true);
  HostLine::Setup s;
  s.kind = HostLine::Kind::Socket;
  s.inFd = s.outFd = pair.near;
  HostLine line(s);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(line.Available(), 0u);
  ASSERT_EQ(write(pair.far, "\x03", 1), 1);
  EXPECT_EQ(line.Available(), 1u);
  EXPECT_EQ(line.Read(), 0x03);
  EXPECT_EQ(line.Read(), -1);
  EXPECT_TRUE(line.Carrier());
  close(pair.far);
  pair.far = -1;
  EXPECT_FALSE(line.Carrier());
}

TEST(InputNotice, ASocketLineHasNewsOnlyWhenAKeyOrAHangUpMayHaveCome) {
  Pair pair(true);
  HostLine::Setup s;
  s.kind = HostLine::Kind::Socket;
  s.inFd = s.outFd = pair.near;
  HostLine line(s);
  EXPECT_EQ(line.Read(), -1);
  EXPECT_FALSE(line.MayHaveNews()) << "a read found nothing and nothing came since";
  ASSERT_EQ(write(pair.far, "ab", 2), 2);
  EXPECT_TRUE(line.MayHaveNews());
  EXPECT_EQ(line.Read(), 'a');
  EXPECT_TRUE(line.MayHaveNews()) << "a byte still waits";
  EXPECT_EQ(line.Read(), 'b');
  EXPECT_EQ(line.Read(), -1);
  EXPECT_FALSE(line.MayHaveNews());
  close(pair.far);
  pair.far = -1;
  EXPECT_TRUE(line.MayHaveNews()) << "the hang-up";
  EXPECT_FALSE(line.Carrier());
  EXPECT_TRUE(line.MayHaveNews()) << "a line that hung up stays worth asking";
}

TEST(InputNotice, LinesThatCannotTellAlwaysHaveNews) {
  // A pipe pair is a stream line whose input is armed; a regular file never signals.
  char path[] = "/tmp/joindoor-news-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  unlink(path);
  HostLine::Setup s;
  s.kind = HostLine::Kind::Stream;
  s.inFd = s.outFd = fd;
  s.ownFds = true;
  HostLine line(s);
  for (int i = 0; i < 3; ++i) {
    line.Read();
    EXPECT_TRUE(line.MayHaveNews());
  }
}

}  // namespace
