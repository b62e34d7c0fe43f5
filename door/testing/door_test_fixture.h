#pragma once
// DoorTest: the fixture of the door's tests. A BBS directory with a conference list and a path
// file, a started kit and macro unit, and the door on them; a caller's terminal that wraps late
// (LateWrapTerminal) to read what the caller sees, and what the menu shows as its choice.
//
//   WriteList(ListOf(12)); Start();   // records and lists read, as the flow does first
//   Choose("3\r") == 3               // the menu with these keys
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "door/door.h"
#include "door/door_texts.h"
#include "kit/testing/test_support.h"
#include "text/macro_unit.h"

inline constexpr char kRight = '\x10';  // marker in key strings below: the local Right key
inline constexpr char kDown = '\x11';   // the local Down key

struct Message {
  std::string to, from, subject;
  char status = ' ';
  char flag = ' ';
};

inline std::string HeaderBytes(const std::vector<Message>& messages) {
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
inline std::string ListOf(int n) {
  std::string text;
  for (int k = 1; k <= n; ++k)
    text += "CONF " + std::to_string(k) + " C" + std::to_string(k) + "\r\n";
  return text;
}

// Test names from a case's description.
inline std::string CaseName(const char* what) {
  std::string name;
  for (char c : std::string(what)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

inline std::string Dots(int n) {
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

inline ShownChoice ChoiceOn(const std::vector<std::string>& screen) {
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
      shown.name = line.substr(end + 2, ConferenceLists::kNameWidth);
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
    door->selector().HeaderFile = ShortStr(h.dir().Host("BBS/CONFHDR.PCB"));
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
    EXPECT_EQ(h.RunToHalt([&] { door->selector().SelectConference(); }), std::nullopt);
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
    const std::string name = door->lists().ConfNames[k].str();
    const std::string joining = name.substr(name.find(' ') + 1);
    const int row = door->selector().HeaderLines + 2 + (k - 1) / 2 - door->selector().FirstShownRow;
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

// A fixed text as a caller without ANSI colour receives it: its colour codes send nothing.
inline std::string WithoutCodes(const ShortStr& text) {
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
inline std::string Caller(const ScrambledText<N>& t) {
  return WithoutCodes(door_text::Plain(t));
}
