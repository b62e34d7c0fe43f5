#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "kit/kit.h"
#include "kit/testing/prompt_script.h"
#include "kit/testing/test_support.h"

namespace {

// Lines "L01" to "Lnn", each ended by CR LF.
std::string NumberedLines(int count) {
  std::string text;
  for (int i = 1; i <= count; ++i) {
    text += i < 10 ? "L0" : "L";
    text += std::to_string(i);
    text += "\r\n";
  }
  return text;
}

// The line numbers shown, in the order they reached the caller.
std::vector<int> LinesShown(const std::string& sent) {
  std::vector<int> shown;
  for (std::size_t at = sent.find('L'); at != std::string::npos; at = sent.find('L', at + 1)) {
    if (at + 2 < sent.size() && std::isdigit(static_cast<unsigned char>(sent[at + 1])) &&
        std::isdigit(static_cast<unsigned char>(sent[at + 2])))
      shown.push_back((sent[at + 1] - '0') * 10 + (sent[at + 2] - '0'));
  }
  return shown;
}

std::vector<int> Range(int from, int to) {
  std::vector<int> r;
  for (int i = from; i <= to; ++i) r.push_back(i);
  return r;
}

class DisplayFileTest : public ::testing::Test {
 protected:
  explicit DisplayFileTest(TestLink::Flavour flavour = TestLink::Flavour::Uart)
      : h(KitHarnessOptions{.flavour = flavour}) {}

  // Starts the kit with the given page length; plain-text caller so that nothing but the file
  // and the prompts reaches the line.
  void Start(std::uint8_t pageLength) {
    h.door.SetGraphics("ASC");
    h.door.SetPageLength(pageLength);
    ASSERT_FALSE(h.Start().has_value());
    script = std::make_unique<PromptScript>(h);
    script->Clear();
  }
  // A file in the test directory; returns its DOS name.
  std::string File(const std::string& name, const std::string& bytes) {
    h.dir().WriteFile("TEXT/" + name, bytes);
    return h.dir().Path() + "/TEXT/" + name;
  }
  // Runs a display; the test fails when the program ends inside it.
  void Display(const std::string& path, Paging paging = Paging::Pause) {
    auto halted = h.RunToHalt([&] { h.kit().display().DisplayFile(path, paging); });
    ASSERT_FALSE(halted.has_value()) << "the program ended during the display";
  }
  void DisplayColour(const std::string& path, Paging paging = Paging::Pause) {
    auto halted = h.RunToHalt([&] { h.kit().display().DisplayColourFile(path, paging); });
    ASSERT_FALSE(halted.has_value()) << "the program ended during the display";
  }
  const std::string& Sent() { return script->Output(); }

  KitHarness h;
  std::unique_ptr<PromptScript> script;
};

TEST_F(DisplayFileTest, ShowsTheColourTwinInsteadWhenOneExists) {
  Start(24);
  const std::string ans = File("MENU.ANS", "ansi menu\r\n");
  File("MENU.PCB", "@X0Ecolour menu\r\n");
  Display(ans);
  // The .PCB file went through the colour-code writer: the code vanished for a plain caller.
  EXPECT_EQ(Sent(), "colour menu\r\n");
  script->Clear();
  Display(h.dir().Path() + "/TEXT/MENU.PCB");
  EXPECT_EQ(Sent(), "colour menu\r\n");
}

TEST_F(DisplayFileTest, SendsAPlainFileByteForByteAndCountsItsLines) {
  Start(24);
  const std::string path = File("NEWS.ANS", "one\r\n\x1b[1;33mtwo\r\nthree");
  Display(path);
  EXPECT_EQ(Sent(), "one\r\n\x1b[1;33mtwo\r\nthree\r\n");
  EXPECT_EQ(h.kit().state().LineCount, 3);
  EXPECT_FALSE(h.kit().state().StopDisplay);
  EXPECT_EQ(h.machine().dos().FileMode, dos::kModeReadWrite);
  EXPECT_TRUE(h.console().CursorVisible());
}

TEST_F(DisplayFileTest, MissingFileShowsNothingButResetsTheDisplayState) {
  Start(24);
  h.kit().state().StopDisplay = true;
  h.kit().state().LineCount = 7;
  Display(h.dir().Path() + "/TEXT/NONE.ANS");
  EXPECT_EQ(Sent(), "");
  EXPECT_FALSE(h.kit().state().StopDisplay);
  EXPECT_EQ(h.kit().state().LineCount, 0);
}

TEST_F(DisplayFileTest, MissingColourFileLeavesTheDisplayStateAsItWas) {
  Start(24);
  h.kit().state().StopDisplay = true;
  h.kit().state().LineCount = 7;
  DisplayColour(h.dir().Path() + "/TEXT/NONE.PCB");
  EXPECT_EQ(Sent(), "");
  EXPECT_TRUE(h.kit().state().StopDisplay);
  EXPECT_EQ(h.kit().state().LineCount, 7);
}

TEST_F(DisplayFileTest, ColourFileStartsBelowTheStatusLine) {
  Start(24);
  ASSERT_TRUE(h.kit().state().DoorInfo.StatusLineOn());
  const std::string statusRow1 = h.Row(1);
  const std::string statusRow2 = h.Row(2);
  h.kit().state().CursorRow = 1;
  DisplayColour(File("TOP.PCB", "first\r\n"));
  EXPECT_EQ(h.Row(1), statusRow1);
  EXPECT_EQ(h.Row(2), statusRow2);
  EXPECT_TRUE(h.Row(3).starts_with("first")) << h.Row(3);
}

TEST_F(DisplayFileTest, NoPauseMarkerStopsMorePromptsFromItsLineOn) {
  struct Case {
    int markerLine;  // 0: no marker
    int mores;
  };
  // Page length 5, twelve lines: More prompts fall due after lines 5 and 10.
  const std::vector<Case> cases = {{0, 2}, {1, 0}, {5, 0}, {6, 1}, {10, 1}, {11, 2}};
  Start(5);
  for (const Case& c : cases) {
    SCOPED_TRACE("Ctrl-B on line " + std::to_string(c.markerLine));
    std::string text;
    for (int i = 1; i <= 12; ++i) {
      if (i == c.markerLine) text += '\x02';
      text += "L" + std::string(i < 10 ? "0" : "") + std::to_string(i) + "\r\n";
    }
    const std::string path = File("MARK.TXT", text);
    script->Clear();
    Display(path);
    EXPECT_EQ(script->Mores(), c.mores);
    EXPECT_EQ(Sent().find('\x02'), std::string::npos) << "the marker itself is never shown";
    EXPECT_EQ(LinesShown(Sent()), Range(1, 12));
  }
}

TEST_F(DisplayFileTest, PageLengthZeroPromptsAfterEveryLineUnlessNoPause) {
  Start(0);
  const std::string path = File("FOUR.TXT", NumberedLines(4));
  Display(path);
  EXPECT_EQ(script->Mores(), 4);
  script->Clear();
  Display(path, Paging::NoPause);
  EXPECT_EQ(script->Mores(), 0);
  EXPECT_EQ(LinesShown(Sent()), Range(1, 4));
  script->Clear();
  const std::string pcb = File("FOUR.PCB", NumberedLines(4));
  DisplayColour(pcb);
  EXPECT_EQ(script->Mores(), 4);
  script->Clear();
  DisplayColour(pcb, Paging::NoPause);
  EXPECT_EQ(script->Mores(), 0);
}

TEST_F(DisplayFileTest, MoreAnswerNEndsTheDisplay) {
  Start(5);
  const std::string path = File("LONG.TXT", NumberedLines(12));
  script->moreAnswers = {"N\r"};
  Display(path);
  EXPECT_EQ(LinesShown(Sent()), Range(1, 5));
  EXPECT_TRUE(h.kit().state().StopDisplay);
  // No abort key was read, so no "**Break" line.
  EXPECT_EQ(Sent().find("**Break"), std::string::npos);
}

TEST_F(DisplayFileTest, NonStopAnswerEndsTheMorePromptsOfTheCurrentDisplayOnly) {
  Start(3);
  const std::string path = File("NINE.TXT", NumberedLines(9));
  script->moreAnswers = {"ns\r"};
  Display(path);
  EXPECT_EQ(script->Mores(), 1);
  EXPECT_EQ(LinesShown(Sent()), Range(1, 9));
  script->Clear();
  Display(path);
  EXPECT_EQ(script->Mores(), 3);
  script->Clear();
  script->moreAnswers = {"NS\r"};
  DisplayColour(File("NINE.PCB", NumberedLines(9)));
  EXPECT_EQ(script->Mores(), 1);
  EXPECT_EQ(LinesShown(Sent()), Range(1, 9));
}

TEST_F(DisplayFileTest, CtrlCIsLookedAtFromTheTenthLineOn) {
  struct Case {
    const char* typed;
    bool local;  // typed on the sysop's keyboard instead of the caller's line
    int lastLine;
  };
  // Page length 23: no More prompt inside the twenty lines.
  const std::vector<Case> cases = {
      {"\x03", false, 10},    // typed before the display: seen on the tenth line
      {"ab\x03", false, 12},  // one key taken per line: a, b, then Ctrl-C on the twelfth
      {"\x03", true, 10},     // the sysop's keyboard is checked too
      {"abc", false, 20},     // other keys stop nothing, and are lost
  };
  Start(23);
  const std::string path = File("TWENTY.TXT", NumberedLines(20));
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("typed ") + (c.local ? "locally " : "") + c.typed);
    script->Clear();
    for (const char* k = c.typed; *k; ++k) {
      if (c.local) {
        h.PressKey(static_cast<std::uint8_t>(*k));
      } else {
        h.link().Type(std::string_view(k, 1));
      }
    }
    Display(path);
    EXPECT_EQ(LinesShown(Sent()), Range(1, c.lastLine));
    const bool stopped = c.lastLine < 20;
    EXPECT_EQ(h.kit().state().StopDisplay, stopped);
    EXPECT_EQ(Sent().ends_with("**Break\r\n"), stopped);
    EXPECT_FALSE(h.link().PortCharReady()) << "the abort check took every key";
    EXPECT_EQ(h.keyboard().Pending(), 0u);
  }
}

TEST_F(DisplayFileTest, ColourFileStopsOnCtrlCWithoutABreakLine) {
  Start(23);
  const std::string path = File("TWENTY.PCB", NumberedLines(20));
  h.link().Type("\x03");
  DisplayColour(path);
  EXPECT_EQ(LinesShown(Sent()), Range(1, 10));
  EXPECT_TRUE(h.kit().state().StopDisplay);
  EXPECT_EQ(Sent().find("**Break"), std::string::npos);
}

TEST_F(DisplayFileTest, CtrlCInLocalModeIsNotReadFromTheLine) {
  h.door.SetLocalMode(true);
  Start(23);
  const std::string path = File("TWENTY.TXT", NumberedLines(20));
  h.link().Type("\x03");
  Display(path);
  EXPECT_EQ(h.kit().state().LineCount, 20);
  EXPECT_FALSE(h.kit().state().StopDisplay);
  EXPECT_TRUE(h.link().PortCharReady());
}

TEST_F(DisplayFileTest, CtrlCOnTheLastLineOfAPageLeavesTheDecisionToTheMorePrompt) {
  struct Case {
    const char* answer;
    int lastLine;
  };
  // The More prompt clears the stop; its answer decides, and after N the Ctrl-C still held as
  // the last abort key brings the "**Break" line.
  const std::vector<Case> cases = {{"\r", 20}, {"y\r", 20}, {"N\r", 12}};
  Start(12);
  const std::string path = File("TWENTY.TXT", NumberedLines(20));
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("answer ") + c.answer);
    script->Clear();
    script->moreAnswers = {c.answer};
    // Lines 10 and 11 take the x's; line 12 takes the Ctrl-C, and the More prompt is due there.
    h.link().Type("xx\x03");
    Display(path);
    EXPECT_EQ(script->Mores(), 1);
    EXPECT_EQ(LinesShown(Sent()), Range(1, c.lastLine));
    const bool stopped = c.lastLine < 20;
    EXPECT_EQ(h.kit().state().StopDisplay, stopped);
    EXPECT_EQ(Sent().ends_with("**Break\r\n"), stopped);
  }
}

TEST_F(DisplayFileTest, WithPagesShorterThanTenLinesCtrlCIsNeverLookedAt) {
  Start(5);
  const std::string path = File("TWENTY.TXT", NumberedLines(20));
  h.link().Type("\x03");
  Display(path);
  EXPECT_EQ(script->Mores(), 4);
  EXPECT_EQ(LinesShown(Sent()), Range(1, 20));
  EXPECT_FALSE(h.kit().state().StopDisplay);
  EXPECT_EQ(Sent().find("**Break"), std::string::npos);
}

TEST_F(DisplayFileTest, BreakLineIsShownOnBothSides) {
  Start(23);
  h.link().Type("\x03");
  Display(File("TWENTY.TXT", NumberedLines(20)));
  EXPECT_TRUE(Sent().ends_with("L10\r\n**Break\r\n"));
  const std::vector<std::string> shown = h.ShownLines();
  const auto line10 = std::find(shown.begin(), shown.end(), "L10");
  ASSERT_NE(line10, shown.end());
  ASSERT_NE(line10 + 1, shown.end());
  EXPECT_EQ(line10[1], "**Break");
}

TEST_F(DisplayFileTest, ALocalExtendedKeyTakesTwoChecksAndIsNoSysopKey) {
  Start(23);
  // Alt-H would end the call if the poll saw it; the abort check takes its 0 on line 10 and its
  // scan code on line 11, and the Ctrl-C after it on line 12.
  h.PressScan(Scan::AltH);
  h.PressKey(0x03);
  Display(File("TWENTY.TXT", NumberedLines(20)));
  EXPECT_EQ(LinesShown(Sent()), Range(1, 12));
  EXPECT_TRUE(h.kit().state().StopDisplay);
  EXPECT_TRUE(Sent().ends_with("**Break\r\n"));
  EXPECT_EQ(h.keyboard().Pending(), 0u);
}

TEST_F(DisplayFileTest, TextAfterCtrlZIsNeverShown) {
  Start(24);
  Display(File("EOF.TXT",
               "A\r\nB\x1a"
               "C\r\nD\r\n"));
  EXPECT_EQ(Sent(), "A\r\nB\r\n");
  EXPECT_EQ(h.kit().state().LineCount, 2);
  script->Clear();
  DisplayColour(File("EOF.PCB",
                     "A\r\nB\x1a"
                     "C\r\nD\r\n"));
  EXPECT_EQ(Sent(), "A\r\nB\r\n");
  EXPECT_EQ(h.kit().state().LineCount, 2);
}

TEST_F(DisplayFileTest, AnEmptyFileShowsOneEmptyLine) {
  Start(24);
  Display(File("EMPTY.TXT", ""));
  EXPECT_EQ(Sent(), "\r\n");
  EXPECT_EQ(h.kit().state().LineCount, 1);
  script->Clear();
  DisplayColour(File("EMPTY.PCB", ""));
  EXPECT_EQ(Sent(), "\r\n");
  EXPECT_EQ(h.kit().state().LineCount, 1);
}

TEST_F(DisplayFileTest, LinesEndedByLfAloneAreOneLine) {
  Start(1);
  Display(File("LF.TXT", "a\nb\nc"), Paging::NoPause);
  EXPECT_EQ(Sent(), "a\nb\nc\r\n");
  EXPECT_EQ(h.kit().state().LineCount, 1);
  // Locally each LF moves down without a carriage return.
  const std::vector<std::string> shown = h.ShownLines();
  const auto a = std::find(shown.begin(), shown.end(), "a");
  ASSERT_NE(a, shown.end());
  ASSERT_GE(shown.end() - a, 3);
  EXPECT_EQ(a[1], " b");
  EXPECT_EQ(a[2], "  c");
}

TEST_F(DisplayFileTest, LongLineIsShownWholeByDisplayFileAndCutByDisplayColourFile) {
  Start(24);
  std::string line;
  for (int i = 0; i < 300; ++i) line += static_cast<char>('a' + i % 26);
  Display(File("WIDE.TXT", line + "\r\nnext\r\n"));
  EXPECT_EQ(Sent(), line + "\r\nnext\r\n");
  EXPECT_EQ(h.kit().state().LineCount, 2);
  script->Clear();
  DisplayColour(File("WIDE.PCB", line + "\r\nnext\r\n"));
  // The cut line keeps its line end.
  EXPECT_EQ(Sent(), line.substr(0, 255) + "\r\nnext\r\n");
  EXPECT_EQ(h.kit().state().LineCount, 2);
}

TEST_F(DisplayFileTest, CtrlAStopsForThePausePrompt) {
  Start(24);
  Display(File("PAUSE.TXT",
               "before\x01"
               "after\r\n"));
  EXPECT_EQ(script->Pauses(), 1);
  const std::string& sent = Sent();
  const std::size_t pause = sent.find(PromptScript::kPauseMark);
  EXPECT_LT(sent.find("before"), pause);
  EXPECT_GT(sent.find("after"), pause);
  EXPECT_EQ(sent.find('\x01'), std::string::npos);
  // Locally the prompt stood where the text had got to, and its erasing took it away there.
  const std::vector<std::string> shown = h.ShownLines();
  EXPECT_NE(std::find(shown.begin(), shown.end(), "beforeafter"), shown.end());
}

// For each More prompt in what was sent, the number of the last line shown before it.
std::vector<int> LinesBeforeEachMore(const std::string& sent) {
  std::vector<int> before;
  for (std::size_t at = sent.find(PromptScript::kMoreMark); at != std::string::npos;
       at = sent.find(PromptScript::kMoreMark, at + 1)) {
    const std::vector<int> shown = LinesShown(sent.substr(0, at));
    before.push_back(shown.empty() ? 0 : shown.back());
  }
  return before;
}

TEST_F(DisplayFileTest, APausePromptStartsTheMorePromptsPageAgain) {
  struct Case {
    int pauseLine;  // the line that starts with Ctrl-A; 0: none
    std::vector<int> moresAfter;
  };
  // Page length 5, twelve lines. The pause prompt sets the line count to 0, so the line it
  // stands on is the first of a new page.
  const std::vector<Case> cases = {{0, {5, 10}}, {3, {7, 12}}, {5, {9}}, {6, {5, 10}}};
  Start(5);
  for (const Case& c : cases) {
    SCOPED_TRACE("Ctrl-A on line " + std::to_string(c.pauseLine));
    std::string text;
    for (int i = 1; i <= 12; ++i) {
      if (i == c.pauseLine) text += '\x01';
      text += "L" + std::string(i < 10 ? "0" : "") + std::to_string(i) + "\r\n";
    }
    const std::string path = File("PAGE.TXT", text);
    script->Clear();
    Display(path);
    EXPECT_EQ(script->Pauses(), c.pauseLine ? 1 : 0);
    EXPECT_EQ(LinesBeforeEachMore(Sent()), c.moresAfter);
    EXPECT_EQ(LinesShown(Sent()), Range(1, 12));
  }
}

TEST_F(DisplayFileTest, MorePromptsStandWhereTheTextGotToOnTheLocalScreen) {
  Start(2);
  Display(File("FOUR.TXT", NumberedLines(4)));
  EXPECT_EQ(script->Mores(), 2);
  const std::vector<std::string> shown = h.ShownLines();
  for (const char* line : {"L01", "L02", "L03", "L04"}) {
    SCOPED_TRACE(line);
    EXPECT_NE(std::find(shown.begin(), shown.end(), line), shown.end());
  }
  for (const std::string& row : shown) EXPECT_EQ(row.find("More"), std::string::npos) << row;
}

// The abort key of one check stays for the next in the FOSSIL build only. A key taken on line
// 10 and a More prompt on line 12 answered N: only the FOSSIL build still holds the key then, and
// writes "**Break".
class DisplayAbortKeyTest : public DisplayFileTest,
                            public ::testing::WithParamInterface<TestLink::Flavour> {
 protected:
  DisplayAbortKeyTest() : DisplayFileTest(GetParam()) {}
};

TEST_P(DisplayAbortKeyTest, BreakLineAfterAnswerNDependsOnTheBuild) {
  Start(12);
  const std::string path = File("TWENTY.TXT", NumberedLines(20));
  h.link().Type("x");
  script->moreAnswers = {"n\r"};
  Display(path);
  EXPECT_EQ(LinesShown(Sent()), Range(1, 12));
  EXPECT_TRUE(h.kit().state().StopDisplay);
  const bool fossil = GetParam() == TestLink::Flavour::Fossil;
  EXPECT_EQ(Sent().ends_with("**Break\r\n"), fossil);
}

INSTANTIATE_TEST_SUITE_P(Builds, DisplayAbortKeyTest,
                         ::testing::Values(TestLink::Flavour::Uart, TestLink::Flavour::Fossil));

}  // namespace
