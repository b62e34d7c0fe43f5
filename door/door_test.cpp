#include "door/door.h"

#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "door/door_texts.h"
#include "kit/testing/test_support.h"
#include "text/macro_unit.h"

namespace {

constexpr char kRight = '\x10';  // marker in key strings below: the local Right key
constexpr char kDown = '\x11';   // the local Down key

struct Message {
  std::string to, from, subject;
  char status = ' ';
  char flag = ' ';
};

std::string HeaderBytes(const std::vector<Message>& messages) {
  std::string bytes;
  for (const Message& m : messages) {
    MessageHeader rec;
    rec.SetTo(ShortStr(m.to));
    rec.SetFrom(ShortStr(m.from));
    rec.SetSubject(ShortStr(m.subject));
    rec.SetStatus(static_cast<std::uint8_t>(m.status));
    rec.SetFlag(static_cast<std::uint8_t>(m.flag));
    bytes.append(reinterpret_cast<const char*>(rec.data()), rec.kSize);
  }
  return bytes;
}

// A list file of n entries numbered 1..n, named C1..Cn.
std::string ListOf(int n) {
  std::string text;
  for (int k = 1; k <= n; ++k)
    text += "CONF " + std::to_string(k) + " C" + std::to_string(k) + "\r\n";
  return text;
}

// Test names from a case's description.
std::string CaseName(const char* what) {
  std::string name;
  for (char c : std::string(what)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

std::string Dots(int n) {
  return std::string(static_cast<std::size_t>(n), '.');
}

// The caller's terminal as most of today's are: 80 columns, 25 rows, and a line that fills the
// last column wraps only when the next character comes (a CR, or a cursor move, before it
// cancels the wrap). It knows the sequences the menu sends; other sequences do nothing.
class LateWrapTerminal {
 public:
  static constexpr int kRows = 25, kColumns = 80;
  LateWrapTerminal() : cells_(kRows, std::string(kColumns, ' ')) {}

  void Feed(std::string_view bytes) {
    for (char ch : bytes) Take(static_cast<unsigned char>(ch));
  }
  std::vector<std::string> Screen() const {
    std::vector<std::string> rows;
    for (std::string r : cells_) {
      while (!r.empty() && r.back() == ' ') r.pop_back();
      rows.push_back(r);
    }
    return rows;
  }
  int scrolls = 0;  // since the screen was last cleared

 private:
  void Take(unsigned char c) {
    if (state_ == 1) {
      state_ = c == '[' ? 2 : 0;
      params_.clear();
      return;
    }
    if (state_ == 2) {
      if ((c >= '0' && c <= '9') || c == ';') {
        params_ += static_cast<char>(c);
        return;
      }
      state_ = 0;
      Sequence(c);
      return;
    }
    if (c == 0x1B) {
      state_ = 1;
    } else if (c == '\r') {
      col_ = 1;
      pending_ = false;
    } else if (c == '\n') {
      LineFeed();
    } else if (c >= 0x20) {
      if (pending_) {
        col_ = 1;
        LineFeed();
      }
      cells_[static_cast<std::size_t>(row_ - 1)][static_cast<std::size_t>(col_ - 1)] =
          static_cast<char>(c);
      if (col_ == kColumns)
        pending_ = true;
      else
        ++col_;
    }
  }
  void LineFeed() {
    pending_ = false;
    if (row_ < kRows) {
      ++row_;
      return;
    }
    cells_.erase(cells_.begin());
    cells_.emplace_back(kColumns, ' ');
    ++scrolls;
  }
  int Param(std::size_t n, int otherwise) const {
    std::size_t start = 0;
    for (std::size_t i = 0; i < n; ++i) {
      start = params_.find(';', start);
      if (start == std::string::npos) return otherwise;
      ++start;
    }
    const std::string p = params_.substr(start, params_.find(';', start) - start);
    return p.empty() || std::stoi(p) == 0 ? otherwise : std::stoi(p);
  }
  void Sequence(unsigned char final) {
    switch (final) {
      case 'H':
        row_ = std::min(Param(0, 1), kRows);
        col_ = std::min(Param(1, 1), kColumns);
        break;
      case 'C':
        col_ = std::min(col_ + Param(0, 1), kColumns);
        break;
      case 'J':
        if (Param(0, 0) == 2) {
          cells_.assign(kRows, std::string(kColumns, ' '));
          scrolls = 0;
        }
        break;
      case 'K':
        cells_[static_cast<std::size_t>(row_ - 1)].replace(
            static_cast<std::size_t>(col_ - 1), static_cast<std::size_t>(kColumns - col_ + 1),
            static_cast<std::size_t>(kColumns - col_ + 1), ' ');
        break;
      case 's':
        saved_row_ = row_;
        saved_col_ = col_;
        break;
      case 'u':
        row_ = saved_row_;
        col_ = saved_col_;
        break;
      default:
        return;  // colours
    }
    pending_ = false;
  }
  std::vector<std::string> cells_;
  int row_ = 1, col_ = 1, saved_row_ = 1, saved_col_ = 1;
  bool pending_ = false;
  int state_ = 0;
  std::string params_;
};

// What a screen shows as the menu's choice: the entry with the highlight's marker (its number),
// the name beside it, and the name after the selection label.
struct ShownChoice {
  int row = 0;       // 1-based screen row of the highlighted entry, 0 when there is none
  int number = 0;    // its number text
  int markers = 0;   // how many entries carry the marker
  std::string name;  // the text after its number, up to the next entry
  std::string joining;
};

ShownChoice ChoiceOn(const std::vector<std::string>& screen) {
  ShownChoice shown;
  const std::string label = door_text::Plain(door_text::SelectionLabel).str().substr(4);
  for (std::size_t r = 0; r < screen.size(); ++r) {
    const std::string& line = screen[r];
    if (line.rfind(label, 0) == 0)
      shown.joining = line.substr(std::min(line.size(), label.size() + 1));
    for (std::size_t col : {std::size_t{2}, std::size_t{41}}) {
      if (line.size() < col + 4 || line[col] != '\xAF' || line[col + 1] != ' ') continue;
      std::size_t end = col + 2;
      while (end < line.size() && std::isdigit(static_cast<unsigned char>(line[end]))) ++end;
      if (end == col + 2 || line.compare(end, 2, ": ") != 0) continue;
      ++shown.markers;
      shown.row = static_cast<int>(r) + 1;
      shown.number = std::stoi(line.substr(col + 2, end - col - 2));
      shown.name = line.substr(end + 2, Door::kNameWidth);
    }
  }
  return shown;
}

// A BBS directory with a conference list and a path file, a started kit and macro unit, and the
// door on them. The status line is off, so screen rows are the caller's rows.
class DoorTest : public ::testing::Test {
 protected:
  explicit DoorTest(int rows = 25) : h(KitHarnessOptions{{"joindoor", "1"}, rows}) {
    h.door.SetStatusLineOn(false);
    h.door.SetGraphics("ANS");
  }

  void WriteList(std::string_view text) { h.dir().WriteFile("BBS/ABC.nfo", text); }
  void WritePaths(std::string_view text) { h.dir().WriteFile("BBS/CONFCFG.1", text); }
  void WriteMessages(std::string_view dir, const std::vector<Message>& messages) {
    h.dir().WriteFile(std::string(dir) + "/MSGBASE/HEADERS.DAT", HeaderBytes(messages));
  }

  // Starts the kit and the macro unit and makes the door; reads the records and the lists.
  void Start() {
    if (!h.dir().Exists("BBS/ABC.nfo")) WriteList(ListOf(5));
    if (!h.dir().Exists("BBS/CONFCFG.1")) WritePaths("");
    ASSERT_EQ(h.Start(), std::nullopt);
    macros = std::make_unique<MacroUnit>(h.kit(), MacroServices::From(h.machine()));
    macros->MacroUnitStart();
    door = std::make_unique<Door>(h.kit(), *macros, DoorServices::From(h.machine()));
    door->HeaderFile = ShortStr(h.dir().Host("BBS/CONFHDR.PCB"));
    // As the flow does first: both screens cleared, the cursor home.
    h.kit().output().WriteColour("@CLS@");
    h.link().TakeSent();
    door->ReadRecords();
    door->ReadConferenceList();
    door->ReadConferencePaths();
  }

  // Keys the sysop presses, one string: kRight and kDown stand for those cursor keys.
  void PressKeys(std::string_view keys) {
    for (char c : keys) {
      if (c == kRight)
        h.PressScan(Scan::Right);
      else if (c == kDown)
        h.PressScan(Scan::Down);
      else
        h.PressKey(static_cast<std::uint8_t>(c));
    }
  }

  // The menu with these keys pressed (they must end with Enter); the chosen position.
  int Choose(std::string_view keys) {
    PressKeys(keys);
    EXPECT_EQ(h.RunToHalt([&] { door->SelectConference(); }), std::nullopt);
    return door->DoorInfo.ConfNumber();
  }

  std::optional<int> RunDoor() {
    return h.RunToHalt([&] { door->Run(); });
  }

  // The caller's screen: everything sent so far, fed to a terminal that wraps late.
  std::vector<std::string> CallerScreen() {
    caller.Feed(h.link().TakeSent());
    return caller.Screen();
  }

  // Both screens show the highlight on DoorInfo.ConfNumber, with its name beside it and after
  // the selection label, on the row the door's layout gives it; the caller's screen never
  // scrolled.
  void ExpectBothScreensShowTheChoice(const std::string& where = "") {
    const int k = door->DoorInfo.ConfNumber();
    const std::string name = door->ConfNames[k].str();
    const std::string joining = name.substr(name.find(' ') + 1);
    const int row = door->HeaderLines + 2 + (k - 1) / 2 - door->FirstShownRow;
    const int windowTop = h.console().WindowTop();
    const std::vector<std::pair<const char*, ShownChoice>> screens = {
        {"local", ChoiceOn(h.Screen())}, {"caller", ChoiceOn(CallerScreen())}};
    for (const auto& [side, shown] : screens) {
      SCOPED_TRACE(std::string(side) + " " + where);
      EXPECT_EQ(shown.markers, 1);
      EXPECT_EQ(shown.number, k);
      EXPECT_EQ(shown.name, name);
      EXPECT_EQ(shown.joining, joining);
      EXPECT_EQ(shown.row, std::string(side) == "local" ? row + windowTop - 1 : row);
    }
    EXPECT_EQ(caller.scrolls, 0) << where;
  }

  LateWrapTerminal caller;

  KitHarness h;
  std::unique_ptr<MacroUnit> macros;
  std::unique_ptr<Door> door;
};

// ---- Conference lists ------------------------------------------------------------------------

struct ListCase {
  const char* what;
  std::string file;
  std::vector<std::pair<int, std::string>> entries;  // number, stored name
};

class ListReading : public DoorTest, public ::testing::WithParamInterface<ListCase> {};

TEST_P(ListReading, GivesTheEntries) {
  WriteList(GetParam().file);
  Start();
  const auto& expected = GetParam().entries;
  ASSERT_EQ(door->ConfCount, static_cast<int>(expected.size()));
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const int k = static_cast<int>(i) + 1;
    EXPECT_EQ(door->ConfNumbers[k], expected[i].first) << "entry " << k;
    EXPECT_EQ(door->ConfNames[k].str(), expected[i].second) << "entry " << k;
    EXPECT_EQ(door->ConfNames[k].size(), 30u) << "entry " << k;
  }
}

std::vector<std::pair<int, std::string>> FirstHundred() {
  std::vector<std::pair<int, std::string>> entries;
  for (int k = 1; k <= 100; ++k) {
    const std::string name = "C" + std::to_string(k);
    entries.push_back({k, Dots(29 - static_cast<int>(name.size())) + " " + name});
  }
  return entries;
}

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
  std::vector<std::string> expected;  // ConfPaths[1..]
};

class PathReading : public DoorTest, public ::testing::WithParamInterface<PathCase> {};

TEST_P(PathReading, GivesThePaths) {
  WriteList(GetParam().list);
  WritePaths(GetParam().paths);
  Start();
  const auto& expected = GetParam().expected;
  ASSERT_EQ(door->ConfCount, static_cast<int>(expected.size()));
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(door->ConfPaths[i + 1].str(), expected[i]) << "entry " << i + 1;
}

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

// ---- Moves -----------------------------------------------------------------------------------

struct MoveCase {
  int count, from;
  Door::Move move;
  int to;
};

class Moves : public ::testing::TestWithParam<MoveCase> {};

TEST_P(Moves, LeadWhereTheTwoColumnsSay) {
  const MoveCase& c = GetParam();
  EXPECT_EQ(Door::MovedPosition(c.move, c.from, c.count), c.to);
}

using M = Door::Move;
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
  EXPECT_EQ(door->DirectJoinPosition(), GetParam().position);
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
  EXPECT_EQ(h.RunToHalt([&] { door->SelectConference(); }), std::nullopt);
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
  EXPECT_EQ(h.RunToHalt([&] { door->SelectConference(); }), std::nullopt);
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
  EXPECT_EQ(h.RunToHalt([&] { door->SelectConference(); }), std::nullopt);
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
  EXPECT_EQ(h.RunToHalt([&] { door->SelectConference(); }), std::nullopt);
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
  EXPECT_EQ(h.RunToHalt([&] { door->SelectConference(); }), std::nullopt);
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
  int RowOf(int k) const { return door->HeaderLines + 2 + (k - 1) / 2 - door->FirstShownRow; }

  // Draws the menu (Enter at once), then moves the highlight over every position with
  // DrawSelection and checks that the list is never disturbed: on a list that fits, every other
  // row stays as the list drew it; on one shown a part at a time, every other entry shown keeps
  // its plain number where the list put it.
  void CheckEveryPosition(int count) {
    WriteList(ListOf(count));
    h.door.SetConfNumber(1);
    Start();
    Choose("\r");
    const bool paged = door->ListRows < (count + 1) / 2;
    // The list as drawn, without the highlight's marker on position 1: what a redraw in the
    // plain form has to leave.
    const std::vector<std::string> drawn = h.Screen();
    std::vector<std::string> listed = drawn;
    EXPECT_EQ(listed[static_cast<std::size_t>(RowOf(1) - 1)].substr(2, 1), "\xAF");
    listed[static_cast<std::size_t>(RowOf(1) - 1)][2] = ' ';
    const std::size_t digits = count > 99 ? 3 : 2;
    for (int k = 1; k <= 2 * door->ListRows && k <= count; ++k) {
      // The list drew the number where the redraw will put it.
      EXPECT_EQ(Cells(RowOf(k), NumberColumn(k), digits), door->NumberText(k).str()) << k;
    }
    for (int k = 1; k <= count; ++k) {
      door->DoorInfo.SetConfNumber(k);
      door->DrawSelection();
      ExpectBothScreensShowTheChoice("at " + std::to_string(k));
      const int row = RowOf(k), col = NumberColumn(k);
      EXPECT_EQ(Cells(row, col - 2, 2 + digits + 2), "\xAF " + door->NumberText(k).str() + ": ")
          << k;
      EXPECT_EQ(h.console().CellAt(row, col).attr, 0x1F) << k;  // white on blue
      for (int j = 2 * door->FirstShownRow + 1;
           j <= count && j <= 2 * (door->FirstShownRow + door->ListRows); ++j) {
        if (j == k) continue;
        if (paged) {
          EXPECT_EQ(Cells(RowOf(j), NumberColumn(j) - 2, 2 + digits),
                    "  " + door->NumberText(j).str())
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
    door->DrawSelection();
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
  EXPECT_EQ(door->HeaderLines, 3);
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
  const int firstRow = door->HeaderLines + 2;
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
  EXPECT_EQ(door->ListRows, c.listRows);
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
    door->DrawSelection();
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
  EXPECT_EQ(door->HeaderLines, 13);
  for (int k = 1; k <= 6; ++k) {
    door->DoorInfo.SetConfNumber(k);
    door->DrawSelection();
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
  EXPECT_EQ(h.RunToHalt([&] { door->SelectConference(); }), std::nullopt);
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
  EXPECT_EQ(h.RunToHalt([&] { door->SelectConference(); }), std::nullopt);
  EXPECT_TRUE(ended);
  EXPECT_GE(h.clock().Ticks() - start, Door::kChatEndTicks);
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
  EXPECT_EQ(h.RunToHalt([&] { door->SelectConference(); }), std::nullopt);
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
  EXPECT_EQ(h.RunToHalt([&] { door->SelectConference(); }), std::nullopt);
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
  EXPECT_EQ(h.RunToHalt([&] { door->SelectConference(); }), std::nullopt);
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

// A fixed text as a caller without ANSI colour receives it: its colour codes send nothing.
std::string WithoutCodes(const ShortStr& text) {
  std::string s = text.str(), out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '@' && i + 1 < s.size() && (s[i + 1] == 'X' || s[i + 1] == 'x')) {
      i += 3;
      continue;
    }
    out += s[i];
  }
  return out;
}
template <std::size_t N>
std::string Caller(const ScrambledText<N>& t) {
  return WithoutCodes(door_text::Plain(t));
}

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
  door->HeaderLines = static_cast<std::uint16_t>(c.headerLines);
  door->ListRows = (c.count + 1) / 2;
  door->FirstShownRow = 0;
  door->PrevSelection = static_cast<std::int8_t>(c.prev);
  door->DoorInfo.SetConfNumber(c.current);
  door->DrawSelection();
  const auto at = [&](int p, int row) {
    return "\x1B[" + std::to_string(c.headerLines + 1 + row) + (p % 2 != 0 ? ";3H" : ";42H");
  };
  const std::string expected = at(c.prev, c.prevRow) + Caller(PlainPrefix) + c.prevText +
                               Caller(PlainSuffix) + at(c.current, c.currentRow) +
                               Caller(HighPrefix) + c.currentText + Caller(HighSuffix) +
                               "\x1B[u\x1B[K C" + std::to_string(c.current) + "\r\n";
  EXPECT_EQ(h.link().Sent(), expected);
  EXPECT_EQ(door->PrevSelection, c.current);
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
  door->DrawSelection();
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
  EXPECT_EQ(door->NumberText(GetParam().k).str(), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Door, NumberTexts,
                         ::testing::Values(NumberCase{99, 1, "01"}, NumberCase{99, 99, "99"},
                                           NumberCase{5, 3, "03"}, NumberCase{100, 1, "001"},
                                           NumberCase{100, 42, "042"},
                                           NumberCase{100, 100, "100"}));

// ---- Recording the choice --------------------------------------------------------------------

TEST_F(DoorTest, RecordingChangesOnlyTheConferenceFields) {
  WriteList("C 1 A\r\nC 7 Local_Talk\r\n");
  WritePaths("P 7 X C:\\BBS\\LOCAL\r\n");
  h.door.SetDoorCommand("J 2");
  h.door.SetConfNumber(1);
  h.door.SetConfName("OLD");
  h.door.SetConfPath("C:\\OLD\\PATH\\THAT\\IS\\LONGER");
  Start();
  const std::string before = h.DropFileBytes();
  Choose("");
  h.RunToHalt([&] { door->RecordChoice(); });
  DoorInfoRecord expected;
  std::copy(before.begin(), before.end(), expected.bytes.begin());
  expected.SetConfNumber(2);
  expected.SetConfPath("C:\\BBS\\LOCAL");
  expected.SetConfName(ShortStr(Dots(19) + " Local Talk"));
  const std::string after = h.DropFileBytes();
  ASSERT_EQ(after.size(), DoorInfoRecord::kSize);
  EXPECT_EQ(after, std::string(reinterpret_cast<const char*>(expected.data()), expected.kSize));
}

// ---- Mail scan -------------------------------------------------------------------------------

class MailScan : public DoorTest {
 protected:
  void StartIn(const std::vector<Message>& messages) {
    WriteMessages("MSG", messages);
    Start();
    door->DoorInfo.SetConfPath(ShortStr(h.dir().Host("MSG")));
  }
  void Scan() {
    EXPECT_EQ(h.RunToHalt([&] { door->ScanMail(); }), std::nullopt);
  }
  std::string Shown() const {
    std::string all;
    for (const auto& r : h.ShownLines()) all += r + "\n";
    return all;
  }
};

TEST_F(MailScan, SummarisesTheBaseAndListsOnlyUnreadMailToTheCallerInAnyCase) {
  StartIn({{"SOMEONE", "A", "one"},
           {"OTHER", "B", "two"},
           {"john doe", "Mary Smith", "Hello John", '*'},
           {"NOBODY", "C", "four"},
           {"EALL", "Sysop", "News", 'R'}});
  Scan();
  EXPECT_EQ(door->RecordTotal, 5);
  EXPECT_EQ(door->FirstMsg, 1);
  EXPECT_EQ(door->LastMsg, 5);
  EXPECT_EQ(door->LastOtherMsg, 5);
  EXPECT_EQ(door->MailCount, 1);
  EXPECT_EQ(door->MailRecords[1], 3);
  const std::string shown = Shown();
  EXPECT_NE(shown.find("Messages in this base: from 1 up to 5 inclusive"), std::string::npos)
      << shown;
  EXPECT_NE(shown.find("Last message to you, read : 5"), std::string::npos) << shown;
  EXPECT_NE(shown.find("Mail for you: see the list below."), std::string::npos) << shown;
  EXPECT_NE(shown.find(" 3      : Mary Smith" + std::string(22, ' ') + ": PRIV8  : Hello John"),
            std::string::npos)
      << shown;
  EXPECT_EQ(shown.find("News"), std::string::npos);
}

TEST_F(MailScan, RowFormat) {
  std::vector<Message> messages(122, Message{"X", "Y", "Z"});
  // The sender field holds at most 30 characters; a subject beyond its 24 columns is shown
  // whole.
  const std::string longSender(30, 'S');
  messages.push_back({"EALL", longSender, "abcdefghijklmnopqrstuvwxyz"});
  StartIn(messages);
  Scan();
  std::string row;
  for (const auto& r : h.ShownLines())
    if (r.rfind(" 123", 0) == 0) row = r;
  EXPECT_EQ(row, " 123    : " + longSender + "  : EALL   : abcdefghijklmnopqrstuvwxyz");
  // Colours on the row: cyan fields, brown colons.
  int r = 1;
  while (h.Row(r) != row) ++r;
  EXPECT_EQ(h.console().CellAt(r, 2).attr, 0x03);
  EXPECT_EQ(h.console().CellAt(r, 9).attr, 0x06);
}

TEST_F(MailScan, AllIsNotForTheCallerAndFlaggedRecordsAreSkipped) {
  StartIn({{"ALL", "A", "to all"},
           {"JOHN DOE", "B", "deleted", ' ', '*'},
           {"John Doe", "C", "kept", ' '},
           {"eall", "D", "echo", '*'},
           {"JOHN DOE", "E", "flagged", ' ', 'X'}});
  Scan();
  EXPECT_EQ(door->FirstMsg, 1);
  EXPECT_EQ(door->LastMsg, 4);
  EXPECT_EQ(door->MailCount, 2);
  EXPECT_EQ(door->MailRecords[1], 3);
  EXPECT_EQ(door->MailRecords[2], 4);
  const std::string shown = Shown();
  EXPECT_NE(shown.find(": EALL   : echo"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("to all"), std::string::npos);
}

TEST_F(MailScan, CallerNamedAllGetsTheAllKind) {
  h.door.SetUserName("ALL");
  StartIn({{"All", "A", "for all"}});
  Scan();
  EXPECT_NE(Shown().find(": ALL    : for all"), std::string::npos) << Shown();
}

TEST_F(MailScan, EmptyHeaderFile) {
  StartIn({});
  Scan();
  const std::string shown = Shown();
  EXPECT_NE(shown.find("from 0 up to 0 inclusive"), std::string::npos) << shown;
  EXPECT_NE(shown.find("read : 0"), std::string::npos) << shown;
  EXPECT_NE(shown.find("Mail for you: none waiting."), std::string::npos) << shown;
  EXPECT_EQ(shown.find("End of the list"), std::string::npos);
}

TEST_F(MailScan, MissingMessageBase) {
  Start();
  door->DoorInfo.SetConfPath(ShortStr(h.dir().Host("NOWHERE")));
  Scan();
  const std::vector<std::string> lines = h.ShownLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("NOWHERE ...."), std::string::npos);
  EXPECT_EQ(lines[1], "   This conference has no message base.");
}

TEST_F(MailScan, SenderAndSubjectRunNoEmbeddedCommands) {
  h.config.SetTextDir(0, ShortStr(h.dir().Host("TXT")));
  h.dir().WriteFile("TXT/SECRET.PCB", "LEAKED\r\n");
  StartIn(
      {{"JOHN DOE", "@TYPE:SECRET@", "@TYPE:SECRET@"}, {"JOHN DOE", "@X0Ccoloured", "for @NAME@"}});
  Scan();
  const std::string shown = Shown();
  EXPECT_EQ(shown.find("LEAKED"), std::string::npos) << shown;
  EXPECT_NE(shown.find(": @TYPE:SECRET@" + std::string(18, ' ') + " : PRIV8  : @TYPE:SECRET@"),
            std::string::npos)
      << shown;
  // Colour and value codes still work: the sender shows in light red, @NAME@ as the name.
  EXPECT_NE(shown.find(": coloured"), std::string::npos) << shown;
  EXPECT_NE(shown.find(": for JOHN DOE"), std::string::npos) << shown;
  EXPECT_NE(h.link().Sent().find("\x1B[1;31;40mcoloured"), std::string::npos);
}

TEST_F(MailScan, ControlCharactersInSenderAndSubjectAreShownNotObeyed) {
  // Another caller's sender and subject with a screen clear, a cursor move, a key
  // reprogramming sequence, a line end and a pause byte; the colour code still works.
  StartIn({{"JOHN DOE", "Eve\x1B[2J", "\x1B[1;1H\x1B[0;68;\"x\";13p\r\n\x01@X0Cend"}});
  // A key waiting: a pause prompt would take it.
  h.link().Type("z");
  Scan();
  const std::string sent = h.link().Sent();
  // The only escape sequences the caller gets are the colour codes' own.
  for (std::size_t at = sent.find('\x1B'); at != std::string::npos;
       at = sent.find('\x1B', at + 1)) {
    const std::size_t end = sent.find_first_not_of("0123456789;", at + 2);
    EXPECT_TRUE(sent.compare(at, 2, "\x1B[") == 0 && end != std::string::npos && sent[end] == 'm')
        << sent.substr(at, 12);
  }
  EXPECT_NE(sent.find("Eve.[2J"), std::string::npos) << sent;
  EXPECT_NE(sent.find(" .[1;1H.[0;68;\"x\";13p...\x1B[1;31;40mend"), std::string::npos) << sent;
  EXPECT_EQ(h.link().line.Available(), 1u);  // no pause prompt ran
  // The sysop sees the glyphs, on one row.
  std::string row;
  for (const auto& r : h.ShownLines())
    if (r.find("Eve") != std::string::npos) row = r;
  EXPECT_NE(row.find("Eve\x1B[2J"), std::string::npos) << row;
  EXPECT_NE(row.find(": \x1B[1;1H\x1B[0;68;\"x\";13p\r\n\x01"
                     "end"),
            std::string::npos)
      << row;
}

TEST_F(MailScan, TheSameCommandInTheHeaderFileRuns) {
  // The control for the test above: the macro unit does run @TYPE: in the sysop's own texts.
  h.config.SetTextDir(0, ShortStr(h.dir().Host("TXT")));
  h.dir().WriteFile("TXT/SECRET.PCB", "LEAKED\r\n");
  h.dir().WriteFile("BBS/CONFHDR.PCB", "@TYPE:SECRET@\r\n");
  Start();
  Choose("\r");
  EXPECT_NE(Shown().find("LEAKED"), std::string::npos);
}

// The scan's writes, byte for byte, for a caller without ANSI colour.
class MailScanWrites : public MailScan {
 protected:
  MailScanWrites() { h.door.SetGraphics("ASC"); }
  std::string Opening() {
    return Caller(door_text::OpenBefore) + door->DoorInfo.ConfPath().str() +
           Caller(door_text::OpenAfter) + "\r\n";
  }
  std::string Summary(const char* first, const char* last, const char* other) {
    using namespace door_text;
    return Caller(SummaryFirst) + first + Caller(SummaryMiddle) + last + Caller(SummaryEnd) +
           "\r\n" + Caller(SummaryOther) + other + "\r\n" + "\r\n";
  }
};

TEST_F(MailScanWrites, NoMail) {
  StartIn({{"SOMEONE", "A", "one"}, {"JOHN DOE", "B", "read", 'R'}});
  Scan();
  EXPECT_EQ(h.link().Sent(), Opening() + Summary("1", "2", "2") + Caller(door_text::ResultStart) +
                                 Caller(door_text::ResultNone) + "\r\n" + "\r\n");
}

TEST_F(MailScanWrites, NoMessageBase) {
  Start();
  door->DoorInfo.SetConfPath(ShortStr(h.dir().Host("NOWHERE")));
  Scan();
  EXPECT_EQ(h.link().Sent(), Opening() + Caller(door_text::NoMessageBase) + "\r\n" + "\r\n");
}

TEST_F(MailScanWrites, Listing) {
  using namespace door_text;
  StartIn({{"OTHER", "A", "not yours"},
           {"john doe", "Mary Smith", "Hello John", '*'},
           {"EALL", "Sysop", "A subject of more than 24 columns"}});
  Scan();
  const std::string rows =
      // Number filled to 6, sender to 31, kind to 6, subject to 24.
      " 2      : Mary Smith" + std::string(21, ' ') + " : PRIV8  : Hello John" +
      std::string(14, ' ') + "\r\n" + " 3      : Sysop" + std::string(26, ' ') + " : " +
      Caller(KindEall) + "   : A subject of more than 24 columns\r\n";
  EXPECT_EQ(h.link().Sent(), Opening() + Summary("1", "3", "0") + Caller(ResultStart) +
                                 Caller(ResultFound) + "\r\n" + Caller(Headings) + "\r\n" + rows +
                                 "\r\n" + Caller(ListClosing) + "\r\n" + "\r\n");
}

TEST_F(MailScan, ListingRowColours) {
  StartIn({{"JOHN DOE", "Mary Smith", "Hello John", '*'}});
  Scan();
  const std::string cyan = "\x1B[0;36;40m", brown = "\x1B[0;33;40m", grey = "\x1B[0;37;40m";
  // The number's colon has its blank in brown before it; the other colons have it in cyan.
  const std::string row = cyan + " 1     " + brown + " :" + cyan + " Mary Smith" +
                          std::string(21, ' ') + " " + brown + ":" + cyan + " PRIV8 " + " " +
                          brown + ":" + cyan + " Hello John" + std::string(14, ' ') + grey + "\r\n";
  EXPECT_NE(h.link().Sent().find(row), std::string::npos) << h.link().Sent();
}

TEST_F(MailScan, MoreThanAThousandMessagesListsTheFirstThousand) {
  std::vector<Message> messages;
  for (int i = 0; i < 1005; ++i) messages.push_back({"JOHN DOE", "F", "S" + std::to_string(i + 1)});
  StartIn(messages);
  Scan();
  EXPECT_EQ(door->MailCount, 1005);
  EXPECT_EQ(door->MailRecords[1000], 1000);
  const std::string sent = h.link().Sent();
  std::size_t rows = 0;
  for (std::size_t at = sent.find("PRIV8"); at != std::string::npos;
       at = sent.find("PRIV8", at + 1))
    ++rows;
  EXPECT_EQ(rows, 1000u);
  EXPECT_NE(sent.find("S1000 "), std::string::npos);
  EXPECT_EQ(sent.find("S1001 "), std::string::npos);
}

TEST_F(MailScan, HeaderFileOfMoreThan32767Records) {
  std::vector<Message> messages(40000, Message{"X", "Y", "Z"});
  messages[39999] = {"JOHN DOE", "Last", "at the end"};
  StartIn(messages);
  Scan();
  EXPECT_EQ(door->RecordTotal, 40000);
  EXPECT_EQ(door->LastMsg, 40000);
  EXPECT_EQ(door->MailCount, 1);
  EXPECT_NE(Shown().find(" 40000  : Last"), std::string::npos) << Shown();
}

// ---- The whole flow --------------------------------------------------------------------------

TEST_F(DoorTest, EmptyConferenceListEndsWithoutAMenu) {
  WriteList(";nothing here\r\n");
  Start();
  const std::string before = h.DropFileBytes();
  EXPECT_EQ(RunDoor(), std::nullopt);
  EXPECT_EQ(h.DropFileBytes(), before);
  const std::vector<std::string> lines = h.ShownLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "  There is no conference for you to join.");
}

TEST_F(DoorTest, HangingUpInTheMenuRecordsNoChoice) {
  WriteList(ListOf(6));
  h.door.SetConfNumber(4);
  h.door.SetConfName("AS THE BBS WROTE IT");
  h.door.SetTimeLeft(1800);
  Start();
  // A move, then the caller is gone: a minute and a half later the carrier drops while the menu
  // waits for the next key.
  h.link().Type("\x1B[C");
  auto hook = h.keyboard().AddIdleHook([&] {
    if (!h.link().line.Carrier()) return;
    h.clock().AdvanceSeconds(90);
    h.link().SetCarrier(false);
  });
  EXPECT_EQ(RunDoor(), 0);
  const DoorInfoRecord after = h.ReadDropFile();
  EXPECT_TRUE(after.CarrierLost());
  EXPECT_EQ(after.ConfNumber(), 4);
  EXPECT_EQ(after.ConfName().str(), "AS THE BBS WROTE IT");
  // The kit's shut-down wrote its copy, with the time left at that moment.
  EXPECT_EQ(after.TimeLeft(), 1800 - 90);
}

TEST_F(DoorTest, DirectJoinRunsToTheMailListing) {
  WriteList("C 1 A\r\nC 2 B\r\nC 3 Third\r\n");
  WritePaths(("P 3 X " + h.dir().Host("MSG3") + "\r\n").c_str());
  WriteMessages("MSG3", {{"JOHN DOE", "Sysop", "Welcome", '*'}});
  h.door.SetDoorCommand("J 3");
  h.door.SetTimeLeft(1800);
  Start();
  // Time passes during the call; at the normal end the kit's shut-down, which would store the
  // time left, does not run.
  h.clock().AdvanceSeconds(60);
  EXPECT_EQ(RunDoor(), std::nullopt);
  const DoorInfoRecord after = h.ReadDropFile();
  EXPECT_EQ(after.TimeLeft(), 1800);
  EXPECT_FALSE(after.CarrierLost());
  EXPECT_EQ(after.ConfNumber(), 3);
  EXPECT_EQ(after.ConfName().str(), Dots(24) + " Third");
  EXPECT_EQ(after.ConfPath().str(), h.dir().Host("MSG3").substr(0, 40));
  std::string shown;
  for (const auto& r : h.ShownLines()) shown += r + "\n";
  EXPECT_NE(shown.find("Welcome"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("Third"), std::string::npos) << shown;  // the menu was never shown
  // Both clears send the caller's cursor home as well: a terminal that clears without homing
  // would otherwise draw the listing (and the menu's rows) below whatever it showed before.
  const std::string sent = h.link().Sent();
  ASSERT_NE(sent.find("\x1B[2J"), std::string::npos);
  for (std::size_t at = sent.find("\x1B[2J"); at != std::string::npos;
       at = sent.find("\x1B[2J", at + 1))
    EXPECT_EQ(sent.substr(at + 4, 3), "\x1B[H") << at;
}

}  // namespace
