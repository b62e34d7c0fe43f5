/*
 * Starts a kit on a harness with known status colours, then reads console cells back to check the
 * text, columns and attributes of the status line in rows 1 and 2. The door record and the colours
 * are set before the start, so the first drawing already uses them. Tests of a partial redraw
 * paint the background first, which blanks the fields, and then ask for one part, so whatever text
 * appears came from that part.
 */
#include <gtest/gtest.h>

#include <string>

#include "kit/testing/test_support.h"

namespace {

constexpr std::uint8_t kFore = 14, kBack = 1, kPageFore = 12;
// A text attribute holds the background in the high four bits and the foreground in the low four:
// 1 * 16 + 14 = 30.
constexpr std::uint8_t kNormal = kBack * 16 + kFore;

class StatusLine : public ::testing::Test {
 protected:
  void SetUp() override {
    h.config.SetStatusFore(kFore);
    h.config.SetStatusBack(kBack);
    h.config.SetStatusPageFore(kPageFore);
  }
  // A null edit leaves the harness's own door record as it is. ASSERT_EQ returns from this helper
  // only; a failed start is reported, but the calling test runs on.
  void StartWith(std::function<void(DoorInfoRecord&)> edit) {
    if (edit) edit(h.door);
    ASSERT_EQ(h.Start(), std::nullopt);
  }
  // Columns col..col+width-1 of a row.
  std::string Field(int row, int col, int width) {
    // Screen columns count from 1 and string offsets from 0: Field(1, 30, 12) takes offsets 29 to
    // 40. A width that runs past column 80 gives a shorter string.
    return Padded(row).substr(static_cast<std::size_t>(col - 1), static_cast<std::size_t>(width));
  }
  // Blanks are kept, so the result has 80 characters and a comparison also covers the padding
  // after a text.
  std::string Padded(int row) {
    std::string text;
    for (int c = 1; c <= 80; ++c) text += static_cast<char>(h.console().CellAt(row, c).ch);
    return text;
  }
  KitHarness h;
};

struct FieldCase {
  const char* name;
  std::function<void(DoorInfoRecord&)> edit;
  int row, col, width;
  std::string shown;
};

// The expected texts are as long as their width, so stray characters behind a value fail too. The
// 36-letter name is cut to 28 and column 29 stays blank. Seconds become whole minutes, cut toward
// zero: 125 gives 2, 59 gives 0 and -61 gives -1, not -2.
const FieldCase kFields[] = {
    {"LongUserName",
     [](DoorInfoRecord& d) { d.SetUserName("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"); }, 1, 1, 29,
     "ABCDEFGHIJKLMNOPQRSTUVWXYZ01 "},
    {"Location", [](DoorInfoRecord& d) { d.SetLocation("RIVER CITY"); }, 2, 1, 28,
     "RIVER CITY                  "},
    {"Security", [](DoorInfoRecord& d) { d.SetSecurity(20); }, 1, 30, 12, "SecLvl:[20 ]"},
    {"SecurityWide", [](DoorInfoRecord& d) { d.SetSecurity(255); }, 1, 30, 12, "SecLvl:[255]"},
    {"Minutes125s", [](DoorInfoRecord& d) { d.SetTimeLeft(125); }, 1, 43, 17, "Left: 2          "},
    {"Minutes59s", [](DoorInfoRecord& d) { d.SetTimeLeft(59); }, 1, 43, 17, "Left: 0          "},
    {"MinutesNegative", [](DoorInfoRecord& d) { d.SetTimeLeft(-61); }, 1, 43, 17,
     "Left: -1         "},
    {"Flags",
     [](DoorInfoRecord& d) {
       // Capital letters mark what is on. The mixed settings tie each letter to its own setting: S
       // and Q stay small while C and F are capitals.
       d.SetGraphics("ANS");
       d.SetFlagS(false);
       d.SetFlagC(true);
       d.SetCaptureOn(false);
       d.SetFlagF(true);
     },
     1, 61, 14, "Flags:[AsCqF-]"},
    {"FlagsAllOn",
     [](DoorInfoRecord& d) {
       // With "ASC" the first letter is a small a, although the four switches are on.
       d.SetGraphics("ASC");
       d.SetFlagS(true);
       d.SetFlagC(true);
       d.SetCaptureOn(true);
       d.SetFlagF(true);
     },
     1, 61, 14, "Flags:[aSCQF-]"},
    {"ConfAccessUpperCased", [](DoorInfoRecord& d) { d.SetConfAccess("ab"); }, 2, 30, 12,
     "CnfAxs:[AB ]"},
    {"Uploads",
     [](DoorInfoRecord& d) {
       d.SetUploadBytes(1200000);
       d.SetUploadFiles(12);
     },
     2, 43, 19, "UL:1200000(12)     "},
    {"DownloadsRounded",
     [](DoorInfoRecord& d) {
       d.SetDownloadBytes(2499.5);
       d.SetDownloadFiles(3);
     },
     2, 62, 19, "DL:2500(3)         "},
    {"DownloadsCutToWidth",
     [](DoorInfoRecord& d) {
       // "DL:" takes 3 columns, the number 15 and the bracket 1, which fills all 19; the count
       // "7)" is cut off.
       d.SetDownloadBytes(123456789012345.0);
       d.SetDownloadFiles(7);
     },
     2, 62, 19, "DL:123456789012345("},
};

class StatusFields : public StatusLine, public ::testing::WithParamInterface<FieldCase> {};

TEST_P(StatusFields, ShowTheirValueInTheirColumns) {
  const FieldCase& c = GetParam();
  StartWith(c.edit);
  EXPECT_EQ(Field(c.row, c.col, c.width), c.shown);
  // The padding blanks must carry the normal attribute as well, not only the letters.
  for (int col = c.col; col < c.col + c.width; ++col)
    EXPECT_EQ(h.console().CellAt(c.row, col).attr, kNormal) << col;
}

// The case name becomes part of the test name, so it has to be unique in the table and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Table, StatusFields, ::testing::ValuesIn(kFields),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(StatusLine, FreeMemoryIsShownInThousandsOfBytes) {
  StartWith(nullptr);
  const std::size_t free = h.machine().process().FreeHeap();
  // Thousands, not 1024s: 655360 bytes give "655kb". The text is set against column 80, and the
  // padding sum needs at most five characters, so the heap must be below 1,000,000 bytes.
  std::string kb = std::to_string(free / 1000) + "kb";
  EXPECT_EQ(Field(1, 76, 5), std::string(5 - kb.size(), ' ') + kb);
  if (free == 655360) {
    EXPECT_EQ(Field(1, 76, 5), "655kb");
  }
}

// Adding 128 sets the blink bit: 16 + 12 + 128 = 156. Columns 1 and 28 are the two ends of the
// name; the location and the security field keep the normal colour.
TEST_F(StatusLine, APagedNameBlinksInThePageColour) {
  StartWith([](DoorInfoRecord& d) { d.SetPageRequest(true); });
  EXPECT_EQ(h.console().CellAt(1, 1).attr, kBack * 16 + kPageFore + 128);
  EXPECT_EQ(h.console().CellAt(1, 28).attr, kBack * 16 + kPageFore + 128);
  EXPECT_EQ(h.console().CellAt(2, 1).attr, kNormal);
  EXPECT_EQ(h.console().CellAt(1, 30).attr, kNormal);
}

TEST_F(StatusLine, ThePagedNameAttributeIsKeptToEightBits) {
  // These replace the colours from SetUp and must come before the start. The sum 240 + 15 + 128 =
  // 383 does not fit a byte; its low eight bits are 127.
  h.config.SetStatusBack(15);
  h.config.SetStatusPageFore(15);
  StartWith([](DoorInfoRecord& d) { d.SetPageRequest(true); });
  EXPECT_EQ(h.console().CellAt(1, 1).attr, (15 * 16 + 15 + 128) & 0xFF);
}

TEST_F(StatusLine, FlagsRedrawOnlyTheFlagsField) {
  StartWith(nullptr);
  h.kit().statusLine().DrawStatus(StatusPart::Background);
  h.kit().state().DoorInfo.SetFlagS(true);
  h.kit().statusLine().DrawStatus(StatusPart::Flags);
  // The three checks on row 1 cover columns 1-60, 61-74 and 75-80, so a stray character anywhere
  // in the row is caught.
  EXPECT_EQ(Field(1, 61, 14), "Flags:[AScqf-]");
  EXPECT_EQ(Field(1, 1, 60), std::string(60, ' '));
  EXPECT_EQ(Field(1, 75, 6), std::string(6, ' '));
  EXPECT_EQ(Padded(2), std::string(80, ' '));
}

TEST_F(StatusLine, ColumnsBetweenFieldsKeepThePaintedBackground) {
  StartWith(nullptr);
  // The first element is written as a pair to give the list its type; the braces after it convert
  // to that type.
  for (auto [row, col] : {std::pair{1, 29}, {1, 42}, {1, 60}, {1, 75}, {2, 29}, {2, 42}})
    EXPECT_EQ(h.console().CellAt(row, col), (Cell{' ', kNormal})) << row << "," << col;
}

// Hidden leaves attribute 0, Background restores the colour without text, and only AllFields
// brings the text back. Column 40 lies inside the security field, so a blank there shows that
// Background draws no field.
TEST_F(StatusLine, HidingBlanksBothRowsInBlackAndBackgroundAndFieldsBringThemBack) {
  StartWith(nullptr);
  const std::string row1 = Padded(1), row2 = Padded(2);
  h.kit().statusLine().DrawStatus(StatusPart::Hidden);
  for (int row = 1; row <= 2; ++row)
    for (int col = 1; col <= 80; ++col) EXPECT_EQ(h.console().CellAt(row, col), (Cell{' ', 0}));
  h.kit().statusLine().DrawStatus(StatusPart::Background);
  EXPECT_EQ(h.console().CellAt(1, 40), (Cell{' ', kNormal}));
  h.kit().statusLine().DrawStatus(StatusPart::AllFields);
  EXPECT_EQ(Padded(1), row1);
  EXPECT_EQ(Padded(2), row2);
}

// With an empty name, 600 seconds must not appear as "Left: 10" in column 43; only the memory
// field at the right edge is drawn.
TEST_F(StatusLine, TimeLeftWithoutAUserNameUpdatesOnlyTheFreeMemory) {
  StartWith([](DoorInfoRecord& d) { d.SetUserName(""); });
  h.kit().statusLine().DrawStatus(StatusPart::Background);
  h.kit().state().DoorInfo.SetTimeLeft(600);
  h.kit().statusLine().DrawStatus(StatusPart::TimeLeft);
  EXPECT_EQ(Field(1, 1, 75), std::string(75, ' '));
  EXPECT_EQ(Field(1, 79, 2), "kb");
}

TEST_F(StatusLine, TimeLeftWithAUserNameUpdatesTheMinutes) {
  StartWith(nullptr);
  h.kit().state().DoorInfo.SetTimeLeft(600);
  h.kit().statusLine().DrawStatus(StatusPart::TimeLeft);
  EXPECT_EQ(Field(1, 43, 8), "Left: 10");
}

TEST_F(StatusLine, CallerRedrawsOnlyNameAndLocation) {
  StartWith(nullptr);
  h.kit().statusLine().DrawStatus(StatusPart::Background);
  h.kit().state().DoorInfo.SetUserName("NEW NAME");
  h.kit().statusLine().DrawStatus(StatusPart::Caller);
  EXPECT_EQ(Field(1, 1, 8), "NEW NAME");
  EXPECT_EQ(Field(2, 1, 15), "SPRINGFIELD, IL");
  // Columns 30 to 80 are 51 cells, everything right of the name field.
  EXPECT_EQ(Field(1, 30, 51), std::string(51, ' '));
}

TEST_F(StatusLine, IsDrawnAtTheTopWhateverTheWindowAndLeavesTheCursor) {
  StartWith(nullptr);
  LocalConsole& con = h.console();
  // The window starts at column 10, row 10, and the cursor is counted from there. Drawing must
  // neither shift the status line into the window nor lose position 5, 6.
  con.SetWindow(10, 10, 40, 20);
  con.GotoXY(5, 6);
  h.kit().statusLine().DrawStatus(StatusPart::AllFields);
  EXPECT_EQ(Field(1, 1, 8), "JOHN DOE");
  EXPECT_EQ(con.WhereX(), 5);
  EXPECT_EQ(con.WhereY(), 6);
}

TEST_F(StatusLine, TextPastColumnEightyGoesOnInTheNextRow) {
  StartWith(nullptr);
  // The arguments are column, row, text, foreground and background. Two letters fit in columns 79
  // and 80, and the other two go on at column 1 of row 2.
  h.kit().statusLine().PutStatusText(79, 1, "wxyz", 2, 3);
  EXPECT_EQ(h.console().CellAt(1, 79), (Cell{'w', 3 * 16 + 2}));
  EXPECT_EQ(h.console().CellAt(1, 80), (Cell{'x', 3 * 16 + 2}));
  EXPECT_EQ(h.console().CellAt(2, 1), (Cell{'y', 3 * 16 + 2}));
  EXPECT_EQ(h.console().CellAt(2, 2), (Cell{'z', 3 * 16 + 2}));
}

TEST_F(StatusLine, AttributesAreKeptToEightBits) {
  StartWith(nullptr);
  h.kit().statusLine().PutStatusText(1, 5, "a", 15, 31);  // 31 * 16 + 15 = 511
  EXPECT_EQ(h.console().CellAt(5, 1).attr, 0xFF);
}

TEST_F(StatusLine, DoesNotShowOnAMonochromeAdapter) {
  // The adapter is switched before the start, so that the first drawing already meets it.
  h.machine().video().Emulate(VideoAdapter::Mono);
  StartWith(nullptr);
  EXPECT_EQ(Field(1, 1, 8), "        ");
}

// The cursor is kept relative to the window, not to the screen. With the top at row 3, window row
// 9 is screen row 11; once the status line is off and the top is row 1, it is screen row 9.
TEST_F(StatusLine, RestoreWindowKeepsTheWindowCursor) {
  StartWith(nullptr);
  LocalConsole& con = h.console();
  con.SetWindow(1, 1, 80, 25);
  con.GotoXY(7, 9);
  h.kit().statusLine().RestoreWindow();
  EXPECT_EQ(con.WindowTop(), 3);
  EXPECT_EQ(con.WindowBottom(), 25);
  EXPECT_EQ(con.WhereX(), 7);
  EXPECT_EQ(con.WhereY(), 9);
  h.kit().state().DoorInfo.SetStatusLineOn(false);
  h.kit().statusLine().RestoreWindow();
  EXPECT_EQ(con.WindowTop(), 1);
  EXPECT_EQ(con.WhereY(), 9);
}

}  // namespace
