/*
 * Runs the output pipeline inside a whole started kit and looks at its ends: the bytes the link
 * took for the caller, the cells and cursor of the local console, the kit's own cursor and counts,
 * and the capture file. Door and configuration settings are made before the start; the fixture
 * then leaves a blank window with nothing sent, so what is compared comes from the calls under
 * test. A table covers the colour codes and @-tokens, and single tests cover clearing, scrolling,
 * pausing, capture, the link's gate and erasing.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/testing/test_support.h"

namespace {

constexpr std::uint8_t kGrey = 0x07;
constexpr int kTop = 3;  // first row of the text window under the status line

class OutputTest : public ::testing::Test {
 protected:
  // Returns void because ASSERT_EQ leaves the function it stands in, here before Home(). Start()
  // hands back an empty optional when the kit came up.
  void Begin() {
    ASSERT_EQ(h.Start(), std::nullopt);
    Home();
  }
  // An empty text window in light grey with both cursors at its top left, nothing sent yet.
  void Home() {
    h.kit().output().LocalAttr() = kGrey;
    h.BlankScreen();
  }
  // Closes the capture before reading the file, so call it after the last write the test wants to
  // see in it.
  std::string Capture() {
    h.kit().session().CloseCapture();
    return h.ReadFile("CAP/KVCAP1.CAP");
  }
  std::vector<std::uint8_t> Attrs(int row, std::size_t n) {
    std::vector<std::uint8_t> attrs;
    for (std::size_t c = 1; c <= n; ++c)
      attrs.push_back(h.console().CellAt(row, static_cast<int>(c)).attr);
    return attrs;
  }
  KitHarness h;
};

// ---- The colour-code writer -----------------------------------------------------------------

struct ColourCase {
  const char* name;
  const char* graphics;
  std::string text;
  std::string sent;                 // bytes to the caller
  std::string shown;                // the window's first row
  // Left empty where the case does not check them.
  std::vector<std::uint8_t> attrs;  // attributes of the shown characters
  // Counts the characters handed over, not the columns filled: "abc\bd" counts 5 though three
  // letters remain.
  int shownLength;
  std::uint8_t attr;  // LocalAttr afterwards
};
// Cases print as their names.
void PrintTo(const ColourCase& c, std::ostream* os) {
  *os << c.name;
}

// LastBackground decides what is sent again. In @X1Ea@X17b@X12c the bright E sets it to a space,
// so @X17 sends blue again; 7 leaves it at '1', so @X12 sends only its foreground. 8 and 9 are
// bright too but keep it, as @X19@X17 shows. A half that is no colour is skipped alone: @X0f sets
// only the background, @X8F only the foreground. A token runs through the next "@" or space:
// @user:a5 with its space becomes @USER@, and the x after it makes ShownLength 7.
const ColourCase kColourCases[] = {
    {"FirstCodeSendsItsBackground",
     "ANS",
     "@X1EHi",
     "\x1b[0;34;44m\x1b[1;33mHi",
     "Hi",
     {0x1E, 0x1E},
     2,
     0x1E},
    {"BrightForegroundMakesTheNextCodeResendItsBackground",
     "ANS",
     "@X1Ea@X17b@X12c",
     "\x1b[0;34;44m\x1b[1;33ma\x1b[0;34;44m\x1b[37mb\x1b[32mc",
     "abc",
     {0x1E, 0x17, 0x12},
     3,
     0x12},
    {"DarkGreyAndLightBlueKeepTheBackground",
     "ANS",
     "@X19@X17x",
     "\x1b[0;34;44m\x1b[1;34m\x1b[37mx",
     "x",
     {0x17},
     1,
     0x17},
    {"SameBackgroundSendsOnlyTheForeground",
     "ANS",
     "@X12a@X13b",
     "\x1b[0;34;44m\x1b[32ma\x1b[36mb",
     "ab",
     {0x12, 0x13},
     2,
     0x13},
    {"BlackBackgroundIsAReset", "ANS", "@X07a", "\x1b[0m\x1b[37ma", "a", {0x07}, 1, 0x07},
    {"SmallXIsAColourCode", "ANS", "@x0Fz", "\x1b[0m\x1b[0;1mz", "z", {0x0F}, 1, 0x0F},
    {"SmallForegroundLetterSendsNoForeground",
     "ANS",
     "@X1E@X0fz",
     "\x1b[0;34;44m\x1b[1;33m\x1b[0mz",
     "z",
     {0x0E},
     1,
     0x0E},
    {"EightIsNoBackground",
     "ANS",
     "@X1A@X8Fz",
     "\x1b[0;34;44m\x1b[1;32m\x1b[0;1mz",
     "z",
     {0x1F},
     1,
     0x1F},
    {"AsciiModeDropsTheCodes",
     "ASC",
     "Hi @X1EBob",
     "Hi Bob",
     "Hi Bob",
     {kGrey, kGrey, kGrey, kGrey, kGrey, kGrey},
     6,
     kGrey},
    {"TokenIsUpperCased",
     "ANS",
     "ab@cd",
     "ab@CD",
     "ab@CD",
     {kGrey, kGrey, kGrey, kGrey, kGrey},
     5,
     kGrey},
    {"TokenEndsWithTheSpaceAfterIt",
     "ANS",
     "say @hi there",
     "say @HI there",
     "say @HI there",
     {},
     13,
     kGrey},
    {"WidthSuffixIsCutFromTheToken", "ANS", "@name:b12@", "@NAME@", "@NAME@", {}, 6, kGrey},
    {"WidthSuffixCutTakesTheClosingSpace", "ANS", "@user:a5 x", "@USER@x", "@USER@x", {}, 7, kGrey},
    {"AtInTheLastPositionIsShown", "ANS", "end@", "end@", "end@", {}, 4, kGrey},
    {"CodeCutShortAfterItsBackground", "ANS", "ab@X1", "ab", "ab", {kGrey, kGrey}, 2, kGrey},
    {"CodeCutShortAfterTheX", "ANS", "ab@x", "ab", "ab", {}, 2, kGrey},
    {"ClearScreenInAsciiMode", "ASC", "x@CLS@y", "x\x1b[2Jy", "y", {kGrey}, 2, kGrey},
    {"ClearScreenInSmallLetters", "ANS", "x@cls@", "x\x1b[2J", "", {}, 1, kGrey},
    {"BackspaceBlanksTheCellLeftOfTheCursor", "ANS", "abc\bd", "abc\b \bd", "abd", {}, 5, kGrey},
    {"ColonWithoutAWidthLetterStaysInTheToken",
     "ANS",
     "@date:x@",
     "@DATE:X@",
     "@DATE:X@",
     {},
     8,
     kGrey},
    {"WidthSuffixCutBeforeTheClearTest", "ANS", "x@cls:a5@y", "x\x1b[2Jy", "y", {kGrey}, 2, kGrey},
    {"UnknownForegroundStillSetsTheBackground",
     "ANS",
     "@X4zq",
     "\x1b[0;34;41mq",
     "q",
     {0x47},
     1,
     0x47},
};

class ColourCodes : public OutputTest, public ::testing::WithParamInterface<ColourCase> {};

TEST_P(ColourCodes, TranslateForEachSide) {
  const ColourCase& c = GetParam();
  h.door.SetGraphics(c.graphics);
  Begin();
  h.kit().output().WriteColour(c.text);
  EXPECT_EQ(h.link().TakeSent(), c.sent);
  EXPECT_EQ(h.Row(kTop), c.shown);
  if (!c.attrs.empty()) {
    EXPECT_EQ(Attrs(kTop, c.attrs.size()), c.attrs);
  }
  EXPECT_EQ(h.kit().state().ShownLength, c.shownLength);
  EXPECT_EQ(h.kit().output().LocalAttr(), c.attr);
}

INSTANTIATE_TEST_SUITE_P(Table, ColourCodes, ::testing::ValuesIn(kColourCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(OutputTest, ClearScreenTokenHomesTheKitCursorAndTheLineCount) {
  Begin();
  h.kit().output().WriteColour("one\r\ntwo\r\n");
  // Set by hand to a value other than 0, so that the 0 below can only come from the clear.
  h.kit().state().LineCount = 7;
  h.kit().output().WriteColour("@CLS@");
  EXPECT_EQ(h.kit().state().CursorCol, 1);
  EXPECT_EQ(h.kit().state().CursorRow, kTop);
  EXPECT_EQ(h.kit().state().LineCount, 0);
  EXPECT_EQ(h.ShownLines().size(), 2u);  // the two status rows only
}

TEST_F(OutputTest, ClearScreenTokenBlanksTheWindowInTheLocalColourAndCountsNothing) {
  Begin();
  h.kit().output().WriteColour("abc");
  // The colour code stands before the token, so the clear already blanks the window in 0x1E.
  // ShownLength starts again at 0 in each WriteColour and @CLS@ adds nothing, so the 3 of "abc" is
  // gone.
  h.kit().output().WriteColour("@X1E@CLS@");
  EXPECT_EQ(h.kit().state().ShownLength, 0);
  EXPECT_EQ(h.console().CellAt(kTop, 1), (Cell{' ', 0x1E}));
  EXPECT_EQ(h.console().CellAt(25, 80), (Cell{' ', 0x1E}));
  EXPECT_EQ(h.link().TakeSent(), "abc\x1b[0;34;44m\x1b[1;33m\x1b[2J");
}

TEST_F(OutputTest, BackgroundCodeKeepsBlinkAndForegroundCodeClearsIt) {
  h.door.SetGraphics("ANS");
  Begin();
  h.kit().output().LocalAttr() = 0x87;  // blinking light grey on black
  // The background step keeps the bits of 0x8F, so 0x87 becomes 0x97; z is no foreground and
  // changes nothing.
  h.kit().output().WriteColour("@X1z");
  EXPECT_EQ(h.kit().output().LocalAttr(), 0x97);
  // The background step makes 0x97 into 0xA7, with blink still set; the foreground step then keeps
  // only the bits of 0x70, which gives 0x2E.
  h.kit().output().WriteColour("@X2E");
  EXPECT_EQ(h.kit().output().LocalAttr(), 0x2E);
}

TEST_F(OutputTest, CarriageReturnOnTheLastRowScrollsTheWindow) {
  Begin();
  h.kit().output().WriteColour("first");
  // Moving the kit cursor is enough: WriteColour draws at it and not at the console's own cursor.
  h.kit().state().CursorRow = 25;
  h.kit().state().CursorCol = 1;
  // The CR first draws "last" on row 25, then moves to row 26. That is past the last row, so the
  // window scrolls and the cursor goes back to row 25.
  h.kit().output().WriteColour("last\rnext");
  EXPECT_EQ(h.Row(24), "last");
  EXPECT_EQ(h.Row(25), "next");
  EXPECT_EQ(h.Row(kTop), "");  // "first" went up and out of the window
  EXPECT_EQ(h.kit().state().CursorRow, 25);
  EXPECT_EQ(h.kit().state().CursorCol, 5);
}

TEST_F(OutputTest, ClearScreenWithoutTheStatusLineHomesToRowOne) {
  h.door.SetStatusLineOn(false);
  Begin();
  // With the status line off the window starts at row 1, so kTop does not apply here.
  h.kit().output().WriteColour("x@CLS@");
  EXPECT_EQ(h.kit().state().CursorRow, 1);
  EXPECT_EQ(h.kit().state().CursorCol, 1);
}

TEST_F(OutputTest, LeavesTheHardwareCursorVisibleAfterTheText) {
  Begin();
  h.kit().output().WriteColour("@X1Ehello");
  // The colour code takes no column: hello fills columns 1 to 5, which leaves the cursor on 6.
  EXPECT_EQ(h.console().CursorRow(), kTop);
  EXPECT_EQ(h.console().CursorCol(), 6);
  EXPECT_TRUE(h.console().CursorVisible());
  EXPECT_EQ(h.console().CursorStart(), 6);
  EXPECT_EQ(h.console().CursorEnd(), 7);
}

TEST_F(OutputTest, HideAndShowSetTheCursorShape) {
  Begin();
  h.kit().output().HideCursor();
  EXPECT_FALSE(h.console().CursorVisible());
  h.kit().output().ShowCursor();
  EXPECT_TRUE(h.console().CursorVisible());
  EXPECT_EQ(h.console().CursorStart(), 6);
  EXPECT_EQ(h.console().CursorEnd(), 7);
}

TEST_F(OutputTest, PlaceCursorTakesColumnThenRow) {
  Begin();
  // Two different numbers, so that swapped arguments would show. Row 5 is a screen row: the
  // window's start at row 3 is not added.
  h.kit().output().PlaceCursor(10, 5);
  EXPECT_EQ(h.console().CursorRow(), 5);
  EXPECT_EQ(h.console().CursorCol(), 10);
}

TEST_F(OutputTest, CarriageReturnMovesDownAndLineFeedShowsNothing) {
  Begin();
  // The local side breaks a line on the CR alone, so the lone LF leaves cd and ef in one row,
  // while the caller gets the bytes as they are.
  h.kit().output().WriteColour("ab\r\ncd\nef");
  EXPECT_EQ(h.link().TakeSent(), "ab\r\ncd\nef");
  EXPECT_EQ(h.Row(kTop), "ab");
  EXPECT_EQ(h.Row(kTop + 1), "cdef");
  EXPECT_EQ(h.kit().state().CursorRow, kTop + 1);
  EXPECT_EQ(h.kit().state().CursorCol, 5);
}

TEST_F(OutputTest, BackspaceInColumnOneBlanksItAndStaysInTheRow) {
  Begin();
  h.kit().output().WriteColour("above\r\nZ");
  // Back onto the Z, so that the blank has something to erase.
  h.kit().state().CursorCol = 1;
  h.kit().output().WriteColour("\b");
  EXPECT_EQ(h.Row(kTop), "above");
  EXPECT_EQ(h.Row(kTop + 1), "");
  EXPECT_EQ(h.kit().state().CursorRow, kTop + 1);
  EXPECT_EQ(h.kit().state().CursorCol, 1);
}

TEST_F(OutputTest, LongLineOnTheLastRowWrapsAfterOneScroll) {
  Begin();
  h.kit().output().WriteColour("top row");
  // Read before the long text is written, to show that the scroll moves only the window and not
  // the status rows.
  const std::string status1 = h.Row(1), status2 = h.Row(2);
  std::string text;
  for (int i = 0; i < 100; ++i) text += static_cast<char>('a' + i % 26);
  h.kit().state().CursorRow = 25;
  h.kit().state().CursorCol = 1;
  // The 80th character brings the column to 81: the run is drawn on row 25, the column returns to
  // 1, and row 26 makes the window scroll once. The last 20 letters go on row 25 and leave the
  // cursor in column 21.
  h.kit().output().WriteColour(text);
  EXPECT_EQ(h.Row(24), text.substr(0, 80));
  EXPECT_EQ(h.Row(25), text.substr(80));
  EXPECT_EQ(h.Row(kTop), "");  // "top row" scrolled out of the window
  EXPECT_EQ(h.Row(1), status1);
  EXPECT_EQ(h.Row(2), status2);
  EXPECT_EQ(h.kit().state().CursorRow, 25);
  EXPECT_EQ(h.kit().state().CursorCol, 21);
  EXPECT_EQ(h.kit().state().ShownLength, 100);
  EXPECT_EQ(h.link().TakeSent(), "top row" + text);
}

TEST_F(OutputTest, PauseMarkStopsForThePromptAndGoesOnCounting) {
  Begin();
  bool visibleAtPause = false, answered = false;
  // The prompt waits for a key and this hook supplies it from inside the wait: it notes whether
  // the cursor is visible, then types a space as the caller. The hook may run more than once, so
  // answered lets only the first call type.
  auto hook = h.keyboard().AddIdleHook([&] {
    if (answered) return;
    answered = true;
    visibleAtPause = h.console().CursorVisible();
    h.link().Type(" ");
  });
  // The literal is split after \x01 because c and d are hex digits and would be read as part of
  // the escape.
  h.kit().output().WriteColour(
      "ab\x01"
      "cd");
  EXPECT_TRUE(visibleAtPause);
  // The prompt erased itself; the text goes on where it stood.
  EXPECT_EQ(h.Row(kTop), "abcd");
  EXPECT_EQ(h.kit().state().CursorCol, 5);
  // The pause prompt's own write set ShownLength to 27; the rest of the text adds to it.
  EXPECT_EQ(h.kit().state().ShownLength, 27 + 2);
}

// ---- The capture copy and the link's gate ---------------------------------------------------

TEST_F(OutputTest, CaptureHoldsTheTextAsGivenAndTheCallerGetsBackspacesExpanded) {
  h.door.SetCaptureOn(true);
  Begin();
  h.kit().output().WriteColour("@X1Eab\bc");
  // SendRemote alone reaches the link and the capture and draws nothing locally.
  h.kit().output().SendRemote("\r\n");
  EXPECT_EQ(h.link().TakeSent(), "\x1b[0;34;44m\x1b[1;33mab\b \bc\r\n");
  EXPECT_EQ(Capture(), "\x1b[0;34;44m\x1b[1;33mab\bc\r\n");
}

TEST_F(OutputTest, LiteralTextShowsControlCharactersAsGlyphsAndSendsThemAsDots) {
  h.door.SetCaptureOn(true);
  Begin();
  h.kit().output().WriteText("ab");
  // ESC becomes a dot and the [2J after it stays as plain characters; the next six, CR to DEL, are
  // control characters and give six dots. 0xAF lies above DEL, is no control character, and goes
  // out unchanged.
  const std::string text = "x\x1B[2J\r\n\b\x07\x01\x7F\xAFy";
  h.kit().output().WriteLiteral(ShortStr(text));
  h.kit().output().WriteText("z");
  EXPECT_EQ(h.link().TakeSent(), "abx.[2J......\xAFyz");
  // The capture holds the dots too, because the same SendRemote call feeds it; only the screen has
  // the raw bytes.
  EXPECT_EQ(Capture(), "abx.[2J......\xAFyz");
  // Every byte took one cell, in order, and the cursor went on after the last.
  EXPECT_EQ(h.Row(kTop), "ab" + text + "z");
  EXPECT_EQ(h.console().Bells(), 0);
}

TEST_F(OutputTest, WritesCountsEveryWriteToTheCaller) {
  Begin();
  Output& out = h.kit().output();
  const std::uint64_t before = out.Writes();
  out.WriteText("a");
  EXPECT_GT(out.Writes(), before);
  const std::uint64_t afterText = out.Writes();
  // This makes three writes: the background sequence, the foreground sequence and the b. The
  // checks ask only for growth, not for a number per call.
  out.WriteColour("@X0Eb");
  EXPECT_GT(out.Writes(), afterText);
  const std::uint64_t afterColour = out.Writes();
  out.EraseChars(1);
  EXPECT_GT(out.Writes(), afterColour);
}

TEST_F(OutputTest, NothingIsCapturedWhileCaptureIsOff) {
  Begin();
  h.kit().output().WriteColour("hello");
  EXPECT_FALSE(h.dir().Exists("CAP/KVCAP1.CAP"));
}

TEST_F(OutputTest, LocalModeSendsNothingButStillCaptures) {
  h.door.SetLocalMode(true);
  h.door.SetCaptureOn(true);
  Begin();
  h.kit().output().WriteText("local");
  // Local mode skips only the link; the capture write in SendRemoteBytes comes after that test and
  // still happens.
  EXPECT_EQ(h.link().Sent(), "");
  EXPECT_EQ(h.Row(kTop), "local");
  EXPECT_EQ(Capture(), "local");
}

// Each gate value gets its own harness, because the link's flavour is given when the harness is
// built. The value 2 shows that the gate opens on 1 and not on just any nonzero value.
TEST(OutputGate, FossilBuildSendsOnlyWhileRemoteOutputIsOne) {
  for (int gate : {0, 1, 2}) {
    KitHarness h({.flavour = TestLink::Flavour::Fossil});
    h.config.SetRemoteOutput(static_cast<std::uint8_t>(gate));
    h.door.SetCaptureOn(true);
    ASSERT_EQ(h.Start(), std::nullopt);
    // Discards what the start may have sent, so that only abc is compared.
    h.link().TakeSent();
    h.kit().output().SendRemote("abc");
    EXPECT_EQ(h.link().TakeSent(), gate == 1 ? "abc" : "") << gate;
    h.kit().session().CloseCapture();
    EXPECT_EQ(h.ReadFile("CAP/KVCAP1.CAP"), "abc") << gate;
  }
}

// ---- Erasing, plain text -------------------------------------------------------------------

TEST_F(OutputTest, EraseOneCharacterOnBothSides) {
  h.door.SetCaptureOn(true);
  Begin();
  h.kit().output().WriteText("abc");
  h.link().TakeSent();
  h.kit().output().EraseChars(1);
  EXPECT_EQ(h.Row(kTop), "ab");
  EXPECT_EQ(h.console().WhereX(), 3);
  EXPECT_EQ(h.kit().state().CursorCol, 3);
  // EraseChars hands over BS, space, BS, and SendRemote expands each of the two backspaces to BS,
  // space, BS again. The caller's cursor goes from column 4 to 3, out and back twice more, and
  // ends on 3 like the local one. The capture gets the three characters unexpanded.
  EXPECT_EQ(h.link().TakeSent(), "\b \b \b \b");
  EXPECT_EQ(Capture(), "abc\b \b");
}

TEST_F(OutputTest, EraseNothingSendsNothing) {
  Begin();
  h.kit().output().WriteText("abc");
  h.link().TakeSent();
  // A count of 0 skips the loop; only the column is read back from the console.
  h.kit().output().EraseChars(0);
  EXPECT_EQ(h.link().TakeSent(), "");
  EXPECT_EQ(h.Row(kTop), "abc");
}

TEST_F(OutputTest, WriteTextShowsAnsiLocallyAndResyncsTheKitCursor) {
  Begin();
  h.kit().output().WriteText("\x1b[1;31mred");
  EXPECT_EQ(h.link().TakeSent(), "\x1b[1;31mred");
  EXPECT_EQ(h.Row(kTop), "red");
  // 1;31 is intensity 8 plus red 4; the mask leaves out background and blink.
  EXPECT_EQ(h.console().CellAt(kTop, 1).attr & 0x0F, 12);
  // The text was drawn at the console's cursor, so the kit cursor is right only because WriteText
  // copies it back afterwards.
  EXPECT_EQ(h.kit().state().CursorCol, 4);
  EXPECT_EQ(h.kit().state().CursorRow, kTop);
}

TEST_F(OutputTest, WriteLineEndsWithCrLfEvenOnAFullText) {
  Begin();
  h.kit().output().WriteLine("ab");
  EXPECT_EQ(h.link().TakeSent(), "ab\r\n");
  EXPECT_EQ(h.kit().state().CursorRow, kTop + 1);
  EXPECT_EQ(h.kit().state().CursorCol, 1);
  // A text this long leaves no room for the line end, so WriteLine sends CR LF in a second write
  // and the caller still gets all 257 bytes.
  const std::string full(255, 'x');
  h.kit().output().WriteLine(full);
  EXPECT_EQ(h.link().TakeSent(), full + "\r\n");
}

}  // namespace
