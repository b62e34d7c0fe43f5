#pragma once
// The BBS the in-process benchmarks run a door on: node 1 in a test directory, a remote caller
// on COM1 with an hour left, ANSI, 8N1 at 38400.
#include <string_view>

#include "kit/core/records.h"
#include "platform/testing/test_dir.h"

enum class BenchStatusLine { Off, On };

inline void WriteBenchBbs(TestDir& dir, BenchStatusLine statusLine) {
  BbsConfigRecord config;
  config.SetNodeDir(dir.Path() + "/NODE");
  config.SetCaptureDir(dir.Path());
  config.SetComPort(1);
  config.SetRemoteOutput(1);
  config.SetLineParity('N');
  config.SetLineDataBits(8);
  config.SetLineStopBits(1);
  DoorInfoRecord door;
  door.SetUserName("BENCH CALLER");
  door.SetTimeLeft(3600);
  door.SetGraphics("ANS");
  door.SetOnlineBaud(38400);
  if (statusLine == BenchStatusLine::On) door.SetStatusLineOn(1);
  dir.MakeDir("NODE");
  dir.WriteFile("CONFIG.1",
                std::string_view(reinterpret_cast<const char*>(config.data()), config.kSize));
  dir.WriteFile("NODE/KVDOOR.1",
                std::string_view(reinterpret_cast<const char*>(door.data()), door.kSize));
}
