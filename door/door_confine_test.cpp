// The door confines itself with the rules its own start-up gathers: a child process runs the
// door program's flow on a board (the machine made from the host's settings as main() makes it,
// the kit's and the door's places), and once the call is done, code in it tries what code that
// got running inside the door would.
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "door/door_run.h"
#include "kit/core/records.h"
#include "platform/host/confine.h"
#include "platform/machine.h"
#include "platform/testing/confined_child.h"
#include "platform/testing/test_dir.h"

namespace {

template <class Record>
std::string Bytes(const Record& record) {
  return std::string(reinterpret_cast<const char*>(record.data()), record.kSize);
}

class DoorConfineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BbsConfigRecord config;
    config.SetBoardName("TEST BBS");
    config.SetNodeDir("NODE");
    config.SetConfListDir("LISTS");
    config.SetCaptureDir("CAPTURE");
    config.SetComPort(1);
    config.SetRemoteOutput(1);
    DoorInfoRecord door;
    door.SetUserName("JOHN DOE");
    door.SetConfAccess("A");
    door.SetConfNumber(1);
    door.SetTimeLeft(3600);
    door.SetGraphics("ASC");
    door.SetLocalMode(true);
    dir_.WriteFile("board/CONFIG.1", Bytes(config));
    dir_.WriteFile("board/NODE/KVDOOR.1", Bytes(door));
    dir_.WriteFile("board/LISTS/A.nfo", "CONF 1 General\r\n");
    dir_.MakeDir("board/CAPTURE");
    // The conference's message base is on "another disk": a place outside the board that the
    // path file names.
    dir_.WriteFile("elsewhere/named.txt", "a record names this place");
    dir_.WriteFile("board/CONFCFG.1", "CONF 1 x " + dir_.Host("elsewhere") + "\r\n");
    dir_.WriteFile("outside/secret.txt", "not for the door");
    dir_.MakeDir("home");
  }
  TestDir dir_;
};

TEST_F(DoorConfineTest, CodeInsideTheDoorReachesOnlyWhatItsRecordsName) {
  if (KernelLandlockAbi() == 0) GTEST_SKIP() << "this kernel has no Landlock";
  const ProbeTargets targets{.board = dir_.Host("board"),
                             .outside = dir_.Host("outside"),
                             .home = dir_.Host("home"),
                             .elsewhere = dir_.Host("elsewhere")};
  const std::vector<std::string> env = {"SYSTEM=" + dir_.Host("board"),
                                        "HOME=" + dir_.Host("home"),
                                        "JOINDOOR_CONSOLE=none",
                                        "JOINDOOR_VIEW_DIR=off",
                                        "JOINDOOR_LOG=off",
                                        "JOINDOOR_TRACE=",
                                        "JOINDOOR_CONFINE=",
                                        "JOINDOOR_COM1=",
                                        "JOINDOOR_COM2=",
                                        "COMSPEC="};
  auto results = InChild(env, dir_.Host("board"), [&](ProbeReport report) {
    char program[] = "joindoor_fossil";
    char node[] = "1";
    char* argv[] = {program, node, nullptr};
    auto machine =
        std::make_unique<Machine>(Machine::SetupFromHost(2, argv, SerialHardware::Fossil));
    Machine& m = *machine;
    for (int i = 0; i < 3; ++i) m.keyboard().PushChar('\r');
    // Runs at the program's end, after the door's flow: the rules are in force by then.
    m.halt().AddExitProc([&m, report, targets] {
      std::vector<ProbeResult> r = ProbeFromInside(targets);
      r.push_back({"confined", m.confinement().Applied() ? 1 : 0});
      r.push_back({"exit code", m.halt().ExitCode()});
      report(r);
    });
    RunDoorProgram(std::move(machine));
  });
  ASSERT_TRUE(results) << "the door reported nothing";
  EXPECT_EQ(ErrorOf(*results, "confined"), 1);
  EXPECT_EQ(ErrorOf(*results, "exit code"), 0);
  EXPECT_EQ(ErrorOf(*results, "read a place a record names"), 0);
  for (const ProbeExpected& e : kConfinedProbes)
    EXPECT_EQ(ErrorOf(*results, e.what), e.error) << e.what;
  // The door did its work on the board under the same rules: the choice is in the drop file.
  EXPECT_TRUE(dir_.Exists("board/by-shell.txt"));
  EXPECT_FALSE(dir_.Exists("outside/by-shell.txt"));
  EXPECT_FALSE(dir_.Exists("home/.profile"));
}

}  // namespace
