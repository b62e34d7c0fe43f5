/*
 * Checks both halves of asking a terminal what it is: AnswerScanner, which parts cursor reports
 * from key bytes, and Decide and Describe, which turn findings into a decision and a short text.
 * Scanner tests feed one byte at a time, as an unfinished sequence is kept between calls. The
 * decision tests fill Findings by hand and need no scanner.
 */
#include "platform/line/terminal_answers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using terminal::AnswerScanner;
using terminal::Position;

// Sums up a whole input, where the scanner's own Scanned reports on one byte. A malformed report
// is only counted: its bytes appear in neither keys nor answers.
struct Scanned {
  std::string keys;
  std::vector<Position> answers;
  int malformed = 0;
};

// With release set, a sequence left unfinished at the end is handed over to keys; without it, keys
// holds just what Feed let go by itself.
Scanned Scan(const std::string& bytes, bool release = true) {
  AnswerScanner scanner;
  Scanned s;
  for (char c : bytes) {
    const auto r = scanner.Feed(static_cast<std::uint8_t>(c), s.keys);
    if (r.kind == AnswerScanner::Scanned::Kind::Answer) s.answers.push_back(r.at);
    if (r.kind == AnswerScanner::Scanned::Kind::Malformed) ++s.malformed;
  }
  if (release) scanner.Release(s.keys);
  return s;
}

TEST(AnswerScanner, TellsAnswersFromKeys) {
  struct Case {
    const char* name;
    std::string in;
    std::string keys;
    std::vector<Position> answers;
    int malformed;
  } cases[] = {
      {"plain keys", "abc\r", "abc\r", {}, 0},
      {"a report", "\x1B[12;40R", "", {{12, 40}}, 0},
      {"a report with keys around it", "x\x1B[1;1Ry", "xy", {{1, 1}}, 0},
      {"the 0;0 home report", "\x1B[0;0R", "", {{0, 0}}, 0},
      {"DECXCPR with a page", "\x1B[?5;7;1R", "", {{5, 7}}, 0},
      {"empty numbers count as 1", "\x1B[;R", "", {{1, 1}}, 0},
      {"two reports back to back", "\x1B[3;1R\x1B[3;4R", "", {{3, 1}, {3, 4}}, 0},
      {"an arrow key stays a key", "\x1B[A", "\x1B[A", {}, 0},
      {"a function key stays a key", "\x1B[15~", "\x1B[15~", {}, 0},
      {"a modified arrow stays a key", "\x1B[1;5C", "\x1B[1;5C", {}, 0},
      {"Esc then a letter", "\x1Bx", "\x1Bx", {}, 0},
      {"Esc Esc then a report", "\x1B\x1B[2;2R", "\x1B", {{2, 2}}, 0},
      {"four numbers are no report, and no key", "\x1B[1;2;3;4R", "", {}, 1},
      {"a number too long", "\x1B[123456;1R", "", {}, 1},
      {"one number only", "\x1B[5R", "", {}, 1},
      {"a control byte breaks it off", "\x1B[12\r", "\x1B[12\r", {}, 0},
      {"a report cut short by another", "\x1B[12\x1B[3;4R", "\x1B[12", {{3, 4}}, 0},
  };
  // In the Esc Esc case the second Esc finds one held byte, releases it as a key and is then held
  // itself, so the report after it still parses.
  for (const auto& c : cases) {
    const Scanned s = Scan(c.in);
    EXPECT_EQ(s.keys, c.keys) << c.name;
    EXPECT_EQ(s.answers, c.answers) << c.name;
    EXPECT_EQ(s.malformed, c.malformed) << c.name;
  }
}

TEST(AnswerScanner, HoldsABegunSequenceUntilItEndsOrIsGivenUp) {
  AnswerScanner scanner;
  std::string keys;
  for (char c : std::string("\x1B[24;8")) scanner.Feed(static_cast<std::uint8_t>(c), keys);
  EXPECT_TRUE(scanner.Holding());
  EXPECT_EQ(keys, "");
  const auto r = scanner.Feed('0', keys);
  EXPECT_EQ(r.kind, AnswerScanner::Scanned::Kind::None);
  EXPECT_EQ(scanner.Feed('R', keys).at, (Position{24, 80}));
  EXPECT_FALSE(scanner.Holding());

  // A lone Esc could begin a report, so Feed holds it and Release makes it a key.
  scanner.Feed(0x1B, keys);  // the caller's Esc key
  scanner.Release(keys);
  EXPECT_EQ(keys, "\x1B");
  EXPECT_FALSE(scanner.Holding());
}

TEST(AnswerScanner, AnEndlessParameterRunIsKeysNotAnEndlessHold) {
  // A run may hold 18 bytes, so the 19th digit releases the 20 held bytes, and what follows, R
  // included, passes as plain keys.
  const std::string flood = "\x1B[" + std::string(100, '1') + "R";
  const Scanned s = Scan(flood, false);
  EXPECT_EQ(s.keys, flood);
  EXPECT_TRUE(s.answers.empty());
}

TEST(Decide, TheMarkDecidesThenTheTelnetClientThenCodePage437) {
  using terminal::Findings;
  struct Case {
    const char* name;
    Findings found;
    bool utf8;
  } cases[] = {
      {"cursor stayed", {Position{5, 1}, Position{5, 1}, {}, {}, ""}, true},
      {"one cell for the mark", {Position{5, 1}, Position{5, 2}, {}, {}, ""}, true},
      {"three glyphs", {Position{5, 1}, Position{5, 4}, {}, {}, ""}, false},
      {"wrapped to the next row", {Position{5, 79}, Position{6, 2}, {}, {}, ""}, false},
      {"the reports beat the client", {Position{1, 1}, Position{1, 4}, {}, {}, "UTF-8"}, false},
      {"no reports, client accepted UTF-8", {{}, {}, {}, {}, "utf-8"}, true},
      {"no reports, client accepted IBM437", {{}, {}, {}, {}, "IBM437"}, false},
      {"only the first report", {Position{1, 1}, {}, {}, {}, ""}, false},
      {"nothing at all", {}, false},
  };
  // A row change counts as three columns, so 5;79 to 6;2 means code page 437; the column
  // difference alone would be -77.
  for (const auto& c : cases) EXPECT_EQ(terminal::Decide(c.found).utf8, c.utf8) << c.name;
}

TEST(Decide, AZeroBasedTerminalIsPutBackAndMeasuredFromOne) {
  // Home at 0;0 shows counting from 0, so one is added to the start, 4;0 to 5;1, and to the
  // corner, 23;79 to 24;80. The move, 3 - 0, is the same on either base.
  terminal::Findings found{Position{4, 0}, Position{4, 3}, Position{0, 0}, Position{23, 79}, ""};
  const auto d = terminal::Decide(found);
  EXPECT_FALSE(d.utf8);
  EXPECT_EQ(d.moved, 3);
  EXPECT_EQ(d.start, (Position{5, 1}));
  EXPECT_EQ(d.size, (Position{24, 80}));

  found = {Position{4, 1}, Position{4, 1}, Position{1, 1}, Position{50, 132}, ""};
  const auto one = terminal::Decide(found);
  EXPECT_EQ(one.start, (Position{4, 1}));
  EXPECT_EQ(one.size, (Position{50, 132}));
}

TEST(Describe, NamesCharsetSizeAndTheClientsWordsAsText) {
  EXPECT_EQ(terminal::Describe(true, 80, 24, "xterm-256color"), "UTF-8, 80x24, xterm-256color");
  EXPECT_EQ(terminal::Describe(false, 0, 0, ""), "CP437");
  // Esc is not printable and becomes a question mark, which leaves [2J as harmless text in place
  // of a control sequence.
  EXPECT_EQ(terminal::Describe(false, 80, 25, "ANSI\x1B[2J"), "CP437, 80x25, ANSI?[2J");
}

}  // namespace
