#pragma once
// MacroTest: the fixture of the macro unit's tests. A started kit on a test BBS whose records
// have every field the code table reads set to a value of its own, a macro unit started on
// them, and a scripted caller (PromptScript) who answers the pause and More prompts.
//
//   Start();                 // kit start-up, then MacroUnitStart
//   Show("Hi @NAME@") == "Hi JOHN DOE"
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "kit/testing/prompt_script.h"
#include "kit/testing/test_support.h"
#include "text/macro_unit.h"

class MacroTest : public ::testing::Test {
 protected:
  explicit MacroTest(KitHarnessOptions options = {})
      : h(std::move(options)), unit(h.kit(), MacroServices::From(h.machine())) {
    h.config.SetBoardName("TEST BBS");
    h.config.SetSysopName("Sam Sysop");
    h.config.SetBoardLocation("Shelbyville");
    h.door.SetUserName("JOHN DOE");
    h.door.SetRealName("Jonathan Q Doe");
    h.door.SetLocation("SPRINGFIELD, IL");
    h.door.SetNetName("net@NAME@");  // a value holding a code is shown as it is
    h.door.SetPhone("555-1234");
    h.door.SetComputer("486DX2");
    h.door.SetConfNumber(3);
    h.door.SetConfName("Main Board");
    h.door.SetPageLength(25);
    h.door.SetRatio(200);  // a byte above 127 is shown without sign
    h.door.SetSecurity(255);
    h.door.SetCalls(1001);
    h.door.SetUploadFiles(7);
    h.door.SetDownloadFiles(12);
    h.door.SetUploadBytes(250);
    h.door.SetDownloadBytes(0);
    h.door.SetBytesAvail(123456);
    h.door.SetMsgsLeft(42);
    h.door.SetMsgsRead(99);
    h.door.SetCpsUp(1500);
    h.door.SetCpsDown(1650);
    h.door.SetLastOn("03/07/94");
    h.door.SetTimeLeft(3600);
    h.door.SetSentBy("THE SYSOP");
    h.door.SetOnlineBaud(38400);
    h.door.SetGraphics("ANS");
  }

  // Kit start-up, the unit's start-up, the clock at 9:05:07 on 8 March 1994.
  void Start() {
    ASSERT_FALSE(h.Start().has_value()) << "kit start-up ended the program";
    script = std::make_unique<PromptScript>(h);
    ASSERT_FALSE(h.RunToHalt([&] { unit.MacroUnitStart(); }).has_value());
    h.clock().Set(DateTime{1994, 3, 8, 2, 9, 5, 7});
    script->Clear();
  }
  // Kit start-up only: the unit is not started.
  void StartKitOnly() {
    ASSERT_FALSE(h.Start().has_value()) << "kit start-up ended the program";
    script = std::make_unique<PromptScript>(h);
    script->Clear();
  }

  // What one ShowText or ShowLine sends to the caller. The test fails when the program ends.
  std::string Show(std::string_view text, EmbeddedCommands commands = EmbeddedCommands::Run) {
    return Run([&] { unit.ShowText(ShortStr(text), commands); });
  }
  std::string ShowLine(std::string_view text, EmbeddedCommands commands = EmbeddedCommands::Run) {
    return Run([&] { unit.ShowLine(ShortStr(text), commands); });
  }
  std::string ShowFile(const std::string& path, PageCount count = PageCount::Counted) {
    return Run([&] { unit.ShowTextFile(ShortStr(path), count); });
  }
  std::string Run(const std::function<void()>& body) {
    script->Clear();
    EXPECT_FALSE(h.RunToHalt(body).has_value()) << "the program ended";
    return script->Output();
  }

  // A file in the test directory by its relative name; returns its DOS name.
  std::string File(const std::string& rel, const std::string& bytes) {
    h.dir().WriteFile(rel, bytes);
    return h.dir().Path() + "/" + rel;
  }

  KitHarness h;
  MacroUnit unit;
  std::unique_ptr<PromptScript> script;
};
