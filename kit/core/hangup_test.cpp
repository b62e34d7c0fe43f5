// The host's signals as the kit sees them: SIGTERM and SIGINT, and SIGHUP in local mode, reach
// the key poll as the sysop's hang-up key, so the call ends with the drop file written.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "kit/testing/test_support.h"

namespace {

struct SignalCase {
  const char* name;
  int signo;
  bool localMode;
};

class HangupSignal : public ::testing::TestWithParam<SignalCase> {};

TEST_P(HangupSignal, EndsTheCallAtTheNextPollAndWritesTheDropFile) {
  const SignalCase& c = GetParam();
  KitHarness h({.signals = true});
  h.door.SetLocalMode(c.localMode);
  ASSERT_EQ(h.Start(), std::nullopt);
  h.clock().AdvanceSeconds(120);
  ASSERT_EQ(h.RunToHalt([&] { h.kit().poll().PollKey(); }), std::nullopt);
  std::raise(c.signo);
  EXPECT_EQ(h.RunToHalt([&] { h.kit().poll().PollKey(); }), 0);
  DoorInfoRecord drop = h.ReadDropFile();
  EXPECT_EQ(drop.TimeLeft(), 3480);
  EXPECT_FALSE(drop.CarrierLost());
}

INSTANTIATE_TEST_SUITE_P(Table, HangupSignal,
                         ::testing::Values(SignalCase{"Term", SIGTERM, false},
                                           SignalCase{"Int", SIGINT, false},
                                           SignalCase{"TermLocal", SIGTERM, true},
                                           SignalCase{"HupLocal", SIGHUP, true}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(Hangup, AHangUpKeyOnALineThatIsGoneIsACarrierLoss) {
  // SIGHUP drops the line and queues Alt-H together; the poll may take the key first.
  KitHarness h;
  ASSERT_EQ(h.Start(), std::nullopt);
  // The carrier check of this poll still saw the line; it goes while the keyboard is read.
  auto hook = h.keyboard().AddIdleHook([&] {
    h.link().SetCarrier(false);
    h.PressScan(Scan::AltH);
  });
  EXPECT_EQ(h.RunToHalt([&] { h.kit().poll().PollKey(); }), 0);
  EXPECT_TRUE(h.ReadDropFile().CarrierLost());
}

TEST(Hangup, TheSysopsHangUpWithTheLineUpIsNoCarrierLoss) {
  KitHarness h;
  ASSERT_EQ(h.Start(), std::nullopt);
  h.PressScan(Scan::AltH);
  EXPECT_EQ(h.RunToHalt([&] { h.kit().poll().PollKey(); }), 0);
  EXPECT_FALSE(h.ReadDropFile().CarrierLost());
}

}  // namespace
