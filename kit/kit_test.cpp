/*
 * Runs a whole kit on the test harness and checks effects that cross component borders: screen
 * clears reaching the shared state, the colour setting reaching the local interpreter, notes
 * reaching the trace, and clock and video set-up. Where a setting matters, each value gets a fresh
 * harness, configured before Start().
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "kit/testing/test_support.h"

namespace {

void Feed(Kit& kit, std::string_view bytes) {
  // Goes straight to the local interpreter, one byte per call, so a sequence must be pieced
  // together across calls.
  for (char c : bytes) kit.ansi().LocalAnsiChar(static_cast<std::uint8_t>(c));
}

TEST(Kit, AClearOnTheLocalScreenHomesTheKitsCursorAndLineCount) {
  for (bool status : {true, false}) {
    KitHarness h;
    h.door.SetStatusLineOn(status);
    ASSERT_EQ(h.Start(), std::nullopt);
    h.kit().state().CursorCol = 40;
    h.kit().state().CursorRow = 12;
    h.kit().state().LineCount = 9;
    Feed(h.kit(), "\x1b[2J");
    EXPECT_EQ(h.kit().state().CursorCol, 1);
    // The status line holds the top two rows, so home is row 3 with it and row 1 without.
    EXPECT_EQ(h.kit().state().CursorRow, status ? 3 : 1);
    EXPECT_EQ(h.kit().state().LineCount, 0);
    // Made non-zero again, or the zero left by the first clear would hide a form feed that resets
    // nothing.
    h.kit().state().LineCount = 4;
    Feed(h.kit(), "\x0C");  // a form feed clears too
    EXPECT_EQ(h.kit().state().LineCount, 0);
  }
}

TEST(Kit, LocalIgnoreColourMakesColourSequencesEndWithoutEffect) {
  for (int ignore : {0, 1}) {
    KitHarness h;
    h.config.SetLocalIgnoreColour(static_cast<std::uint8_t>(ignore));
    ASSERT_EQ(h.Start(), std::nullopt);
    h.kit().output().LocalAttr() = 0x07;
    Feed(h.kit(), "\x1b[1;31m");
    // Bold adds 8 to the DOS red, 4, giving 0x0C; ignored, the attribute stays 0x07.
    EXPECT_EQ(h.kit().output().LocalAttr(), ignore ? 0x07 : 0x0C) << ignore;
  }
}

// The lines of a trace file that the local ANSI interpreter wrote, with their kind.
std::vector<std::string> AnsiLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    const std::size_t at = line.find("ansi: ");
    // Cuts through the first space, so the kind column stays in front of the text.
    if (at != std::string::npos) lines.push_back(line.substr(line.find(' ') + 1));
  }
  return lines;
}

TEST(Kit, IgnoredSequencesInTheTextAreNotedOnceInTheLinksTrace) {
  for (TraceKind kind : {TraceKind::Link, TraceKind::Clock}) {
    TestDir dir;
    KitHarness h(
        {.trace = TraceSetup{dir.Host("t.trace"), static_cast<std::uint16_t>(kind), 1u << 20}});
    ASSERT_EQ(h.Start(), std::nullopt);
    // Each sequence comes twice, with and without a parameter for 'z', yet one note per kind is
    // expected. The literal is split because "\x1bc" would read c as a hex digit.
    h.kit().output().WriteText(
        "A\x1b[5zB\x1b[z\x1b"
        "cC\x1b"
        "c");
    const std::vector<std::string> expected =
        kind == TraceKind::Link
            ? std::vector<std::string>{"link   ansi: ignored CSI final 'z' (first of its kind)",
                                       "link   ansi: ignored escape sequence ESC 'c' (first of "
                                       "its kind)"}
            : std::vector<std::string>{};
    EXPECT_EQ(AnsiLines(dir.Host("t.trace")), expected);
  }
}

TEST(Kit, ResyncCursorTakesTheScreenRowUnderTheStatusLine) {
  for (bool status : {true, false}) {
    KitHarness h;
    h.door.SetStatusLineOn(status);
    ASSERT_EQ(h.Start(), std::nullopt);
    h.console().GotoXY(17, 5);
    h.kit().state().ResyncCursor(h.console());
    EXPECT_EQ(h.kit().state().CursorCol, 17);
    // Console row 5 lies below two status rows, giving 7.
    EXPECT_EQ(h.kit().state().CursorRow, status ? 7 : 5);
  }
}

TEST(Kit, NowIsTheMachinesTickCountPastMidnight) {
  KitHarness h;
  // One second before midnight, so the advance crosses it and the count must run on past a full
  // day instead of restarting.
  h.clock().Set({1994, 3, 8, 2, 23, 59, 59});
  h.clock().Advance(100);
  EXPECT_EQ(h.kit().callClock().Now(), h.clock().Ticks());
  EXPECT_GT(h.kit().callClock().Now(), Clock::kTicksPerDay);
}

TEST(Kit, TheVideoWriterHasFoundTheScreen) {
  // Start() is not called: the kit's constructor alone has to find the screen.
  KitHarness h;
  EXPECT_EQ(h.kit().video().VideoSegment, 0xB800);
  EXPECT_EQ(h.kit().video().AdapterType, VideoWriter::kVga);
}

}  // namespace
