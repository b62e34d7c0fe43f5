#include "kit/term/local_ansi.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

namespace {

// One case: the window (whole screen, or under a two-row status line), where the cursor starts
// (window coordinates), the attribute before, the bytes fed; then where the cursor ends, the
// attribute after, the clears reported, and what shows on one screen row from column 1.
struct AnsiCase {
  const char* name;
  bool statusLine;
  int x, y;
  std::uint8_t attr;
  std::string bytes;
  int endX, endY;
  std::uint8_t endAttr;
  int clears;
  // A screen row, not a window row: under the status line, window row 23 is screen row 25.
  int row;           // screen row to look at, 0 for none
  std::string text;  // its first characters
};

constexpr bool kStatus = true;
constexpr bool kFull = false;

class AnsiFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int row = 1; row <= console.Rows(); ++row)
      for (int col = 1; col <= LocalConsole::kColumns; ++col) console.PutCell(row, col, {'.', 7});
  }
  // Reads screen coordinates from column 1, whatever window is set, so the status rows can be
  // checked as well.
  std::string RowText(int row, std::size_t n) {
    std::string s;
    for (int col = 1; col <= static_cast<int>(n); ++col)
      s += static_cast<char>(console.CellAt(row, col).ch);
    return s;
  }
  void Feed(const std::string& bytes) {
    for (char c : bytes) ansi.LocalAnsiChar(static_cast<std::uint8_t>(c));
  }

  LocalConsole console{25};
  int clears = 0;
  bool ignoreColour = false;
  LocalAnsi ansi{console, {[this] { ++clears; }, [this] { return ignoreColour; }, {}}};
};

class Interpreter : public AnsiFixture, public ::testing::WithParamInterface<AnsiCase> {};

TEST_P(Interpreter, BytesInScreenOut) {
  const AnsiCase& c = GetParam();
  // The window comes before the cursor because x and y count from its corner: under the status
  // line GotoXY(4, 4) is screen row 6.
  if (c.statusLine) console.SetWindow(1, 3, 80, 25);
  console.GotoXY(c.x, c.y);
  console.TextAttr = c.attr;
  Feed(c.bytes);
  EXPECT_EQ(console.WhereX(), c.endX);
  EXPECT_EQ(console.WhereY(), c.endY);
  EXPECT_EQ(console.TextAttr, c.endAttr);
  EXPECT_EQ(clears, c.clears);
  // Only as many characters as the case gives are compared, so a case needs to list just the start
  // of the row.
  if (c.row) {
    EXPECT_EQ(RowText(c.row, c.text.size()), c.text);
  }
  // Every sequence here is complete: the interpreter is back in plain text.
  EXPECT_EQ(ansi.ParseState(), LocalAnsi::State::Text);
  EXPECT_TRUE(ansi.Params().empty());
}

// Numbers wrap at two widths. ED compares 16-bit words: 65538 is 2 and clears, 258 is not. Cursor
// counts and SGR codes use the low byte: 258 moves 2 rows, 256 is 0 and moves the default 1, 287
// is 31, red. Under the status line the window has 23 rows, so row 25 passes the limit of 25 but
// lies outside the window and the cursor stays. An attribute's high digit is blink and background,
// its low digit intensity and foreground: reverse turns 0x9E into 0xE1, swapping colours 1 and 6.
const AnsiCase kCases[] = {
    // ED
    {"clear_window", kFull, 10, 10, 0x17, "\x1b[2J", 1, 1, 0x17, 1, 1, "      "},
    {"clear_under_status_line_keeps_status_rows", kStatus, 5, 5, 0x07, "\x1b[2J", 1, 1, 0x07, 1, 2,
     "...."},
    {"ED_without_parameter_does_nothing", kFull, 10, 10, 0x07, "\x1b[J", 10, 10, 0x07, 0, 1,
     "...."},
    {"ED_0_does_nothing", kFull, 10, 10, 0x07, "\x1b[0J", 10, 10, 0x07, 0, 1, "...."},
    {"ED_each_2_clears", kFull, 10, 10, 0x07, "\x1b[2;1;2J", 1, 1, 0x07, 2, 0, ""},
    {"ED_compares_modulo_65536", kFull, 10, 10, 0x07, "\x1b[65538J", 1, 1, 0x07, 1, 0, ""},
    {"ED_258_is_not_2", kFull, 10, 10, 0x07, "\x1b[258J", 10, 10, 0x07, 0, 0, ""},
    {"form_feed_clears", kFull, 10, 10, 0x07, "\x0c", 1, 1, 0x07, 1, 1, "    "},
    // CUP / HVP
    {"CUP_empty_row", kFull, 10, 10, 0x07, "\x1b[;5H", 5, 1, 0x07, 0, 0, ""},
    {"CUP_home", kFull, 10, 10, 0x07, "\x1b[H", 1, 1, 0x07, 0, 0, ""},
    {"HVP", kFull, 1, 1, 0x07, "\x1b[12;40f", 40, 12, 0x07, 0, 0, ""},
    {"CUP_clamps_to_25_and_80", kFull, 1, 1, 0x07, "\x1b[99;99H", 80, 25, 0x07, 0, 0, ""},
    {"CUP_past_a_23_row_window_is_ignored", kStatus, 4, 4, 0x07, "\x1b[25;1H", 4, 4, 0x07, 0, 0,
     ""},
    {"CUP_inside_the_window_is_window_relative", kStatus, 4, 4, 0x07, "\x1b[23;1Hx", 2, 23, 0x07, 0,
     25, "x"},
    // CUU / CUD / CUF / CUB
    {"CUF_stops_at_80", kFull, 75, 5, 0x07, "\x1b[10C", 80, 5, 0x07, 0, 0, ""},
    {"CUU_stops_at_1", kFull, 5, 3, 0x07, "\x1b[5A", 5, 1, 0x07, 0, 0, ""},
    {"CUD_default_1", kFull, 5, 3, 0x07, "\x1b[B", 5, 4, 0x07, 0, 0, ""},
    {"CUB_stops_at_1", kFull, 5, 3, 0x07, "\x1b[9D", 1, 3, 0x07, 0, 0, ""},
    {"CUD_below_the_window_is_ignored", kStatus, 5, 20, 0x07, "\x1b[10B", 5, 20, 0x07, 0, 0, ""},
    {"CUD_inside_the_window", kStatus, 5, 20, 0x07, "\x1b[3B", 5, 23, 0x07, 0, 0, ""},
    {"CUD_stops_at_25", kFull, 5, 10, 0x07, "\x1b[30B", 5, 25, 0x07, 0, 0, ""},
    {"CUP_zero_column_is_1", kFull, 10, 10, 0x07, "\x1b[4;0H", 1, 4, 0x07, 0, 0, ""},
    {"count_256_is_the_default", kFull, 5, 10, 0x07, "\x1b[256A", 5, 9, 0x07, 0, 0, ""},
    {"count_is_modulo_256", kFull, 5, 10, 0x07, "\x1b[258A", 5, 8, 0x07, 0, 0, ""},
    // EL
    {"EL_clears_to_the_right_and_keeps_the_cursor", kFull, 3, 1, 0x20, "\x1b[1K", 3, 1, 0x20, 0, 1,
     "..   "},
    // SGR
    {"SGR_bold_yellow_on_blue", kFull, 1, 1, 0x07, "\x1b[1;33;44m", 1, 1, 0x1E, 0, 0, ""},
    {"SGR_without_parameter_changes_nothing", kFull, 1, 1, 0x1E, "\x1b[m", 1, 1, 0x1E, 0, 0, ""},
    {"SGR_empty_parameter_is_reset", kFull, 1, 1, 0x1E, "\x1b[;m", 1, 1, 0x07, 0, 0, ""},
    {"SGR_underline_changes_nothing", kFull, 1, 1, 0x1E, "\x1b[4m", 1, 1, 0x1E, 0, 0, ""},
    {"SGR_reset", kFull, 1, 1, 0xCE, "\x1b[0m", 1, 1, 0x07, 0, 0, ""},
    {"SGR_blink", kFull, 1, 1, 0x07, "\x1b[5m", 1, 1, 0x87, 0, 0, ""},
    {"SGR_reverse_drops_intensity_keeps_blink", kFull, 1, 1, 0x9E, "\x1b[7m", 1, 1, 0xE1, 0, 0, ""},
    {"SGR_foreground_keeps_intensity_and_background", kFull, 1, 1, 0x1F, "\x1b[36m", 1, 1, 0x1B, 0,
     0, ""},
    {"SGR_background_keeps_foreground_and_blink", kFull, 1, 1, 0x9F, "\x1b[41m", 1, 1, 0xCF, 0, 0,
     ""},
    {"SGR_every_ANSI_colour", kFull, 1, 1, 0x07, "\x1b[30;40m\x1b[35;46m", 1, 1, 0x35, 0, 0, ""},
    {"SGR_is_modulo_256", kFull, 1, 1, 0x07, "\x1b[287m", 1, 1, 0x04, 0, 0, ""},
    {"SGR_text_after_it_takes_the_colour", kFull, 1, 1, 0x07, "\x1b[31mR", 2, 1, 0x04, 0, 1, "R."},
    // SCP / RCP
    {"RCP_before_SCP_stays", kFull, 7, 7, 0x07, "\x1b[u", 7, 7, 0x07, 0, 0, ""},
    {"SCP_then_RCP", kFull, 7, 9, 0x07, "\x1b[s\x1b[1;1Hab\x1b[u", 7, 9, 0x07, 0, 1, "ab."},
    // Endings without effect
    {"question_mark_ends_the_sequence", kFull, 1, 1, 0x07, "\x1b[?7h", 3, 1, 0x07, 0, 1, "7h."},
    {"ESC_and_another_character_vanish", kFull, 1, 1, 0x07, "\x1bxa", 2, 1, 0x07, 0, 1, "a."},
    {"a_second_ESC_is_swallowed", kFull, 1, 1, 0x07, "\x1b[1\x1b[2J", 4, 1, 0x07, 0, 1, "[2J."},
    {"an_unknown_final_is_not_shown", kFull, 1, 1, 0x07, "\x1b[5Zq", 2, 1, 0x07, 0, 1, "q."},
    {"parameters_past_ten_characters_are_dropped", kFull, 10, 10, 0x07, "\x1b[00000000012;5H", 1, 1,
     0x07, 0, 0, ""},
    // Plain text through the console
    {"text_and_line_end", kFull, 1, 1, 0x07, "ab\r\ncd", 3, 2, 0x07, 0, 2, "cd."},
    {"backspace_erases_nothing", kFull, 1, 1, 0x07, "ab\b", 2, 1, 0x07, 0, 1, "ab."},
};

// The case name becomes the test name, so it must be unique in the table and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, Interpreter, ::testing::ValuesIn(kCases),
                         [](const auto& param) { return std::string(param.param.name); });

// Two interpreters on two screens, one fed a character at a time, the other whole runs of text.
struct TwinScreens {
  LocalConsole oneByOne{25}, inRuns{25};
  int clearsOne = 0, clearsRuns = 0;
  LocalAnsi one{oneByOne, {[this] { ++clearsOne; }, {}, {}}};
  LocalAnsi runs{inRuns, {[this] { ++clearsRuns; }, {}, {}}};

  TwinScreens(bool statusLine, int x, int y, std::uint8_t attr) {
    for (LocalConsole* c : {&oneByOne, &inRuns}) {
      // Neighbouring cells differ in both directions (row 1 column 1 is 'c', the cells right of it
      // and below it are 'd'), so a scroll or shift by one place on only one of the screens shows
      // up.
      for (int row = 1; row <= c->Rows(); ++row)
        for (int col = 1; col <= LocalConsole::kColumns; ++col)
          c->PutCell(row, col, {static_cast<std::uint8_t>('a' + (row + col) % 26), 7});
      if (statusLine) c->SetWindow(1, 3, 80, 25);
      c->GotoXY(x, y);
      c->TextAttr = attr;
    }
  }
  // split must not exceed the length, or substr throws. At 0 or at the full length one of the two
  // calls gets an empty text.
  void Feed(std::string_view bytes, std::size_t split) {
    for (char c : bytes) one.LocalAnsiChar(static_cast<std::uint8_t>(c));
    runs.LocalAnsiText(bytes.substr(0, split));
    runs.LocalAnsiText(bytes.substr(split));
  }
  // Empty when both show the same; else what differs first.
  std::string Difference() const {
    for (int row = 1; row <= 25; ++row)
      for (int col = 1; col <= LocalConsole::kColumns; ++col)
        if (!(oneByOne.CellAt(row, col) == inRuns.CellAt(row, col)))
          return "cell " + std::to_string(row) + "," + std::to_string(col);
    if (oneByOne.WhereX() != inRuns.WhereX() || oneByOne.WhereY() != inRuns.WhereY())
      return "cursor";
    // WhereX and WhereY count from the window's corner, these two from the screen's.
    if (oneByOne.CursorRow() != inRuns.CursorRow() || oneByOne.CursorCol() != inRuns.CursorCol())
      return "hardware cursor";
    if (oneByOne.TextAttr != inRuns.TextAttr) return "attribute";
    if (oneByOne.Bells() != inRuns.Bells()) return "bells";
    if (clearsOne != clearsRuns) return "clears";
    // A sequence still open at the end has drawn nothing yet, so a difference in it is found only
    // here.
    if (one.ParseState() != runs.ParseState() || !(one.Params() == runs.Params())) return "state";
    if (one.SavedCol != runs.SavedCol || one.SavedRow != runs.SavedRow) return "saved place";
    return {};
  }
};

TEST(AnsiText, RunsOfTextDoWhatTheirCharactersDoOneAtATime) {
  // The cases added below leave their expected fields at zero: this test compares the two screens
  // with each other and never reads those fields.
  std::vector<AnsiCase> cases(std::begin(kCases), std::end(kCases));
  // Text that wraps at the right edge and scrolls the window, with colours, controls the
  // console acts on and ones it shows, a clear in the middle and a sequence left open at the end.
  const std::string art(150, '\xB1');
  // From column 60, 21 characters of the first art fit in window row 22 and 80 in row 23, the
  // window's last; the other 49 need a scroll.
  cases.push_back({"long_art", kStatus, 60, 22, 0x07,
                   "\x1b[1;31m" + art + "\x1b[0;36m row 1\r\n\a\x01\x1b[44m" + art + "\b\b\r\n", 0,
                   0, 0, 0, 0, ""});
  // The literal is split after \x0c because c and d are hex digits and would be read as part of
  // the escape.
  cases.push_back({"clear_between_runs", kFull, 5, 5, 0x07,
                   "ab\x0c"
                   "cd\x1b[2;3Hef\x1b[12",
                   0, 0, 0, 0, 0, ""});
  // x and y fill columns 79 and 80 of the last row, z needs a scroll, and the ESC leaves the parse
  // in the Escape state.
  cases.push_back({"escape_at_the_end", kFull, 79, 25, 0x07, "xyz\x1b", 0, 0, 0, 0, 0, ""});
  for (const AnsiCase& c : cases) {
    // Every split is tried, so a break falls inside each sequence as well as inside each run.
    // Fresh twins each time keep one split's screen and parse state out of the next.
    for (std::size_t split = 0; split <= c.bytes.size(); ++split) {
      TwinScreens twins(c.statusLine, c.x, c.y, c.attr);
      twins.Feed(c.bytes, split);
      ASSERT_EQ(twins.Difference(), "") << c.name << ", split after " << split;
    }
  }
}

// The sequence arrives in four pieces. The row is the first parameter, so 5;7 ends at column 7 of
// row 5.
TEST_F(AnsiFixture, ASequenceSpansCalls) {
  console.GotoXY(10, 10);
  Feed("\x1b");
  EXPECT_EQ(ansi.ParseState(), LocalAnsi::State::Escape);
  Feed("[5");
  EXPECT_EQ(ansi.ParseState(), LocalAnsi::State::Control);
  EXPECT_EQ(ansi.Params(), "5");
  Feed(";7");
  Feed("H");
  EXPECT_EQ(console.WhereX(), 7);
  EXPECT_EQ(console.WhereY(), 5);
  EXPECT_EQ(ansi.ParseState(), LocalAnsi::State::Text);
}

TEST_F(AnsiFixture, IgnoredColourIsConsumedAndShowsNothing) {
  ignoreColour = true;
  console.TextAttr = 0x1E;
  Feed("\x1b[31mz");
  EXPECT_EQ(console.TextAttr, 0x1E);
  EXPECT_EQ(console.CellAt(1, 1), (Cell{'z', 0x1E}));
  // The second cell still holds its dot: the sequence took no cell and only the z was drawn.
  EXPECT_EQ(console.CellAt(1, 2).ch, '.');
  EXPECT_EQ(ansi.ParseState(), LocalAnsi::State::Text);
}

TEST_F(AnsiFixture, EraseToTheEndOfTheRowUsesTheCurrentColour) {
  console.SetWindow(1, 3, 80, 25);
  console.GotoXY(78, 2);
  console.TextAttr = 0x4E;
  Feed("\x1b[K");
  // Window row 2 is screen row 4 here. The cell left of the cursor and the first cell of the next
  // row show where the erasing has to stop.
  EXPECT_EQ(console.CellAt(4, 77), (Cell{'.', 7}));
  for (int col = 78; col <= 80; ++col) EXPECT_EQ(console.CellAt(4, col), (Cell{' ', 0x4E})) << col;
  EXPECT_EQ(console.CellAt(5, 1), (Cell{'.', 7}));
}

// The cursor limits are those of a 25-row screen, also on a taller one.
TEST(AnsiTallScreen, RowLimitStaysAt25) {
  LocalConsole console(50);
  LocalAnsi ansi{console, {}};
  auto feed = [&](std::string_view bytes) {
    for (char c : bytes) ansi.LocalAnsiChar(static_cast<std::uint8_t>(c));
  };
  // Row 40 exists on this screen, but the limit holds the move to 25.
  feed("\x1b[40;3H");
  EXPECT_EQ(console.WhereY(), 25);
  EXPECT_EQ(console.WhereX(), 3);
  console.GotoXY(3, 30);
  // 30 plus 5 is 35, held to 25: from below the limit a move down takes the cursor up.
  feed("\x1b[5B");
  EXPECT_EQ(console.WhereY(), 25);
  feed("\x1b[2A");
  EXPECT_EQ(console.WhereY(), 23);
  // Below row 25 a move up stops only at row 1, and a move along the row keeps the row.
  console.GotoXY(3, 30);
  feed("\x1b[2A");
  EXPECT_EQ(console.WhereY(), 28);
  feed("\x1b[4C");
  EXPECT_EQ(console.WhereX(), 7);
  EXPECT_EQ(console.WhereY(), 28);
  feed("\x1b[2D");
  EXPECT_EQ(console.WhereX(), 5);
  EXPECT_EQ(console.WhereY(), 28);
}

TEST_F(AnsiFixture, SavedPositionIsWindowRelativeAndKeptAcrossSequences) {
  console.SetWindow(1, 3, 80, 25);
  console.GotoXY(4, 6);
  Feed("\x1b[s");
  EXPECT_EQ(ansi.SavedCol, 4);
  EXPECT_EQ(ansi.SavedRow, 6);
  // The clear homes the cursor but leaves the saved place alone; window row 6 comes back as screen
  // row 8.
  Feed("\x1b[2J\x1b[u");
  EXPECT_EQ(console.CursorRow(), 8);
  EXPECT_EQ(console.CursorCol(), 4);
}

}  // namespace

namespace {

// What the interpreter ignores is noted once per kind, whichever way it is fed, and the
// sequences it knows are never noted.
TEST(AnsiIgnored, EachKindIsNotedOnceWhicheverWayItComes) {
  LocalConsole console{25};
  std::vector<std::string> notes;
  LocalAnsi ansi{console, {{}, {}, [&](std::string_view t) { notes.emplace_back(t); }}};
  const std::string bytes =
      "\x1b[5z"    // unknown final
      "\x1b[2J"    // known: not noted
      "\x1b[1;2z"  // the same final again
      "\x1b[q"     // another unknown final
      "\x1b"
      "c"  // an ESC not followed by "["
      "\x1b"
      "c"              // the same again
      "\x1b[?25h"      // "?" ends the sequence as its final; "25h" is text
      "\x1b[\x1b"      // a second ESC in a sequence ends it
      "\x1b\x1b"       // ESC after ESC
      "\x1b[H\x1b[m";  // known
  for (char c : bytes) ansi.LocalAnsiChar(static_cast<std::uint8_t>(c));
  // The run path of LocalAnsiText shares what was told.
  ansi.LocalAnsiText(
      "x\x1b[zy\x1b[qz\x1b"
      "cw\x1b[7;1Hv");
  const std::vector<std::string> expected = {
      "ansi: ignored CSI final 'z' (first of its kind)",
      "ansi: ignored CSI final 'q' (first of its kind)",
      "ansi: ignored escape sequence ESC 'c' (first of its kind)",
      "ansi: ignored CSI final '?' (first of its kind)",
      "ansi: ignored CSI final 1B (first of its kind)",
      "ansi: ignored escape sequence ESC 1B (first of its kind)",
  };
  EXPECT_EQ(notes, expected);
  ansi.LocalAnsiText("\x1b[1k");
  ASSERT_EQ(notes.size(), expected.size() + 1);
  EXPECT_EQ(notes.back(), "ansi: ignored CSI final 'k' (first of its kind)");
  // A new run (a new interpreter) notes each kind afresh.
  std::vector<std::string> again;
  LocalAnsi fresh{console, {{}, {}, [&](std::string_view t) { again.emplace_back(t); }}};
  fresh.LocalAnsiText("\x1b[z\x1b[z");
  EXPECT_EQ(again, std::vector<std::string>{"ansi: ignored CSI final 'z' (first of its kind)"});
}

}  // namespace
