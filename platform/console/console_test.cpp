#include "platform/console/console.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>

namespace {

// The characters of a screen row from column `from` to `to`, for compact checks.
std::string RowText(const LocalConsole& c, int row, int from = 1, int to = LocalConsole::kColumns) {
  std::string s;
  for (int col = from; col <= to; ++col) s += static_cast<char>(c.CellAt(row, col).ch);
  return s;
}

void Fill(LocalConsole& c, std::uint8_t ch, std::uint8_t attr) {
  for (int row = 1; row <= c.Rows(); ++row)
    for (int col = 1; col <= LocalConsole::kColumns; ++col) c.PutCell(row, col, Cell{ch, attr});
}

// Each case: a window, a start position inside it, the bytes written, and where the console's
// cursor ends (relative to the window).
struct WriteCase {
  const char* name;
  int left, top, right, bottom;
  int x, y;
  std::string bytes;
  int endX, endY;
};

class ConsoleWrite : public ::testing::TestWithParam<WriteCase> {};

TEST_P(ConsoleWrite, CursorEndsWhereTheRulesSay) {
  const WriteCase& w = GetParam();
  LocalConsole c(25);
  c.SetWindow(w.left, w.top, w.right, w.bottom);
  c.GotoXY(w.x, w.y);
  c.WriteText(w.bytes);
  EXPECT_EQ(c.WhereX(), w.endX) << w.name;
  EXPECT_EQ(c.WhereY(), w.endY) << w.name;
  // The hardware cursor follows the console's cursor, in screen coordinates.
  EXPECT_EQ(c.CursorCol(), w.left + w.endX - 1) << w.name;
  EXPECT_EQ(c.CursorRow(), w.top + w.endY - 1) << w.name;
}

INSTANTIATE_TEST_SUITE_P(
    Rules, ConsoleWrite,
    ::testing::Values(
        WriteCase{"text advances", 1, 1, 80, 25, 1, 1, "abc", 4, 1},
        WriteCase{"BS moves left", 1, 1, 80, 25, 5, 1, "\b", 4, 1},
        WriteCase{"BS stops at the left edge", 1, 1, 80, 25, 1, 3, "\b\b", 1, 3},
        WriteCase{"BS stops at a window's left edge", 10, 1, 40, 25, 2, 1, "\b\b\b", 1, 1},
        WriteCase{"CR to the left edge", 10, 1, 40, 25, 7, 4, "\r", 1, 4},
        WriteCase{"LF keeps the column", 1, 1, 80, 25, 7, 4, "\n", 7, 5},
        WriteCase{"CR LF", 1, 1, 80, 25, 7, 4, "\r\n", 1, 5},
        WriteCase{"LF on the last row stays there", 1, 3, 80, 25, 5, 23, "\n", 5, 23},
        WriteCase{"wrap at the right edge", 1, 1, 80, 25, 79, 1, "xyz", 2, 2},
        WriteCase{"wrap at a window's right edge", 11, 1, 20, 25, 9, 1, "abc", 2, 2},
        WriteCase{"writing the bottom right corner scrolls at once", 1, 1, 80, 25, 80, 25, "x", 1,
                  25},
        WriteCase{"BEL does not move", 1, 1, 80, 25, 3, 3, "\a", 3, 3},
        WriteCase{"other controls are glyphs", 1, 1, 80, 25, 1, 1, "\x01\x0c\x1b\x7f", 5, 1}),
    [](const auto& param) {
      std::string n = param.param.name;
      for (char& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

TEST(Console, CharactersAreShownInTextAttrAndControlsAreNot) {
  LocalConsole c(25);
  c.TextAttr = 0x1E;
  c.WriteText("A\x01\a\x0c");
  EXPECT_EQ(c.CellAt(1, 1), (Cell{'A', 0x1E}));
  EXPECT_EQ(c.CellAt(1, 2), (Cell{0x01, 0x1E}));
  EXPECT_EQ(c.CellAt(1, 3), (Cell{0x0C, 0x1E}));  // BEL took no cell
  EXPECT_EQ(c.Bells(), 1);
}

TEST(Console, BackspaceErasesNothing) {
  LocalConsole c(25);
  c.WriteText("ab\b");
  EXPECT_EQ(RowText(c, 1, 1, 2), "ab");
  c.WriteText("X");
  EXPECT_EQ(RowText(c, 1, 1, 2), "aX");
}

TEST(Console, ScrollMovesOnlyTheWindowAndBlanksItsBottomRowInTextAttr) {
  LocalConsole c(25);
  for (int row = 1; row <= 25; ++row)
    for (int col = 1; col <= 80; ++col)
      c.PutCell(row, col, Cell{static_cast<std::uint8_t>('A' + row - 1), 0x07});
  c.SetWindow(1, 3, 80, 25);  // under a two-row status line
  c.TextAttr = 0x40;
  c.GotoXY(1, 23);
  c.WriteChar('\n');
  EXPECT_EQ(RowText(c, 1), std::string(80, 'A'));  // status rows untouched
  EXPECT_EQ(RowText(c, 2), std::string(80, 'B'));
  EXPECT_EQ(RowText(c, 3), std::string(80, 'D'));  // old row 4 moved up
  EXPECT_EQ(RowText(c, 24), std::string(80, 'Y'));
  EXPECT_EQ(RowText(c, 25), std::string(80, ' '));
  EXPECT_EQ(c.CellAt(25, 1).attr, 0x40);
}

TEST(Console, ScrollInANarrowWindowLeavesTheColumnsBesideIt) {
  LocalConsole c(25);
  Fill(c, '.', 0x07);
  c.SetWindow(11, 5, 20, 6);
  c.WriteText("0123456789abcdefghij");  // fills both rows, then scrolls once
  EXPECT_EQ(RowText(c, 5, 10, 21), ".abcdefghij.");
  EXPECT_EQ(RowText(c, 6, 10, 21), ".          .");
  EXPECT_EQ(RowText(c, 4, 10, 21), "............");
  EXPECT_EQ(c.WhereX(), 1);
  EXPECT_EQ(c.WhereY(), 2);
}

TEST(Console, AScrollMovesTheGenerationOnlyWhenTheWindowChanges) {
  LocalConsole c(25);
  c.SetWindow(1, 3, 80, 25);
  auto scrollMoved = [&c] {
    std::uint64_t before = c.Generation();
    c.ScrollUp();
    return c.Generation() != before;
  };
  // A blank window in the blank's own attribute looks the same after a scroll.
  EXPECT_FALSE(scrollMoved());
  // A character on the last row only, or one on the first row only, changes the picture.
  c.PutCell(25, 80, Cell{'x', 0x07});
  EXPECT_TRUE(scrollMoved());
  EXPECT_EQ(c.CellAt(24, 80).ch, 'x');
  c.PutCell(24, 80, Cell{' ', 0x07});
  c.PutCell(3, 1, Cell{'y', 0x07});
  EXPECT_TRUE(scrollMoved());
  EXPECT_EQ(c.CellAt(3, 1).ch, ' ');
  // So does a new bottom row in another attribute.
  c.TextAttr = 0x17;
  EXPECT_TRUE(scrollMoved());
  EXPECT_EQ(c.CellAt(25, 1).attr, 0x17);
  EXPECT_EQ(c.CellAt(24, 1).attr, 0x07);
  // The status rows above the window are never part of it.
  c.PutCell(1, 1, Cell{'s', 0x07});
  c.PutCell(3, 1, Cell{'t', 0x07});
  c.ScrollUp();
  EXPECT_EQ(c.CellAt(1, 1).ch, 's');
  EXPECT_EQ(c.CellAt(2, 1).ch, ' ');
}

TEST(Console, WritingATextIsWritingItsCharactersOneByOne) {
  // Texts of every kind of character in windows of several shapes, from several places: each
  // writes, wraps, scrolls and moves the cursor as its characters written one at a time do, and
  // changes the generation exactly when they do.
  std::mt19937 random(5);
  std::uniform_int_distribution<int> byte(0, 255), control(0, 9), length(0, 300);
  struct Window {
    int left, top, right, bottom;
  };
  const Window windows[] = {
      {1, 1, 80, 25}, {1, 3, 80, 25}, {11, 5, 20, 6}, {1, 25, 80, 25}, {40, 10, 40, 12}};
  for (int round = 0; round < 300; ++round) {
    std::string text;
    const int n = length(random);
    for (int i = 0; i < n; ++i) {
      // Mostly printable, now and then one of the characters the console acts on.
      static constexpr char kActs[] = {'\a', '\b', '\n', '\r'};
      const int pick = control(random);
      text.push_back(pick < 4 && i % 5 == 0 ? kActs[pick] : static_cast<char>(byte(random)));
    }
    const Window& w = windows[round % std::size(windows)];
    LocalConsole one(25), whole(25);
    for (LocalConsole* c : {&one, &whole}) {
      Fill(*c, round % 3 == 0 ? ' ' : '.', 0x07);
      c->SetWindow(w.left, w.top, w.right, w.bottom);
      c->GotoXY(1 + round % (w.right - w.left + 1), 1 + round % (w.bottom - w.top + 1));
      c->TextAttr = round % 2 ? 0x07 : 0x1E;
    }
    const std::uint64_t oneBefore = one.Generation(), wholeBefore = whole.Generation();
    for (char c : text) one.WriteChar(static_cast<std::uint8_t>(c));
    whole.WriteText(text);
    for (int row = 1; row <= 25; ++row)
      for (int col = 1; col <= 80; ++col)
        ASSERT_EQ(one.CellAt(row, col), whole.CellAt(row, col))
            << round << ": " << row << "," << col;
    ASSERT_EQ(one.WhereX(), whole.WhereX()) << round;
    ASSERT_EQ(one.WhereY(), whole.WhereY()) << round;
    ASSERT_EQ(one.CursorRow(), whole.CursorRow()) << round;
    ASSERT_EQ(one.CursorCol(), whole.CursorCol()) << round;
    ASSERT_EQ(one.Bells(), whole.Bells()) << round;
    ASSERT_EQ(one.Generation() != oneBefore, whole.Generation() != wholeBefore) << round;
  }
}

TEST(Console, ClrScrClearsTheWindowOnlyAndHomesTheCursor) {
  LocalConsole c(25);
  Fill(c, '#', 0x07);
  c.SetWindow(1, 3, 80, 25);
  c.GotoXY(10, 10);
  c.TextAttr = 0x17;
  c.ClrScr();
  EXPECT_EQ(RowText(c, 2), std::string(80, '#'));
  EXPECT_EQ(RowText(c, 3), std::string(80, ' '));
  EXPECT_EQ(c.CellAt(25, 80), (Cell{' ', 0x17}));
  EXPECT_EQ(c.WhereX(), 1);
  EXPECT_EQ(c.WhereY(), 1);
  EXPECT_EQ(c.CursorRow(), 3);
}

TEST(Console, ClrEolClearsToTheWindowsRightEdgeAndKeepsTheCursor) {
  LocalConsole c(25);
  Fill(c, '#', 0x07);
  c.SetWindow(5, 1, 30, 25);
  c.GotoXY(4, 2);
  c.TextAttr = 0x20;
  c.ClrEol();
  EXPECT_EQ(RowText(c, 2, 1, 31), "#######" + std::string(23, ' ') + "#");
  EXPECT_EQ(c.CellAt(2, 8).attr, 0x20);
  EXPECT_EQ(c.CellAt(2, 7).attr, 0x07);
  EXPECT_EQ(c.WhereX(), 4);
  EXPECT_EQ(c.WhereY(), 2);
}

TEST(Console, GotoOutsideTheWindowIsIgnored) {
  LocalConsole c(25);
  c.SetWindow(1, 3, 80, 25);  // 23 rows
  c.GotoXY(5, 6);
  for (auto [x, y] : {std::pair{0, 1}, {1, 0}, {81, 1}, {1, 24}, {-3, 2}}) {
    c.GotoXY(x, y);
    EXPECT_EQ(c.WhereX(), 5);
    EXPECT_EQ(c.WhereY(), 6);
  }
  c.GotoXY(80, 23);
  EXPECT_EQ(c.CursorRow(), 25);
  EXPECT_EQ(c.CursorCol(), 80);
}

TEST(Console, SetWindowHomesTheCursorAndRefusesWindowsOffTheScreen) {
  LocalConsole c(25);
  c.GotoXY(7, 7);
  c.SetWindow(1, 3, 80, 25);
  EXPECT_EQ(c.WhereX(), 1);
  EXPECT_EQ(c.WhereY(), 1);
  EXPECT_EQ(c.CursorRow(), 3);
  c.GotoXY(4, 4);
  for (auto w :
       {std::array{0, 1, 80, 25}, {1, 1, 81, 25}, {1, 1, 80, 26}, {10, 1, 9, 25}, {1, 5, 80, 4}}) {
    c.SetWindow(w[0], w[1], w[2], w[3]);
    EXPECT_EQ(c.WindowTop(), 3);
    EXPECT_EQ(c.WindowBottom(), 25);
    EXPECT_EQ(c.WhereX(), 4);
  }
}

TEST(Console, HardwareCursorInsideTheWindowMovesTheConsoleCursor) {
  LocalConsole c(25);
  c.SetWindow(1, 3, 80, 25);
  c.SetHardwareCursor(10, 20);
  EXPECT_EQ(c.WhereX(), 20);
  EXPECT_EQ(c.WhereY(), 8);
  c.WriteChar('Z');
  EXPECT_EQ(c.CellAt(10, 20).ch, 'Z');
  // On a status row, outside the window: only the hardware cursor moves.
  c.SetHardwareCursor(1, 5);
  EXPECT_EQ(c.CursorRow(), 1);
  EXPECT_EQ(c.WhereX(), 21);
  EXPECT_EQ(c.WhereY(), 8);
}

TEST(Console, TextMemoryIsTheCells) {
  LocalConsole c(25);
  c.PokeByte((3 - 1) * 160 + (5 - 1) * 2, 'Q');
  c.PokeByte((3 - 1) * 160 + (5 - 1) * 2 + 1, 0x4F);
  EXPECT_EQ(c.CellAt(3, 5), (Cell{'Q', 0x4F}));
  c.PutCell(25, 80, Cell{'z', 0x12});
  EXPECT_EQ(c.PeekByte(24 * 160 + 79 * 2), 'z');
  EXPECT_EQ(c.PeekByte(24 * 160 + 79 * 2 + 1), 0x12);
  // Past the screen: dropped, and reads give nothing.
  std::uint64_t before = c.Generation();
  c.PokeByte(25 * 160, 'X');
  EXPECT_EQ(c.Generation(), before);
  EXPECT_EQ(c.PeekByte(25 * 160), 0);
}

TEST(Console, RowsFollowTheConstructionAndBoundTheScreen) {
  LocalConsole c(50);
  EXPECT_EQ(c.Rows(), 50);
  EXPECT_EQ(c.WindowBottom(), 50);
  c.PutCell(50, 1, Cell{'x', 7});
  EXPECT_EQ(c.CellAt(50, 1).ch, 'x');
  c.PutCell(51, 1, Cell{'y', 7});
  EXPECT_EQ(c.CellAt(51, 1), Cell{});
  EXPECT_EQ(c.PeekByte(49 * 160), 'x');
}

TEST(Console, GenerationMovesOnEveryVisibleChange) {
  LocalConsole c(25);
  auto moved = [&c](auto&& change) {
    std::uint64_t before = c.Generation();
    change();
    return c.Generation() != before;
  };
  EXPECT_TRUE(moved([&] { c.WriteChar('a'); }));
  EXPECT_TRUE(moved([&] { c.GotoXY(10, 10); }));
  EXPECT_TRUE(moved([&] { c.SetCursorShape(0x20, 0); }));
  EXPECT_TRUE(moved([&] { c.SetHardwareCursor(1, 1); }));
  EXPECT_TRUE(moved([&] { c.PokeByte(0, 'x'); }));
  EXPECT_TRUE(moved([&] { c.WriteChar('\a'); }));
  EXPECT_FALSE(moved([&] { (void)c.CellAt(1, 1); }));
  // Doing again what is already on the screen shows nothing new.
  EXPECT_FALSE(moved([&] { c.PutCell(1, 1, c.CellAt(1, 1)); }));
  EXPECT_FALSE(moved([&] { c.PokeByte(0, 'x'); }));
  EXPECT_FALSE(moved([&] { c.SetCursorShape(0x20, 0); }));
  EXPECT_FALSE(moved([&] { c.SetHardwareCursor(1, 1); }));
  EXPECT_FALSE(moved([&] { c.GotoXY(1, 1); }));
}

TEST(Console, CursorShape) {
  LocalConsole c(25);
  EXPECT_TRUE(c.CursorVisible());
  c.SetCursorShape(0x20, 0x00);
  EXPECT_FALSE(c.CursorVisible());
  c.SetCursorShape(6, 7);
  EXPECT_TRUE(c.CursorVisible());
  EXPECT_EQ(c.CursorStart(), 6);
  EXPECT_EQ(c.CursorEnd(), 7);
}

TEST(Keyboard, ExtendedKeysAreZeroThenTheScanCode) {
  Keyboard k;
  k.PushChar('a');
  k.PushExtended(59);
  ASSERT_TRUE(k.KeyPressed());
  EXPECT_EQ(k.ReadKey(), 'a');
  EXPECT_EQ(k.ReadKey(), 0);
  ASSERT_TRUE(k.KeyPressed());
  EXPECT_EQ(k.ReadKey(), 59);
  EXPECT_EQ(k.ReadKey(), 0);  // empty: never waits
}

TEST(Keyboard, AnEmptyTestRunsTheIdleHookAndLooksAgain) {
  Keyboard k;
  int calls = 0;
  auto hook = k.AddIdleHook([&] {
    ++calls;
    if (calls == 2) k.PushExtended(45);
  });
  EXPECT_FALSE(k.KeyPressed());
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(k.KeyPressed());  // the key arrived during the idle hook
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(k.KeyPressed());  // a waiting key does not run the hook
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(k.ReadKey(), 0);
  EXPECT_EQ(k.ReadKey(), 45);
}

TEST(Keyboard, EveryTestRunsThePollHooksAndEveryIdleHookRuns) {
  Keyboard k;
  std::string log;
  auto poll = k.AddPollHook([&] { log += 'p'; });
  auto first = k.AddIdleHook([&] { log += '1'; });
  auto second = k.AddIdleHook([&] { log += '2'; });
  EXPECT_FALSE(k.KeyPressed());
  k.PushChar('x');
  EXPECT_TRUE(k.KeyPressed());  // a waiting key: the poll hooks still run, the idle ones not
  EXPECT_EQ(log, "p12p");
  // A helper's hook that goes away leaves the others in place.
  first.Reset();
  (void)k.ReadKey();
  EXPECT_FALSE(k.KeyPressed());
  EXPECT_EQ(log, "p12pp2");
}

}  // namespace
