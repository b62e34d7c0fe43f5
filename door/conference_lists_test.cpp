/*
 * Checks what the door keeps from its conference list and its path file, by writing small files,
 * starting the door and reading the tables behind door->lists(). Two parameterized suites do this:
 * one compares the count, numbers and formatted names, the other the directories given to those
 * entries. A case is a row of input text and expected table contents, so a new rule of the format
 * needs only a new row. The files must be written before Start, and the tables count from 1 while
 * the expected vectors count from 0.
 */
#include "door/conference_lists.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "door/testing/door_test_fixture.h"

namespace {

// ---- Conference lists ------------------------------------------------------------------------

struct ListCase {
  // Goes through CaseName into the test's name; googletest wants those names unique within a
  // suite, so two rows may not share a description.
  const char* what;
  // The whole text of the list with its line ends spelled out, since CR LF, a lone LF and a
  // missing last line end are themselves under test.
  std::string file;
  // The number is the one left after the cut to 8 bits, and the vector's size doubles as the
  // expected ConfCount.
  std::vector<std::pair<int, std::string>> entries;  // number, stored name
};

class ListReading : public DoorTest, public ::testing::WithParamInterface<ListCase> {};

TEST_P(ListReading, GivesTheEntries) {
  WriteList(GetParam().file);
  Start();
  const auto& expected = GetParam().entries;
  // A wrong count stops the test here, so the loop doesn't compare table places that the list
  // never filled.
  ASSERT_EQ(door->lists().ConfCount, static_cast<int>(expected.size()));
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const int k = static_cast<int>(i) + 1;
    EXPECT_EQ(door->lists().ConfNumbers[k], expected[i].first) << "entry " << k;
    EXPECT_EQ(door->lists().ConfNames[k].str(), expected[i].second) << "entry " << k;
    // Holds for every name, even a missing one: "CONF 4" gives 29 dots and a blank.
    EXPECT_EQ(door->lists().ConfNames[k].size(), 30u) << "entry " << k;
  }
}

// Expected entries for the overfull list: the reader stops once ConfCount is 100, so the 101st
// line leaves no trace.
std::vector<std::pair<int, std::string>> FirstHundred() {
  std::vector<std::pair<int, std::string>> entries;
  for (int k = 1; k <= 100; ++k) {
    const std::string name = "C" + std::to_string(k);
    // Dots, one blank and the name fill 30 columns: "C7" takes 27 dots, "C100" takes 25.
    entries.push_back({k, Dots(29 - static_cast<int>(name.size())) + " " + name});
  }
  return entries;
}

// Where 0, 256 or a missing number ends the list, a valid line follows, so a reader that skipped
// the bad line instead of stopping would show one entry too many. 260 is stored as 4 because 260 &
// 255 is 4. The 30-character name makes 31 with its blank and loses its final "3". An indented
// ";x" counts as the first word, because only a ";" in the first column marks a comment.
INSTANTIATE_TEST_SUITE_P(
    Door, ListReading,
    ::testing::Values(
        ListCase{"comment and empty line",
                 ";comment\r\n\r\nCONF 3 Local_Talk\r\n",
                 {{3, Dots(19) + " Local Talk"}}},
        ListCase{
            "underscores and leader", "CONF 1 General_Chat\r\n", {{1, Dots(17) + " General Chat"}}},
        ListCase{"number 0 ends the list",
                 "CONF 1 A\r\nCONF 0 Anything\r\nCONF 2 B\r\n",
                 {{1, Dots(28) + " A"}}},
        ListCase{"low 8 bits", "CONF 260 Name\r\n", {{4, Dots(25) + " Name"}}},
        ListCase{"256 is 0", "CONF 5 A\r\nCONF 256 X\r\nCONF 6 B\r\n", {{5, Dots(28) + " A"}}},
        ListCase{
            "not a number ends the list", "CONF 2 A\r\nCONF two B\r\n", {{2, Dots(28) + " A"}}},
        ListCase{"words after the name", "X 7 Name extra words\r\n", {{7, Dots(25) + " Name"}}},
        ListCase{"long name cut",
                 "X 8 ABCDEFGHIJKLMNOPQRSTUVWXYZ0123\r\n",
                 {{8, " ABCDEFGHIJKLMNOPQRSTUVWXYZ012"}}},
        ListCase{"29 characters, no dots",
                 "X 9 ABCDEFGHIJKLMNOPQRSTUVWXYZ012\r\n",
                 {{9, " ABCDEFGHIJKLMNOPQRSTUVWXYZ012"}}},
        ListCase{"leading blanks, indented ';' is an entry",
                 "   ;x   5   Y\r\n",
                 {{5, Dots(28) + " Y"}}},
        ListCase{"tabs separate words", "CONF\t7\t\tTab_Name\r\n", {{7, Dots(21) + " Tab Name"}}},
        ListCase{"a line of blanks is passed over",
                 "CONF 1 A\r\n   \t \r\nCONF 2 B\r\n",
                 {{1, Dots(28) + " A"}, {2, Dots(28) + " B"}}},
        ListCase{"no name word", "CONF 4\r\n", {{4, Dots(29) + " "}}},
        ListCase{"no number word ends the list",
                 "CONF 1 A\r\nCONF\r\nCONF 2 B\r\n",
                 {{1, Dots(28) + " A"}}},
        ListCase{"last line without a line end",
                 "CONF 1 A\r\nCONF 2 B",
                 {{1, Dots(28) + " A"}, {2, Dots(28) + " B"}}},
        ListCase{"empty file", "", {}},
        ListCase{"Linux line ends",
                 "; saved on Linux\n\nCONF 1 General\nCONF 3 Local_Talk\n",
                 {{1, Dots(22) + " General"}, {3, Dots(19) + " Local Talk"}}},
        ListCase{"DOS and Linux line ends mixed",
                 "CONF 1 A\r\nCONF 2 B\nCONF 3 C\r\n\nCONF 0 End\nCONF 4 D\n",
                 {{1, Dots(28) + " A"}, {2, Dots(28) + " B"}, {3, Dots(28) + " C"}}},
        ListCase{"more than 100 entries: the first 100", ListOf(101), FirstHundred()}),
    [](const auto& c) { return CaseName(c.param.what); });

struct PathCase {
  const char* what;
  std::string list, paths;
  // An entry that no path line matches is expected as "", so the vector still has one element for
  // each list entry.
  std::vector<std::string> expected;  // ConfPaths[1..]
};

class PathReading : public DoorTest, public ::testing::WithParamInterface<PathCase> {};

// Path lines only fill entries already in the list, so each case supplies both files before Start.
TEST_P(PathReading, GivesThePaths) {
  WriteList(GetParam().list);
  WritePaths(GetParam().paths);
  Start();
  const auto& expected = GetParam().expected;
  ASSERT_EQ(door->lists().ConfCount, static_cast<int>(expected.size()));
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(door->lists().ConfPaths[i + 1].str(), expected[i]) << "entry " << i + 1;
}

// The long path has 46 characters and keeps its first 40. A repeated number overwrites the earlier
// path, while "P 1 X" has just three words and is passed over, leaving C:\ONE in place. With
// number 3 listed twice, both entries get the directory, as the search doesn't stop at the first
// match.
INSTANTIATE_TEST_SUITE_P(
    Door, PathReading,
    ::testing::Values(
        PathCase{"fourth word",
                 "C 3 A\r\n",
                 "P 3 X C:\\BBS\\MSGS\\LOCAL EXTRA\r\n",
                 {"C:\\BBS\\MSGS\\LOCAL"}},
        PathCase{"cut to 40",
                 "C 3 A\r\n",
                 "P 3 X C:\\A234567890123456789012345678901234567890123\r\n",
                 {"C:\\A234567890123456789012345678901234567"}},
        PathCase{"no entry with that number", "C 3 A\r\n", "P 9 X C:\\NINE\r\n", {""}},
        PathCase{"last line wins", "C 3 A\r\n", "P 3 X C:\\ONE\r\nP 3 X C:\\TWO\r\n", {"C:\\TWO"}},
        PathCase{"every entry with the number",
                 "C 3 A\r\nC 4 B\r\nC 3 C\r\n",
                 "P 3 X C:\\THREE\r\n",
                 {"C:\\THREE", "", "C:\\THREE"}},
        PathCase{"matched by the low 8 bits", "C 4 A\r\n", "P 260 X C:\\FOUR\r\n", {"C:\\FOUR"}},
        PathCase{"comments, blanks and tabs",
                 "C 1 A\r\nC 2 B\r\n",
                 ";P 1 X C:\\NO\r\n\r\n  \r\n\tP\t2\tX\tC:\\TWO\r\n",
                 {"", "C:\\TWO"}},
        PathCase{"Linux line ends",
                 "C 1 A\nC 2 B\n",
                 "; paths\nP 1 X C:\\ONE\nP 2 X C:\\TWO EXTRA\n",
                 {"C:\\ONE", "C:\\TWO"}},
        PathCase{"a line without a path changes nothing",
                 "C 1 A\r\n",
                 "P 1 X C:\\ONE\r\nP 1 X\r\nP 1\r\n",
                 {"C:\\ONE"}}),
    [](const auto& c) { return CaseName(c.param.what); });

}  // namespace
