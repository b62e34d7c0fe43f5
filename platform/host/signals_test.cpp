#include "platform/host/signals.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace {

struct Counts {
  int hangups = 0, terminates = 0;
};

SignalActions Counting(Counts& c) {
  return {[&c] { ++c.hangups; }, [&c] { ++c.terminates; }};
}

TEST(Signals, EachSignalReachesItsHookAtTheNextDispatch) {
  Signals s;
  Counts c;
  const SignalActions act = Counting(c);
  ASSERT_GE(s.Fd(), 0);
  s.Dispatch(act);
  EXPECT_EQ(c.hangups + c.terminates, 0);

  ::raise(SIGHUP);
  EXPECT_EQ(c.hangups, 0);  // nothing runs inside the handler
  s.Dispatch(act);
  EXPECT_EQ(c.hangups, 1);
  EXPECT_EQ(c.terminates, 0);

  ::raise(SIGTERM);
  s.Dispatch(act);
  ::raise(SIGINT);
  s.Dispatch(act);
  EXPECT_EQ(c.terminates, 2);
  EXPECT_EQ(c.hangups, 1);
}

TEST(Signals, ThePipeWakesAWaiter) {
  Signals s;
  pollfd p{s.Fd(), POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 0), 0);
  ::raise(SIGTERM);
  EXPECT_EQ(::poll(&p, 1, 0), 1);
  s.Dispatch({});
  EXPECT_EQ(::poll(&p, 1, 0), 0);  // dispatch drains it
}

TEST(Signals, ManySignalsBetweenTwoDispatchesAreOneEvent) {
  Signals s;
  Counts c;
  const SignalActions act = Counting(c);
  for (int i = 0; i < 5; ++i) ::raise(SIGTERM);
  ::raise(SIGHUP);
  s.Dispatch(act);
  EXPECT_EQ(c.terminates, 1);
  EXPECT_EQ(c.hangups, 1);
}

TEST(Signals, AWriteToAGonePeerIsAnErrorNotDeath) {
  Signals s;
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  ::close(p[0]);
  EXPECT_EQ(::write(p[1], "x", 1), -1);
  EXPECT_EQ(errno, EPIPE);
  ::close(p[1]);
}

TEST(Signals, ANestedInstanceTakesTheSignalsAndHandsThemBack) {
  Signals outer;
  Counts o;
  const SignalActions outerAct = Counting(o);
  {
    Signals inner;
    Counts i;
    ::raise(SIGTERM);
    inner.Dispatch(Counting(i));
    outer.Dispatch(outerAct);
    EXPECT_EQ(i.terminates, 1);
    EXPECT_EQ(o.terminates, 0);
  }
  ::raise(SIGTERM);
  outer.Dispatch(outerAct);
  EXPECT_EQ(o.terminates, 1);
}

TEST(Signals, DestructionRestoresTheHandlers) {
  for (int signo : {SIGTERM, SIGPIPE}) {
    struct sigaction before {};
    ::sigaction(signo, nullptr, &before);
    {
      Signals s;
      struct sigaction during {};
      ::sigaction(signo, nullptr, &during);
      EXPECT_NE(during.sa_handler, before.sa_handler) << signo;
    }
    struct sigaction after {};
    ::sigaction(signo, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler) << signo;
  }
}

}  // namespace

namespace {

// A write to a reader that has gone comes back as EPIPE while the handlers are in place, and
// the programs the door runs start with SIGPIPE at its default (an ignored signal would stay
// ignored across exec).
TEST(Signals, BrokenPipeIsAnErrorHereAndDefaultInAChild) {
  Signals s;
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  ::close(p[0]);
  errno = 0;
  EXPECT_EQ(::write(p[1], "x", 1), -1);
  EXPECT_EQ(errno, EPIPE);
  ::close(p[1]);

  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The ignored-signal mask of the shell (SIGPIPE is bit 12), as the kernel reports it.
    ::execl("/bin/sh", "sh", "-c",
            "mask=$(sed -n 's/^SigIgn:[[:space:]]*//p' /proc/self/status); "
            "[ $(( 0x$mask & 0x1000 )) -eq 0 ]",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "SIGPIPE is ignored in the child";
}

}  // namespace
