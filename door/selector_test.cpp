#include "door/selector.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "door/testing/door_test_fixture.h"

namespace {

// ---- Moves -----------------------------------------------------------------------------------

struct MoveCase {
  int count, from;
  ConferenceSelector::Move move;
  int to;
};

class Moves : public ::testing::TestWithParam<MoveCase> {};

TEST_P(Moves, LeadWhereTheTwoColumnsSay) {
  const MoveCase& c = GetParam();
  EXPECT_EQ(ConferenceSelector::MovedPosition(c.move, c.from, c.count), c.to);
}

using M = ConferenceSelector::Move;
INSTANTIATE_TEST_SUITE_P(
    Door, Moves,
    ::testing::Values(
        // Five entries: rows 1 2, 3 4, 5.
        MoveCase{5, 1, M::Up, 5}, MoveCase{5, 2, M::Up, 4}, MoveCase{5, 5, M::Down, 1},
        MoveCase{5, 4, M::Down, 2}, MoveCase{5, 5, M::Right, 1}, MoveCase{5, 1, M::Left, 5},
        MoveCase{5, 3, M::Up, 1}, MoveCase{5, 3, M::Down, 5}, MoveCase{5, 2, M::Down, 4},
        MoveCase{5, 2, M::Left, 1}, MoveCase{5, 2, M::Right, 3},
        // Six entries: rows 1 2, 3 4, 5 6.
        MoveCase{6, 1, M::Up, 5}, MoveCase{6, 2, M::Up, 6}, MoveCase{6, 5, M::Down, 1},
        MoveCase{6, 6, M::Down, 2}, MoveCase{6, 6, M::Right, 1}, MoveCase{6, 1, M::Left, 6},
        MoveCase{6, 4, M::Up, 2}, MoveCase{6, 3, M::Down, 5},
        // One entry: every move stays.
        MoveCase{1, 1, M::Up, 1}, MoveCase{1, 1, M::Down, 1}, MoveCase{1, 1, M::Left, 1},
        MoveCase{1, 1, M::Right, 1},
        // Two entries: one row.
        MoveCase{2, 1, M::Up, 1}, MoveCase{2, 2, M::Up, 2}, MoveCase{2, 1, M::Down, 1},
        MoveCase{2, 2, M::Down, 2}));

// ---- Selector --------------------------------------------------------------------------------

TEST_F(DoorTest, DirectJoinRecordsThePositionWithoutShowingAnything) {
  h.door.SetDoorCommand("J 3");
  Start();
  const std::string before = h.link().Sent();
  EXPECT_EQ(Choose(""), 3);
  EXPECT_EQ(h.link().Sent(), before);
  EXPECT_TRUE(h.ShownLines().empty());
}

struct JoinCase {
  const char* command;
  int position;  // 0: the menu is shown
};

class DirectJoin : public DoorTest, public ::testing::WithParamInterface<JoinCase> {};

TEST_P(DirectJoin, TakesTheWordAfterTheFirstBlank) {
  h.door.SetDoorCommand(GetParam().command);
  Start();
  EXPECT_EQ(door->selector().DirectJoinPosition(), GetParam().position);
}

INSTANTIATE_TEST_SUITE_P(Door, DirectJoin,
                         ::testing::Values(JoinCase{"J 3", 3}, JoinCase{"JOIN 5", 5},
                                           JoinCase{"J 3 extra", 3}, JoinCase{"J", 0},
                                           JoinCase{"", 0}, JoinCase{"J 6", 0}, JoinCase{"J 0", 0},
                                           JoinCase{"J  3", 0}, JoinCase{"J x", 0},
                                           JoinCase{"4", 4}));

TEST_F(DoorTest, DoorCommandWithoutANumberShowsTheMenu) {
  h.door.SetDoorCommand("J");
  h.door.SetConfNumber(2);
  Start();
  EXPECT_EQ(Choose("\r"), 2);
  EXPECT_FALSE(h.ShownLines().empty());
}

struct TypedCase {
  const char* keys;
  int start, chosen;
};

class TypedNumber : public DoorTest, public ::testing::WithParamInterface<TypedCase> {};

TEST_P(TypedNumber, ChoosesAtEnterWhenItNamesAPosition) {
  WriteList(ListOf(12));
  h.door.SetConfNumber(GetParam().start);
  Start();
  EXPECT_EQ(Choose(GetParam().keys), GetParam().chosen);
  // What Enter joined is what the screens showed.
  ExpectBothScreensShowTheChoice();
}

INSTANTIATE_TEST_SUITE_P(
    Door, TypedNumber,
    ::testing::Values(TypedCase{"12\r", 4, 12},  // wherever the highlight was
                      TypedCase{"9\r", 4, 9},
                      TypedCase{"99\r", 4, 4},   // beyond the list: back where it was
                      TypedCase{"123\r", 4, 4},  // 1 and 12 name entries, 123 none
                      TypedCase{"0\r", 4, 4},    // 0 is not a position
                      // A move after typing goes on from the typed entry, and the typed number
                      // no longer counts.
                      TypedCase{"3\x10\r", 1, 4},
                      TypedCase{"3\x10"
                                "5\r",
                                1, 5},
                      TypedCase{"99\x10\r", 4, 5}, TypedCase{"007\r", 1, 7},
                      TypedCase{"\r", 9, 9}));

TEST_F(DoorTest, TypedDigitsMoveTheHighlightAsTheyAreTyped) {
  WriteList(ListOf(12));
  h.door.SetConfNumber(4);
  Start();
  h.link().Type("1");
  std::vector<ShownChoice> seen;
  // Once the menu has taken a key and waits for the next: what the caller's screen shows.
  int idle = 0;
  auto hook = h.keyboard().AddIdleHook([&] {
    if (h.link().line.Available() != 0 || ++idle < 2) return;
    idle = 0;
    seen.push_back(ChoiceOn(CallerScreen()));
    const char* next[] = {"2", "9", "\r"};
    if (seen.size() <= 3) h.link().Type(next[seen.size() - 1]);
  });
  EXPECT_EQ(h.RunToHalt([&] { door->selector().SelectConference(); }), std::nullopt);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].number, 1);   // "1"
  EXPECT_EQ(seen[1].number, 12);  // "12"
  EXPECT_EQ(seen[2].number, 4);   // "129" names none: back to where it was
  EXPECT_EQ(seen[2].joining, "C4");
  EXPECT_EQ(door->DoorInfo.ConfNumber(), 4);
}

struct HomeEndCase {
  const char* what;
  std::function<void(KitHarness&)> keys;  // ending with Enter
  int start, chosen;
};

class HomeAndEnd : public DoorTest, public ::testing::WithParamInterface<HomeEndCase> {};

TEST_P(HomeAndEnd, GoToTheFirstAndTheLastEntry) {
  WriteList(ListOf(11));
  h.door.SetConfNumber(GetParam().start);
  Start();
  GetParam().keys(h);
  EXPECT_EQ(h.RunToHalt([&] { door->selector().SelectConference(); }), std::nullopt);
  EXPECT_EQ(door->DoorInfo.ConfNumber(), GetParam().chosen);
  ExpectBothScreensShowTheChoice();
}

INSTANTIATE_TEST_SUITE_P(
    Door, HomeAndEnd,
    ::testing::Values(
        HomeEndCase{"caller Home", [](KitHarness& k) { k.link().Type("\x1B[H\r"); }, 6, 1},
        HomeEndCase{"caller End", [](KitHarness& k) { k.link().Type("\x1B[K\r"); }, 6, 11},
        HomeEndCase{"xterm End", [](KitHarness& k) { k.link().Type("\x1B[F\r"); }, 6, 11},
        HomeEndCase{"vt Home", [](KitHarness& k) { k.link().Type("\x1B[1~\r"); }, 6, 1},
        HomeEndCase{"sysop Home",
                    [](KitHarness& k) {
                      k.PressScan(Scan::Home);
                      k.PressKey('\r');
                    },
                    6, 1},
        HomeEndCase{"sysop End",
                    [](KitHarness& k) {
                      k.PressScan(Scan::End);
                      k.PressKey('\r');
                    },
                    6, 11},
        HomeEndCase{"End after typing",
                    [](KitHarness& k) {
                      k.PressKey('5');
                      k.PressScan(Scan::End);
                      k.PressKey('\r');
                    },
                    1, 11}),
    [](const auto& c) { return CaseName(c.param.what); });

struct UnknownKeyCase {
  const char* what;
  const char* typed;  // ends with Enter
};

class UnknownCallerKeys : public DoorTest, public ::testing::WithParamInterface<UnknownKeyCase> {};

TEST_P(UnknownCallerKeys, TypeNothingAndEnterJoinsTheEntryShown) {
  WriteList(ListOf(12));
  h.door.SetConfNumber(3);
  Start();
  h.link().Type(GetParam().typed);
  // Should Enter be lost, the menu waits until the inactivity limit ends the call.
  auto hook = h.keyboard().AddIdleHook([&] { h.clock().AdvanceSeconds(30); });
  EXPECT_EQ(h.RunToHalt([&] { door->selector().SelectConference(); }), std::nullopt);
  EXPECT_EQ(door->DoorInfo.ConfNumber(), 3);
  ExpectBothScreensShowTheChoice();
}

INSTANTIATE_TEST_SUITE_P(Door, UnknownCallerKeys,
                         ::testing::Values(UnknownKeyCase{"F5", "\x1B[15~\r"},
                                           UnknownKeyCase{"F1", "\x1BOP\r"},
                                           UnknownKeyCase{"Ctrl Right", "\x1B[1;5C\r"},
                                           UnknownKeyCase{"Enter ends a cut sequence", "\x1B[\r"},
                                           UnknownKeyCase{"Enter after a lone ESC", "\x1B\r"}),
                         [](const auto& c) { return CaseName(c.param.what); });

TEST_F(DoorTest, CallerKeysMoveTheHighlight) {
  WriteList(ListOf(6));
  h.door.SetConfNumber(1);
  Start();
  // The caller's Right, then ">" and ".", then the caller's Down: 1 -> 2 -> 3 -> 4 -> 6.
  h.link().Type("\x1B[C>.\x1B[B\r");
  EXPECT_EQ(h.RunToHalt([&] { door->selector().SelectConference(); }), std::nullopt);
  EXPECT_EQ(door->DoorInfo.ConfNumber(), 6);
}

TEST_F(DoorTest, SysopKeysMoveTheHighlight) {
  WriteList(ListOf(6));
  h.door.SetConfNumber(1);
  Start();
  // Right, Down, ">" from the local keyboard: 1 -> 2 -> 4 -> 5.
  EXPECT_EQ(Choose(std::string{kRight, kDown, '>', '\r'}), 5);
}

TEST_F(DoorTest, LeftKeysWalkBackAndWrap) {
  WriteList(ListOf(6));
  h.door.SetConfNumber(2);
  Start();
  h.link().Type("<,,\r");  // 2 -> 1 -> 6 -> 5
  EXPECT_EQ(h.RunToHalt([&] { door->selector().SelectConference(); }), std::nullopt);
  EXPECT_EQ(door->DoorInfo.ConfNumber(), 5);
}

class ConfNumberOutside : public DoorTest, public ::testing::WithParamInterface<int> {};

TEST_P(ConfNumberOutside, StartsTheHighlightAtOne) {
  WriteList(ListOf(12));
  h.door.SetConfNumber(GetParam());
  Start();
  EXPECT_EQ(Choose("\r"), 1);
  EXPECT_EQ(Choose(std::string(1, kRight) + "\r"), 2);
}

INSTANTIATE_TEST_SUITE_P(Door, ConfNumberOutside, ::testing::Values(0, 13, 57, -1, 100000));

// ---- The menu on the screen ------------------------------------------------------------------

// The columns where a position's number stands, and the cell where the highlight's marker is.
int NumberColumn(int k) {
  return k % 2 != 0 ? 5 : 44;
}

class MenuLayout : public DoorTest {
 protected:
  MenuLayout() : DoorTest(60) {}

  std::string Cells(int row, int col, std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i)
      s += static_cast<char>(h.console().CellAt(row, col + static_cast<int>(i)).ch);
    return s;
  }
  int RowOf(int k) const {
    return door->selector().HeaderLines + 2 + (k - 1) / 2 - door->selector().FirstShownRow;
  }

  // Draws the menu (Enter at once), then moves the highlight over every position with
  // DrawSelection and checks that the list is never disturbed: on a list that fits, every other
  // row stays as the list drew it; on one shown a part at a time, every other entry shown keeps
  // its plain number where the list put it.
  void CheckEveryPosition(int count) {
    WriteList(ListOf(count));
    h.door.SetConfNumber(1);
    Start();
    Choose("\r");
    const bool paged = door->selector().ListRows < (count + 1) / 2;
    // The list as drawn, without the highlight's marker on position 1: what a redraw in the
    // plain form has to leave.
    const std::vector<std::string> drawn = h.Screen();
    std::vector<std::string> listed = drawn;
    EXPECT_EQ(listed[static_cast<std::size_t>(RowOf(1) - 1)].substr(2, 1), "\xAF");
    listed[static_cast<std::size_t>(RowOf(1) - 1)][2] = ' ';
    const std::size_t digits = count > 99 ? 3 : 2;
    for (int k = 1; k <= 2 * door->selector().ListRows && k <= count; ++k) {
      // The list drew the number where the redraw will put it.
      EXPECT_EQ(Cells(RowOf(k), NumberColumn(k), digits), door->selector().NumberText(k).str())
          << k;
    }
    for (int k = 1; k <= count; ++k) {
      door->DoorInfo.SetConfNumber(k);
      door->selector().DrawSelection();
      ExpectBothScreensShowTheChoice("at " + std::to_string(k));
      const int row = RowOf(k), col = NumberColumn(k);
      EXPECT_EQ(Cells(row, col - 2, 2 + digits + 2),
                "\xAF " + door->selector().NumberText(k).str() + ": ")
          << k;
      EXPECT_EQ(h.console().CellAt(row, col).attr, 0x1F) << k;  // white on blue
      for (int j = 2 * door->selector().FirstShownRow + 1;
           j <= count && j <= 2 * (door->selector().FirstShownRow + door->selector().ListRows);
           ++j) {
        if (j == k) continue;
        if (paged) {
          EXPECT_EQ(Cells(RowOf(j), NumberColumn(j) - 2, 2 + digits),
                    "  " + door->selector().NumberText(j).str())
              << k << " " << j;
        } else if (j % 2 != 0 && RowOf(j) != row) {
          // The rows of every other entry are as the list drew them.
          EXPECT_EQ(h.Row(RowOf(j)), listed[static_cast<std::size_t>(RowOf(j) - 1)])
              << k << " " << j;
        }
      }
    }
    // Moving away restores the row.
    door->DoorInfo.SetConfNumber(1);
    door->selector().DrawSelection();
    if (!paged) {
      const int last = RowOf(count);
      EXPECT_EQ(h.Row(last), listed[static_cast<std::size_t>(last - 1)]);
    } else {
      // Back on the first part of the list, as it was drawn.
      EXPECT_EQ(h.Screen(), drawn);
    }
  }
};

TEST_F(MenuLayout, TwelveEntriesKeepTheirColumns) {
  CheckEveryPosition(12);
}
TEST_F(MenuLayout, ThreeDigitNumbersKeepTheirColumns) {
  CheckEveryPosition(100);
}
TEST_F(MenuLayout, OddCountKeepsTheLastRow) {
  CheckEveryPosition(7);
}

TEST_F(MenuLayout, ListRowsShowBothColumns) {
  WriteList("C 1 General_Chat\r\nC 2 Local_Talk\r\nC 3 Sysop\r\n");
  h.door.SetConfNumber(2);
  Start();
  Choose("\r");
  EXPECT_EQ(h.Row(2),
            "    01: " + Dots(17) + " General Chat   \xAF 02: " + Dots(19) + " Local Talk");
  EXPECT_EQ(h.Row(3), "    03: " + Dots(24) + " Sysop");
  // The name of the highlighted entry after the label, without its leader, in yellow.
  const std::string label = door_text::Plain(door_text::SelectionLabel).str().substr(4);
  // An odd count ends the list row with the line end before the prompt block: rule on row 4,
  // label on row 5.
  EXPECT_EQ(h.Row(5), label + " Local Talk");
  EXPECT_EQ(h.console().CellAt(5, static_cast<int>(label.size()) + 2).attr, 0x0E);
}

TEST_F(MenuLayout, ThreeHeaderLinesPutTheFirstRowOnRowFive) {
  h.dir().WriteFile("BBS/CONFHDR.PCB", "@X0EFirst\r\nSecond\r\nThird\r\n");
  Start();
  Choose("\r");
  EXPECT_EQ(door->selector().HeaderLines, 3);
  EXPECT_EQ(h.Row(1), "First");
  EXPECT_EQ(h.Row(4), "");
  EXPECT_EQ(Cells(5, 3, 4), "\xAF 01");
}

TEST_F(MenuLayout, HeaderShowingAFileStillPlacesTheHighlight) {
  // @TYPE: in the header shows a file of two lines, so the header takes more rows than it has
  // lines.
  h.config.SetTextDir(0, ShortStr(h.dir().Host("TXT")));
  h.dir().WriteFile("TXT/NEWS.PCB", "News one\r\nNews two\r\n");
  h.dir().WriteFile("BBS/CONFHDR.PCB", "@TYPE:NEWS@\r\nBelow\r\n");
  WriteList(ListOf(4));
  Start();
  Choose(std::string(1, kDown) + "\r");
  const int firstRow = door->selector().HeaderLines + 2;
  EXPECT_EQ(Cells(firstRow, 5, 2), "01");
  EXPECT_EQ(Cells(firstRow + 1, 3, 4), "\xAF 03");
  EXPECT_EQ(Cells(firstRow, 3, 4), "  01");
}

// ---- The menu fitted to the screen and kept on it --------------------------------------------

// The screens of a 25-row console with the status line on: the local window has 23 rows.
class MenuOnScreen : public DoorTest {
 protected:
  MenuOnScreen() { h.door.SetStatusLineOn(true); }
  std::string HeaderOf(int lines, const std::string& first = "") {
    std::string text = first.empty() ? "" : first + "\r\n";
    for (int i = first.empty() ? 1 : 2; i <= lines; ++i)
      text += "Header line " + std::to_string(i) + "\r\n";
    return text;
  }
  // Runs the menu with the sysop's keys (ending with Enter) and checks both screens at the end.
  int Run(std::string_view keys) {
    const int chosen = Choose(keys);
    ExpectBothScreensShowTheChoice("at the end");
    return chosen;
  }
  // The local screen from the row under the status line.
  std::vector<std::string> Window() const {
    std::vector<std::string> rows = h.Screen();
    rows.erase(rows.begin(), rows.begin() + 2);
    return rows;
  }
};

struct FitCase {
  const char* what;
  int count, headerLines;
  std::string firstHeaderLine;
  int headerShown, listRows;
};

class MenuFits : public MenuOnScreen, public ::testing::WithParamInterface<FitCase> {};

TEST_P(MenuFits, EveryEntryIsShownWhereTheHighlightGoes) {
  const FitCase& c = GetParam();
  if (c.headerLines > 0)
    h.dir().WriteFile("BBS/CONFHDR.PCB", HeaderOf(c.headerLines, c.firstHeaderLine));
  WriteList(ListOf(c.count));
  h.door.SetConfNumber(1);
  Start();
  Choose("\r");
  EXPECT_EQ(door->selector().ListRows, c.listRows);
  // The header lines that fit, and none after them.
  const std::vector<std::string> window = Window();
  int shown = 0;
  for (const std::string& row : window)
    if (row.rfind("Header line", 0) == 0 ||
        (!c.firstHeaderLine.empty() && row == c.firstHeaderLine))
      ++shown;
  EXPECT_EQ(shown, c.headerShown);
  for (int k = 1; k <= c.count; ++k) {
    door->DoorInfo.SetConfNumber(k);
    door->selector().DrawSelection();
    ExpectBothScreensShowTheChoice("at " + std::to_string(k));
  }
  // The menu never scrolled the local window either: its top row is still the header's first
  // (or the empty row over the list).
  EXPECT_EQ(Window()[0], window[0]);
}

const std::string k80 = std::string(80, '=');

INSTANTIATE_TEST_SUITE_P(Door, MenuFits,
                         ::testing::Values(
                             // 23 rows: the empty row, the list, the row after an even list and the
                             // prompt block (7 rows) leave 16 for the list and the header.
                             FitCase{"30 entries under a 10 line header", 30, 10, "", 1, 15},
                             FitCase{"20 entries under a 10 line header", 20, 10, "", 6, 10},
                             FitCase{"11 entries under 3 lines", 11, 3, "", 3, 6},
                             FitCase{"32 entries and no room for a header", 32, 4, "", 0, 16},
                             FitCase{"60 entries a part at a time", 60, 5, "", 0, 16},
                             FitCase{"61 entries a part at a time", 61, 0, "", 0, 17},
                             FitCase{"100 entries", 100, 0, "", 0, 16},
                             // A line of exactly 80 columns: the local screen wraps at once and
                             // gives it two rows, a terminal that wraps late one.
                             FitCase{"an 80 column header line", 12, 3, k80, 3, 6},
                             // One row is left for it: the menu goes over its second.
                             FitCase{"an 80 column header line that does not fit", 30, 2, k80, 1,
                                     15}),
                         [](const auto& c) { return CaseName(c.param.what); });

TEST_F(MenuOnScreen, AListShownAPartAtATimeSaysWhereItGoesOn) {
  WriteList(ListOf(60));
  h.door.SetConfNumber(1);
  Start();
  EXPECT_EQ(Run(std::string(1, kDown) + "\r"), 3);
  const std::vector<std::string> first = Window();
  EXPECT_EQ(first[1].substr(0, 4), "    ");
  EXPECT_EQ(first[16].substr(0, 4), " v  ");
  PressKeys("60");
  h.PressScan(Scan::Up);
  EXPECT_EQ(Run("\r"), 58);
  const std::vector<std::string> last = Window();
  EXPECT_EQ(last[1].substr(0, 7), " ^  29:");
  EXPECT_EQ(last[16].substr(0, 7), "    59:");
}

TEST_F(MenuOnScreen, AHeaderLineShowingAFileThatDoesNotFitIsDrawnOver) {
  h.config.SetTextDir(0, ShortStr(h.dir().Host("TXT")));
  std::string news;
  for (int i = 1; i <= 30; ++i) news += "@X1ENews " + std::to_string(i) + "\r\n";
  h.dir().WriteFile("TXT/NEWS.PCB", news);
  h.dir().WriteFile("BBS/CONFHDR.PCB", "Welcome\r\n@TYPE:NEWS@\r\nBelow\r\n");
  WriteList(ListOf(6));
  h.door.SetConfNumber(1);
  Start();
  Choose("\r");
  // The file scrolled the screen before the menu was drawn; from here on nothing scrolls.
  CallerScreen();
  caller.scrolls = 0;
  // 23 rows, 7 of them the menu's own and 3 the list's: the header keeps 13.
  EXPECT_EQ(door->selector().HeaderLines, 13);
  for (int k = 1; k <= 6; ++k) {
    door->DoorInfo.SetConfNumber(k);
    door->selector().DrawSelection();
    ExpectBothScreensShowTheChoice("at " + std::to_string(k));
  }
  const std::vector<std::string> window = Window();
  EXPECT_EQ(window[12].rfind("News", 0), 0u) << window[12];
  for (std::size_t r = 13; r < window.size(); ++r) {
    EXPECT_EQ(window[r].find("News"), std::string::npos) << window[r];
    // The rows under the header were cleared in plain colours: no blue is left of the file's.
    EXPECT_EQ(h.console().CellAt(static_cast<int>(r) + 3, 80).attr & 0x70, 0) << r;
  }
}

// Whatever the key poll writes over the menu stays to be read; the next key brings the menu
// back and then moves the highlight on it.
struct OverCase {
  const char* what;
  std::function<void(KitHarness&)> setUp;
  std::function<void(KitHarness&)> disturb;  // the sysop's keys, or nothing
  const char* left;                          // what was written over the menu
};

class WrittenOver : public MenuOnScreen, public ::testing::WithParamInterface<OverCase> {};

TEST_P(WrittenOver, TheNextKeyBringsTheMenuBack) {
  h.dir().WriteFile("BBS/CONFHDR.PCB", HeaderOf(8));
  WriteList(ListOf(14));
  h.door.SetConfNumber(1);
  if (GetParam().setUp) GetParam().setUp(h);
  Start();
  if (GetParam().disturb) GetParam().disturb(h);
  // Right once the text is shown: the menu comes back, and the highlight moves to 2.
  bool seenLeft = false;
  auto hook = h.keyboard().AddIdleHook([&] {
    if (h.keyboard().Pending() != 0 || seenLeft) return;
    std::string shown;
    for (const std::string& row : h.Screen()) shown += row + "\n";
    if (shown.find(GetParam().left) == std::string::npos) return;
    seenLeft = true;
    h.PressScan(Scan::Right);
    h.PressKey('\r');
  });
  EXPECT_EQ(h.RunToHalt([&] { door->selector().SelectConference(); }), std::nullopt);
  EXPECT_TRUE(seenLeft) << GetParam().left;
  EXPECT_EQ(door->DoorInfo.ConfNumber(), 2);
  ExpectBothScreensShowTheChoice();
}

INSTANTIATE_TEST_SUITE_P(
    Door, WrittenOver,
    ::testing::Values(
        OverCase{"a chat", nullptr,
                 [](KitHarness& k) {
                   k.PressScan(Scan::F1);
                   for (char c : std::string("Hello there\rA second line\rAnd a third\r"))
                     k.PressKey(static_cast<std::uint8_t>(c));
                   k.PressScan(Scan::F1);
                 },
                 "Ending Chat."},
        OverCase{"the two minute warning", [](KitHarness& k) { k.door.SetTimeLeft(120); }, nullptr,
                 "Warning only 2 minutes left"},
        OverCase{"a sysop macro",
                 [](KitHarness& k) {
                   k.config.SetSysopMacro(1, "\r\n\r\nThe sysop will be with you\r\n\r\n\r\n");
                 },
                 [](KitHarness& k) { k.PressScan(Scan::ShiftF1); }, "The sysop will be with you"}),
    [](const auto& c) { return CaseName(c.param.what); });

TEST_F(MenuOnScreen, AMomentAfterAChatTheMenuComesBackByItself) {
  h.dir().WriteFile("BBS/CONFHDR.PCB", HeaderOf(8));
  WriteList(ListOf(14));
  h.door.SetConfNumber(1);
  Start();
  h.PressScan(Scan::F1);
  for (char c : std::string("Hello there\rA second line\rAnd a third\r"))
    h.PressKey(static_cast<std::uint8_t>(c));
  h.PressScan(Scan::F1);
  // Time passes while the menu waits; the end of the chat is shown until the menu comes back,
  // and then the caller's Right moves the highlight.
  bool ended = false, typed = false;
  auto hook = h.keyboard().AddIdleHook([&] {
    if (h.keyboard().Pending() != 0 || typed) return;
    std::string shown;
    for (const std::string& row : h.Screen()) shown += row + "\n";
    if (shown.find("Ending Chat.") != std::string::npos) {
      ended = true;
    } else if (ended) {
      typed = true;
      h.link().Type("\x1B[C\r");
      return;
    }
    h.clock().Advance(1);
  });
  const std::int32_t start = h.clock().Ticks();
  EXPECT_EQ(h.RunToHalt([&] { door->selector().SelectConference(); }), std::nullopt);
  EXPECT_TRUE(ended);
  EXPECT_GE(h.clock().Ticks() - start, ConferenceSelector::kChatEndTicks);
  EXPECT_EQ(door->DoorInfo.ConfNumber(), 2);
  ExpectBothScreensShowTheChoice();
}

TEST_F(MenuOnScreen, AKeyRightAfterAChatActsOnTheMenuDrawnAgain) {
  WriteList(ListOf(6));
  h.door.SetConfNumber(1);
  Start();
  h.PressScan(Scan::F1);
  for (char c : std::string("Bye\r")) h.PressKey(static_cast<std::uint8_t>(c));
  h.PressScan(Scan::F1);
  h.PressScan(Scan::Right);
  h.PressKey('\r');
  EXPECT_EQ(h.RunToHalt([&] { door->selector().SelectConference(); }), std::nullopt);
  EXPECT_EQ(door->DoorInfo.ConfNumber(), 2);
  ExpectBothScreensShowTheChoice();
}

TEST_F(MenuOnScreen, EnterOnAMenuWrittenOverJoinsTheEntryShownAgain) {
  h.config.SetSysopMacro(1, "\r\nOne moment please\r\n");
  WriteList(ListOf(6));
  h.door.SetConfNumber(3);
  Start();
  h.PressScan(Scan::ShiftF1);
  h.PressKey('\r');
  EXPECT_EQ(h.RunToHalt([&] { door->selector().SelectConference(); }), std::nullopt);
  EXPECT_EQ(door->DoorInfo.ConfNumber(), 3);
  // The menu was drawn again, after the macro, before Enter joined.
  const std::string sent = h.link().Sent();
  EXPECT_NE(sent.find("\x1B[2J", sent.find("One moment please")), std::string::npos);
  ExpectBothScreensShowTheChoice();
}

TEST_F(MenuOnScreen, AKeyTakenWhileTheMenuIsWrittenOverDoesNothing) {
  // The two-minute warning comes in the poll that takes the caller's Right.
  h.door.SetTimeLeft(120);
  WriteList(ListOf(6));
  h.door.SetConfNumber(1);
  Start();
  h.link().Type("\x1B[C");
  bool typed = false;
  auto hook = h.keyboard().AddIdleHook([&] {
    if (typed || h.link().line.Available() != 0) return;
    typed = true;
    h.link().Type("\r");
  });
  EXPECT_EQ(h.RunToHalt([&] { door->selector().SelectConference(); }), std::nullopt);
  EXPECT_EQ(door->DoorInfo.ConfNumber(), 1);
  ExpectBothScreensShowTheChoice();
}

class StatusLineToggle : public MenuOnScreen, public ::testing::WithParamInterface<bool> {};

TEST_P(StatusLineToggle, KeepsTheSysopsHighlightOnItsEntry) {
  h.door.SetStatusLineOn(GetParam());
  h.dir().WriteFile("BBS/CONFHDR.PCB", HeaderOf(3));
  WriteList(ListOf(8));
  h.door.SetConfNumber(1);
  Start();
  h.PressScan(Scan::F10);
  h.PressScan(Scan::Right);
  h.PressScan(Scan::Down);
  EXPECT_EQ(Run("\r"), 4);
  EXPECT_EQ(h.kit().state().DoorInfo.StatusLineOn(), !GetParam());
  // The header's first line is on the window's first row.
  EXPECT_EQ(h.Row(h.console().WindowTop()), "Header line 1");
}

INSTANTIATE_TEST_SUITE_P(Door, StatusLineToggle, ::testing::Bool(),
                         [](const auto& p) { return p.param ? "TurnedOff" : "TurnedOn"; });

// ---- The menu's writes to the caller ---------------------------------------------------------

// In plain-text mode the colour codes send nothing but the cursor moves still go out, so the
// stream below is every write of the menu, byte for byte.
class MenuWrites : public DoorTest {
 protected:
  MenuWrites() { h.door.SetGraphics("ASC"); }
};

TEST_F(MenuWrites, ListAndPromptBlockInOrder) {
  using namespace door_text;
  WriteList("C 1 General_Chat\r\nC 2 Local_Talk\r\nC 3 Sysop\r\n");
  h.door.SetConfNumber(2);
  Start();
  Choose("\r");
  const std::string n1 = Dots(17) + " General Chat", n2 = Dots(19) + " Local Talk",
                    n3 = Dots(24) + " Sysop";
  const std::string expected =
      // Row 1 is left empty below the (absent) header; each list row is placed at column 4 of
      // its row, the right entry on the same row.
      "\x1B[2;4H" + Caller(LeftPrefix) + "01" + Caller(Separator) + n1 + Caller(RightPrefix) +
      "02" + Caller(Separator) + n2 + "\x1B[3;4H" + Caller(LeftPrefix) + "03" + Caller(Separator) +
      n3 +
      // An odd count: the prompt block on the row after the last list row. The cursor is saved
      // right after the label, by a WriteLine.
      "\x1B[4;1H" + Caller(Rule) + Caller(SelectionLabel) + "\x1B[s\r\n" + Caller(Rule) +
      Caller(KeyHelpFirst) + "\x1D" + Caller(KeyHelpSecond) + Caller(PromptClosing) +
      // DrawSelection: position 1 in its plain form, position 2 highlighted, then the name.
      "\x1B[2;3H" + Caller(PlainPrefix) + "01" + Caller(PlainSuffix) + "\x1B[2;42H" +
      Caller(HighPrefix) + "02" + Caller(HighSuffix) + "\x1B[u\x1B[K " + "Local Talk\r\n";
  EXPECT_EQ(h.link().Sent(), expected);
}

struct DrawCase {
  int count, headerLines;
  int prev, prevRow;  // the row of the entry under the header's rows and the empty row
  const char* prevText;
  int current, currentRow;
  const char* currentText;
};

class DrawSelectionWrites : public MenuWrites, public ::testing::WithParamInterface<DrawCase> {};

TEST_P(DrawSelectionWrites, PlaceTheEntriesByAbsoluteRowsBelowTheHeader) {
  using namespace door_text;
  const DrawCase& c = GetParam();
  WriteList(ListOf(c.count));
  Start();
  door->selector().HeaderLines = static_cast<std::uint16_t>(c.headerLines);
  door->selector().ListRows = (c.count + 1) / 2;
  door->selector().FirstShownRow = 0;
  door->selector().PrevSelection = static_cast<std::int8_t>(c.prev);
  door->DoorInfo.SetConfNumber(c.current);
  door->selector().DrawSelection();
  const auto at = [&](int p, int row) {
    return "\x1B[" + std::to_string(c.headerLines + 1 + row) + (p % 2 != 0 ? ";3H" : ";42H");
  };
  const std::string expected = at(c.prev, c.prevRow) + Caller(PlainPrefix) + c.prevText +
                               Caller(PlainSuffix) + at(c.current, c.currentRow) +
                               Caller(HighPrefix) + c.currentText + Caller(HighSuffix) +
                               "\x1B[u\x1B[K C" + std::to_string(c.current) + "\r\n";
  EXPECT_EQ(h.link().Sent(), expected);
  EXPECT_EQ(door->selector().PrevSelection, c.current);
}

INSTANTIATE_TEST_SUITE_P(Door, DrawSelectionWrites,
                         ::testing::Values(DrawCase{5, 0, 1, 1, "01", 2, 1, "02"},
                                           DrawCase{5, 0, 2, 1, "02", 5, 3, "05"},
                                           DrawCase{12, 3, 11, 6, "11", 4, 2, "04"},
                                           DrawCase{12, 12, 12, 6, "12", 12, 6, "12"},
                                           DrawCase{100, 0, 99, 50, "099", 100, 50, "100"},
                                           DrawCase{100, 1, 9, 5, "009", 10, 5, "010"}));

TEST_F(DoorTest, SelectionNameGoesOutOneCharacterAtATimeInYellow) {
  WriteList("C 1 Local_Talk\r\n");
  h.door.SetConfNumber(1);
  Start();
  door->selector().DrawSelection();
  const std::string sent = h.link().Sent();
  const std::size_t at = sent.find("\x1B[u\x1B[K ");
  ASSERT_NE(at, std::string::npos) << sent;
  std::string expected;
  for (char ch : std::string("Local Talk")) expected += std::string("\x1B[1;33;40m") + ch;
  EXPECT_EQ(sent.substr(at + 7), expected + "\r\n");
}

struct NumberCase {
  int count, k;
  const char* text;
};

class NumberTexts : public DoorTest, public ::testing::WithParamInterface<NumberCase> {};

TEST_P(NumberTexts, HaveTwoDigitsOrThreeAboveNinetyNine) {
  WriteList(ListOf(GetParam().count));
  Start();
  EXPECT_EQ(door->selector().NumberText(GetParam().k).str(), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Door, NumberTexts,
                         ::testing::Values(NumberCase{99, 1, "01"}, NumberCase{99, 99, "99"},
                                           NumberCase{5, 3, "03"}, NumberCase{100, 1, "001"},
                                           NumberCase{100, 42, "042"},
                                           NumberCase{100, 100, "100"}));

}  // namespace
