#include "comm/fossil/fossil_link.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/machine.h"
#include "platform/memory_line.h"

namespace {

TEST(FossilLineCode, TheTableAndItsExamples) {
  struct Case {
    std::int32_t speed;
    std::uint8_t dataBits;
    char parity;
    std::uint8_t stopBits;
    int code;  // -1: no code for the speed
  };
  const Case cases[] = {
      {19200, 8, 'N', 1, 3},  {38400, 7, 'E', 2, 62},
      {2400, 8, 'O', 1, 171}, {1200, 8, 'N', 1, 131},
      {4800, 8, 'N', 1, 195}, {9600, 8, 'N', 1, 227},
      {2400, 8, 'n', 1, 163},                          // lower case is no parity
      {2400, 8, 'e', 1, 163}, {2400, 8, 'X', 1, 163},  // any other byte: no parity
      {9600, 9, 'N', 1, 224},                          // 9 data bits give the 5-data-bit code
      {9600, 5, 'N', 1, 224}, {9600, 6, 'N', 1, 225},
      {9600, 7, 'N', 1, 226}, {9600, 8, 'N', 3, 227},  // only 2 stop bits count
      {9600, 8, 'N', 2, 231}, {38400, 8, 'O', 2, 32 + 8 + 4 + 3},
      {57600, 8, 'N', 1, -1}, {115200, 8, 'N', 1, -1},
      {0, 8, 'N', 1, -1},     {300, 8, 'N', 1, -1},
  };
  for (const auto& c : cases) {
    auto code = FossilLink::LineCode(c.speed, c.dataBits, c.parity, c.stopBits);
    if (c.code < 0) {
      EXPECT_FALSE(code.has_value()) << c.speed;
    } else {
      ASSERT_TRUE(code.has_value()) << c.speed;
      EXPECT_EQ(*code, c.code) << c.speed << " " << int(c.dataBits) << c.parity << int(c.stopBits);
    }
  }
}

struct FossilLinkFixture : ::testing::Test {
  std::unique_ptr<Machine> machine = Machine::ForTest();
  MemoryLine* line = nullptr;
  FossilLink link{*machine};

  // COM2 wired, as a BBS with ComPort 2 has it.
  void Wire() {
    auto l = std::make_unique<MemoryLine>();
    line = l.get();
    machine->WirePort(1, std::move(l));
  }
  LinkStart Remote() {
    LinkStart s;
    s.comPort = 2;
    s.onlineBaud = 2400;
    s.lineParity = 'E';
    s.lineDataBits = 7;
    s.lineStopBits = 1;
    return s;
  }
};

TEST_F(FossilLinkFixture, NoDriverAndOneRequired) {
  LinkStart s = Remote();
  s.fossilRequired = 1;
  LinkStartResult r = link.StartCall(s);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message.str(), "\xFE ERROR: There is no Fossil Driver Resident in Memory.");
  EXPECT_EQ(link.Port, FossilLink::kNoPort);
}

TEST_F(FossilLinkFixture, NoDriverAndNoneRequiredGoesOn) {
  LinkStart s = Remote();
  s.fossilRequired = 0;
  EXPECT_TRUE(link.StartCall(s).ok);
  // The line set-up stores the port number all the same.
  EXPECT_EQ(link.Port, 1);
  EXPECT_FALSE(link.PortCarrier()) << "nothing answers on that port";
}

TEST_F(FossilLinkFixture, StartUpInitialisesAndSetsTheLine) {
  Wire();
  LinkStart s = Remote();
  s.fossilRequired = 1;
  ASSERT_TRUE(link.StartCall(s).ok);
  EXPECT_EQ(link.Port, 1);
  EXPECT_TRUE(line->Dtr());
  LineSettings set = line->Settings();
  EXPECT_EQ(set.speed, 2400);
  EXPECT_EQ(set.parity, 'E');
  EXPECT_EQ(set.dataBits, 7);
  EXPECT_EQ(set.stopBits, 1);
}

TEST_F(FossilLinkFixture, LocalModeInitialisesOnly) {
  Wire();
  LinkStart s = Remote();
  s.localMode = true;
  ASSERT_TRUE(link.StartCall(s).ok);
  EXPECT_EQ(link.Port, 1);
  EXPECT_TRUE(line->Dtr()) << "initialised";
  EXPECT_EQ(line->Settings().speed, 0) << "no line set";
}

TEST_F(FossilLinkFixture, ASpeedWithoutACodeLeavesTheLineAsItIs) {
  Wire();
  LinkStart s = Remote();
  s.onlineBaud = 57600;
  ASSERT_TRUE(link.StartCall(s).ok);
  EXPECT_EQ(link.Port, 1);
  EXPECT_EQ(line->Settings().speed, 0);
  EXPECT_EQ(line->Settings().parity, 'N');
}

TEST_F(FossilLinkFixture, ShutDownOrder) {
  struct Case {
    bool localMode;
    std::vector<std::string> steps;
  };
  const Case cases[] = {
      {false, {"drain", "drop file", "close", "capture"}},
      {true, {"drop file", "capture"}},
  };
  for (const auto& c : cases) {
    Wire();
    LinkStart s = Remote();
    s.localMode = c.localMode;
    ASSERT_TRUE(link.StartCall(s).ok);
    line->Write('x');
    std::vector<std::string> steps;
    int flushes = line->Flushes();
    // The drain (08h) flushes the line; the close (05h) sets the handle back to none.
    auto note = [&](const char* step) {
      if (link.Port == FossilLink::kNoPort &&
          std::find(steps.begin(), steps.end(), "close") == steps.end()) {
        steps.push_back("close");
        flushes = line->Flushes();
      } else if (line->Flushes() > flushes) {
        steps.push_back("drain");
        flushes = line->Flushes();
      }
      steps.push_back(step);
    };
    LinkShutdown down;
    down.localMode = c.localMode;
    down.captureOn = true;
    down.writeDropFile = [&] { note("drop file"); };
    down.closeCapture = [&] { note("capture"); };
    link.EndCall(down);
    EXPECT_EQ(steps, c.steps) << "local " << c.localMode;
  }
}

TEST_F(FossilLinkFixture, CaptureOffIsNotClosed) {
  Wire();
  ASSERT_TRUE(link.StartCall(Remote()).ok);
  bool closed = false, written = false;
  LinkShutdown down;
  down.captureOn = false;
  down.closeCapture = [&] { closed = true; };
  down.writeDropFile = [&] { written = true; };
  link.EndCall(down);
  EXPECT_TRUE(written);
  EXPECT_FALSE(closed);
}

TEST_F(FossilLinkFixture, SendsOnlyWhileRemoteOutputIsOne) {
  Wire();
  ASSERT_TRUE(link.StartCall(Remote()).ok);
  for (int gate : {0, 1, 2, 255})
    link.SendRemoteChar(static_cast<std::uint8_t>('0' + gate % 10),
                        static_cast<std::uint8_t>(gate));
  EXPECT_EQ(line->Sent(), "1");
}

TEST_F(FossilLinkFixture, ReceivingAndCarrier) {
  Wire();
  ASSERT_TRUE(link.StartCall(Remote()).ok);
  EXPECT_FALSE(link.PortCharReady());
  EXPECT_TRUE(link.PortCarrier());
  line->Type("\x1B[A");
  EXPECT_TRUE(link.PortCharReady());
  EXPECT_EQ(link.PortReceiveChar(), 0x1B);
  EXPECT_EQ(link.ReceiveWithin(4), '[');
  EXPECT_EQ(link.ReceiveWithin(4), 'A');
  EXPECT_EQ(link.ReceiveWithin(4), -1) << "nothing more came";
  line->Type("z");
  line->SetCarrier(false);
  EXPECT_FALSE(link.PortCarrier());
  EXPECT_EQ(link.ReceiveWithin(4), 'z') << "what came before the hang-up is still taken";
  EXPECT_EQ(link.ReceiveWithin(4), -1);
}

TEST_F(FossilLinkFixture, WhatTheBuildSupplies) {
  EXPECT_EQ(link.BuildName(), "FOSSIL");
  EXPECT_TRUE(link.AbortKeyPersists());
  auto made = MakeLink(*machine);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->BuildName(), "FOSSIL");
}

}  // namespace
