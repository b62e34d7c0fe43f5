/*
 * Checks the lines a traced link leaves in the trace file, and that each call still reaches the
 * back end and brings its result back. The fixture wraps a TestLink and keeps a plain pointer to
 * it, so a test can play the caller through that pointer and the kit through the wrapper. Each
 * test makes its calls, then compares the whole list of link lines, so an extra, lost or reordered
 * line fails it too.
 */
#include "comm/traced_link.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "comm/testing/test_link.h"
#include "platform/bios/clock.h"
#include "platform/testing/test_dir.h"

namespace {

// The trace's link lines, without their time stamps.
std::vector<std::string> LinkLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    // The padding is part of the match: the text after it is the message alone, and lines without
    // it are skipped.
    const std::string kind = " link   ";
    const std::size_t at = line.find(kind);
    if (at != std::string::npos) lines.push_back(line.substr(at + kind.size()));
  }
  return lines;
}

class TracedLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const Status opened =
        trace_.Open({dir_.Host("t.trace"), static_cast<std::uint16_t>(TraceKind::Link), 1u << 20});
    ASSERT_TRUE(opened.ok()) << opened.error().message;
    auto inner = std::make_unique<TestLink>(clock_);
    // Taken before the move, which hands over ownership but leaves the object at the same address.
    test_ = inner.get();
    link_ = TracedLink(std::move(inner), trace_);
  }
  std::vector<std::string> Lines() { return LinkLines(dir_.Host("t.trace")); }

  // Members are destroyed in reverse order, so the link goes first, while the clock and trace it
  // was given still exist.
  TestDir dir_;
  TestClock clock_;
  Trace trace_;
  TestLink* test_ = nullptr;
  std::unique_ptr<Link> link_;
};

TEST_F(TracedLinkTest, EachOperationIsOneLineAndStillDoesWhatItDid) {
  LinkStart start;
  start.comPort = 2;
  start.onlineBaud = 38400;
  EXPECT_TRUE(link_->StartCall(start).ok);
  EXPECT_EQ(test_->LastStart().comPort, 2);
  // A run sent in one operation is one line, however long; its first bytes are shown.
  const std::string run(100, 'x');
  link_->SendRemoteText(run, 1);
  link_->SendRemoteChar('\r', 1);
  EXPECT_EQ(test_->Sent(), run + "\r");
  test_->Type("A");
  EXPECT_TRUE(link_->PortCharReady());
  EXPECT_EQ(link_->PortReceiveChar(), 'A');
  // The A has already been taken, so the wait runs out and its -1 is traced as "none".
  EXPECT_EQ(link_->ReceiveWithin(2), -1);
  std::vector<std::string> steps;
  link_->EndCall({.localMode = false,
                  .captureOn = true,
                  .closeCapture = [&] { steps.push_back("capture"); },
                  .writeDropFile = [&] { steps.push_back("drop"); }});
  EXPECT_EQ(steps, (std::vector<std::string>{"capture", "drop"}));
  const std::vector<std::string> expected = {
      "StartCall COM2 at 38400, remote = ok",
      "SendRemoteText 100 bytes: " +
          [] {
            std::string hex;
            // 78 is the hex code of x; 32 of the 100 bytes are shown, hence the dots after them.
            for (int i = 0; i < 32; ++i) hex += std::string(i ? " " : "") + "78";
            return hex;
          }() +
          " ...  \"" + std::string(32, 'x') + "\"; remote output 1",
      "SendRemoteChar 1 byte: 0D  \".\"; remote output 1",
      "PortCharReady = yes",
      "PortReceiveChar = 1 byte: 41  \"A\"",
      "ReceiveWithin 2 ticks = none",
      "EndCall remote, capture on",
      "EndCall: capture closed",
      "EndCall: drop file written",
      "EndCall done",
  };
  EXPECT_EQ(Lines(), expected);
}

TEST_F(TracedLinkTest, TheQuestionsOfEveryPollAreNotedWhenTheirAnswerChanges) {
  for (int i = 0; i < 500; ++i) {
    EXPECT_FALSE(link_->PortCharReady());
    EXPECT_TRUE(link_->PortCarrier());
  }
  test_->Type("B");
  EXPECT_TRUE(link_->PortCharReady());
  test_->SetCarrier(false);
  EXPECT_FALSE(link_->PortCarrier());
  // The count includes the poll that was itself noted: 500 answers of no give one line, then the
  // 500 in the next.
  const std::vector<std::string> expected = {
      "PortCharReady = no",
      "PortCarrier = yes",
      "PortCharReady = yes (no 500 times before)",
      "PortCarrier = no (yes 500 times before)",
  };
  EXPECT_EQ(Lines(), expected);
}

TEST_F(TracedLinkTest, TheStatusWordIsTheBackEndsAndShows) {
  // Starts from a different error, so the checks below show that the receive replaced it on both
  // links.
  link_->PortStatus = PortErrTimeout;
  EXPECT_EQ(link_->PortReceiveChar(), 255);  // nothing there: the back end says so
  EXPECT_EQ(link_->PortStatus, PortErrBufferEmpty);
  EXPECT_EQ(test_->PortStatus, PortErrBufferEmpty);
  test_->Type("C");
  EXPECT_EQ(link_->PortReceiveChar(), 'C');
  EXPECT_EQ(link_->PortStatus, PortOk);
  const std::vector<std::string> expected = {
      "PortReceiveChar = 1 byte: FF  \".\", status 2922",
      "PortReceiveChar = 1 byte: 43  \"C\"",
  };
  EXPECT_EQ(Lines(), expected);
}

}  // namespace
