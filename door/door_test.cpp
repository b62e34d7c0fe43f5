#include "door/door.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "door/testing/door_test_fixture.h"

namespace {

// ---- Recording the choice --------------------------------------------------------------------

TEST_F(DoorTest, RecordingChangesOnlyTheConferenceFields) {
  WriteList("C 1 A\r\nC 7 Local_Talk\r\n");
  WritePaths("P 7 X C:\\BBS\\LOCAL\r\n");
  h.door.SetDoorCommand("J 2");
  h.door.SetConfNumber(1);
  h.door.SetConfName("OLD");
  h.door.SetConfPath("C:\\OLD\\PATH\\THAT\\IS\\LONGER");
  Start();
  const std::string before = h.DropFileBytes();
  Choose("");
  h.RunToHalt([&] { door->RecordChoice(); });
  DoorInfoRecord expected;
  std::copy(before.begin(), before.end(), expected.bytes.begin());
  expected.SetConfNumber(2);
  expected.SetConfPath("C:\\BBS\\LOCAL");
  expected.SetConfName(ShortStr(Dots(19) + " Local Talk"));
  const std::string after = h.DropFileBytes();
  ASSERT_EQ(after.size(), DoorInfoRecord::kSize);
  EXPECT_EQ(after, std::string(reinterpret_cast<const char*>(expected.data()), expected.kSize));
}

// ---- The whole flow --------------------------------------------------------------------------

TEST_F(DoorTest, EmptyConferenceListEndsWithoutAMenu) {
  WriteList(";nothing here\r\n");
  Start();
  const std::string before = h.DropFileBytes();
  EXPECT_EQ(RunDoor(), std::nullopt);
  EXPECT_EQ(h.DropFileBytes(), before);
  const std::vector<std::string> lines = h.ShownLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "  There is no conference for you to join.");
}

TEST_F(DoorTest, HangingUpInTheMenuRecordsNoChoice) {
  WriteList(ListOf(6));
  h.door.SetConfNumber(4);
  h.door.SetConfName("AS THE BBS WROTE IT");
  h.door.SetTimeLeft(1800);
  Start();
  // A move, then the caller is gone: a minute and a half later the carrier drops while the menu
  // waits for the next key.
  h.link().Type("\x1B[C");
  auto hook = h.keyboard().AddIdleHook([&] {
    if (!h.link().line.Carrier()) return;
    h.clock().AdvanceSeconds(90);
    h.link().SetCarrier(false);
  });
  EXPECT_EQ(RunDoor(), 0);
  const DoorInfoRecord after = h.ReadDropFile();
  EXPECT_TRUE(after.CarrierLost());
  EXPECT_EQ(after.ConfNumber(), 4);
  EXPECT_EQ(after.ConfName().str(), "AS THE BBS WROTE IT");
  // The kit's shut-down wrote its copy, with the time left at that moment.
  EXPECT_EQ(after.TimeLeft(), 1800 - 90);
}

TEST_F(DoorTest, DirectJoinRunsToTheMailListing) {
  WriteList("C 1 A\r\nC 2 B\r\nC 3 Third\r\n");
  WritePaths(("P 3 X " + h.dir().Host("MSG3") + "\r\n").c_str());
  WriteMessages("MSG3", {{"JOHN DOE", "Sysop", "Welcome", '*'}});
  h.door.SetDoorCommand("J 3");
  h.door.SetTimeLeft(1800);
  Start();
  // Time passes during the call; at the normal end the kit's shut-down, which would store the
  // time left, does not run.
  h.clock().AdvanceSeconds(60);
  EXPECT_EQ(RunDoor(), std::nullopt);
  const DoorInfoRecord after = h.ReadDropFile();
  EXPECT_EQ(after.TimeLeft(), 1800);
  EXPECT_FALSE(after.CarrierLost());
  EXPECT_EQ(after.ConfNumber(), 3);
  EXPECT_EQ(after.ConfName().str(), Dots(24) + " Third");
  EXPECT_EQ(after.ConfPath().str(), h.dir().Host("MSG3").substr(0, 40));
  std::string shown;
  for (const auto& r : h.ShownLines()) shown += r + "\n";
  EXPECT_NE(shown.find("Welcome"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("Third"), std::string::npos) << shown;  // the menu was never shown
  // Both clears send the caller's cursor home as well: a terminal that clears without homing
  // would otherwise draw the listing (and the menu's rows) below whatever it showed before.
  const std::string sent = h.link().Sent();
  ASSERT_NE(sent.find("\x1B[2J"), std::string::npos);
  for (std::size_t at = sent.find("\x1B[2J"); at != std::string::npos;
       at = sent.find("\x1B[2J", at + 1))
    EXPECT_EQ(sent.substr(at + 4, 3), "\x1B[H") << at;
}

}  // namespace
