/*
 * Checks line editing at two levels. A table drives EditKey with one key per case and compares the
 * returned line, the bytes sent to the caller, the local row and the cursor column. The InputLine
 * tests queue keys through a KeyScript before the call, which then consumes them until Enter or a
 * break. Because TakeSent also empties what it returns, each test must discard earlier output
 * before it checks an echo.
 */
#include <gtest/gtest.h>

#include <string>

#include "kit/testing/key_script.h"
#include "kit/testing/test_support.h"

namespace {

constexpr int kTop = 3;

// What one erasure (BS, space, BS written with WriteText) sends: each BS is expanded.
std::string Erasures(std::size_t n) {
  std::string s;
  // One erasure is seven bytes: the first BS goes out as BS, space, BS, then comes the plain
  // space, then the second BS expanded the same way.
  for (std::size_t i = 0; i < n; ++i) s += "\b \b \b \b";
  return s;
}

class InputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(h.Start(), std::nullopt);
    h.BlankScreen();
  }
  // The line as an editor shows it: written on both sides, then nothing sent yet.
  void Show(const std::string& text) {
    h.kit().output().WriteText(text);
    // Drops the echo of the starting text, so the next TakeSent holds only what EditKey itself
    // sent.
    h.link().TakeSent();
  }
  KitHarness h;
};

// ---- EditKey ----------------------------------------------------------------------------------

struct EditCase {
  const char* name;
  std::string line;
  std::uint8_t key;
  std::uint8_t maxLen;
  std::string result;
  std::string sent;
  // Trailing blanks don't show in the row text: after "ab" plus a space it still reads "ab".
  std::string shown;  // the row afterwards
};
// Cases print as their names.
void PrintTo(const EditCase& c, std::ostream* os) {
  *os << c.name;
}

const EditCase kEditCases[] = {
    {"PrintableIsAppendedAndEchoed", "ab", 'c', 10, "abc", "c", "abc"},
    {"SpaceIsPrintable", "ab", ' ', 10, "ab ", " ", "ab"},
    {"DelIsAnOrdinaryCharacter", "ab", 0x7F, 10, "ab\x7f", "\x7f", "ab\x7f"},
    {"UpperHalfIsPrintable", "ab", 0xE1, 10, "ab\xe1", "\xe1", "ab\xe1"},
    {"FullLineDropsTheKeySilently", "ab", 'c', 2, "ab", "", "ab"},
    {"MaxLenZeroTakesNothing", "", 'c', 0, "", "", ""},
    {"BackspaceDropsTheLastCharacter", "abc", 8, 10, "ab", Erasures(1), "ab"},
    {"BackspaceOnAnEmptyLineSendsNothing", "", 8, 10, "", "", ""},
    {"CtrlXErasesTheWholeLine", "abc", 24, 10, "", Erasures(3), ""},
    {"CtrlXOnAnEmptyLineSendsNothing", "", 24, 10, "", "", ""},
    {"EnterIsNotStored", "ab", 13, 10, "ab", "", "ab"},
    {"EscIsIgnored", "ab", 27, 10, "ab", "", "ab"},
    {"TabIsIgnored", "ab", 9, 10, "ab", "", "ab"},
    {"NoKeyIsIgnored", "ab", 0, 10, "ab", "", "ab"},
    {"OtherControlIsIgnored", "ab", 1, 10, "ab", "", "ab"},
};

class EditKeys : public InputTest, public ::testing::WithParamInterface<EditCase> {};

TEST_P(EditKeys, EditTheLineAndEchoOnBothSides) {
  const EditCase& c = GetParam();
  Show(c.line);
  const ShortStr result = h.kit().input().EditKey(c.line, c.key, c.maxLen);
  EXPECT_EQ(result.str(), c.result);
  EXPECT_EQ(h.link().TakeSent(), c.sent);
  EXPECT_EQ(h.Row(kTop), c.shown);
  // Columns count from 1, so "ab" plus a space must leave the cursor in column 4; this is what
  // proves that the space was written.
  EXPECT_EQ(h.kit().state().CursorCol, c.result.size() + 1);
}

// The case names become test names, so they must be unique and hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(Table, EditKeys, ::testing::ValuesIn(kEditCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(InputTest, EditKeyNeverGrowsAFullLinePastItsCapacity) {
  const std::string full(255, 'x');
  // 255 is both the limit passed and the size already reached, so the length test fails and the
  // key is dropped.
  const ShortStr result = h.kit().input().EditKey(full, 'y', 255);
  EXPECT_EQ(result.str(), full);
  EXPECT_EQ(h.link().TakeSent(), "");
}

// ---- InputLine --------------------------------------------------------------------------------

TEST_F(InputTest, InputLineStopsAtMaxLenAndReturnsOnEnter) {
  KeyScript keys(h);
  keys.CallerKeys("abc\r");
  ShortStr line;
  EXPECT_EQ(h.RunToHalt([&] { line = h.kit().input().InputLine(2); }), std::nullopt);
  EXPECT_EQ(line.str(), "ab");
  // The third key is neither stored nor echoed, and the Enter is not echoed either.
  EXPECT_EQ(h.link().TakeSent(), "ab");
  EXPECT_EQ(h.Row(kTop), "ab");
  EXPECT_EQ(h.kit().state().CursorCol, 3);
}

TEST_F(InputTest, InputLineTakesTheSysopsKeysToo) {
  KeyScript keys(h);
  // The backspace takes the "k" away before "!" is added: "ok", "o", "o!".
  keys.SysopKeys("ok\b!\r");
  ShortStr line;
  EXPECT_EQ(h.RunToHalt([&] { line = h.kit().input().InputLine(10); }), std::nullopt);
  EXPECT_EQ(line.str(), "o!");
  EXPECT_EQ(h.Row(kTop), "o!");
}

TEST_F(InputTest, RemoteArrowSetsItsFlagAndLeavesTheLineAlone) {
  KeyScript keys(h);
  bool upSeen = false;
  keys.CallerKeys("a")
      .Caller("\x1b[A")
      .Then([&] { upSeen = h.kit().state().KeyUp; })
      .CallerKeys("b\r");
  ShortStr line;
  EXPECT_EQ(h.RunToHalt([&] { line = h.kit().input().InputLine(10); }), std::nullopt);
  EXPECT_TRUE(upSeen);
  EXPECT_EQ(line.str(), "ab");
  EXPECT_EQ(h.link().TakeSent(), "ab");
}

TEST(InputLineBreak, SysopMacroEndsTheWaitWithWhatWasTyped) {
  KitHarness h;
  // The macro is configured before Start, which is why this test builds its own harness: the
  // fixture would already have started the kit.
  h.config.SetSysopMacro(1, "Hold on, @X0Ethe sysop is here.");
  ASSERT_EQ(h.Start(), std::nullopt);
  h.link().TakeSent();
  KeyScript keys(h);
  keys.CallerKeys("ab").Idle().SysopScan(Scan::ShiftF1).CallerKeys("cd\r");
  ShortStr line;
  EXPECT_EQ(h.RunToHalt([&] { line = h.kit().input().InputLine(10); }), std::nullopt);
  EXPECT_EQ(line.str(), "ab");
  EXPECT_NE(h.link().TakeSent().find("the sysop is here."), std::string::npos);
  // Keys left in the script show that the break ended the wait, not the Enter after "cd".
  EXPECT_FALSE(keys.Done());
}

}  // namespace
