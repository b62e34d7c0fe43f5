/*
 * Drives a Board with the messages a door would send and checks what comes back: the list as JSON,
 * the calls that ended, and the updates a Watch gives one browser. No socket or thread takes part.
 * The times in milliseconds are plain arguments, so a test steps over an interval or a minute by
 * passing a larger number. A door is started first, then given its Info and then its frames, since
 * the Info makes the screen that frames are drawn on. The Watch keeps its own record of what it
 * has sent, so the order of its calls within a test matters.
 */
#include "web/board.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>

namespace {

using web::Board;
using web::Watch;

// Only the caller tells one Info from another: the node stays 1 whichever node a test starts the
// door on. The 25 rows, the program and the start time turn up again in expected texts below, so a
// change here must be made there too.
view::Info InfoOf(const std::string& caller) {
  view::Info i;
  i.node = 1;
  i.rows = 25;
  i.caller = caller;
  i.program = "joindoor_fossil";
  i.started = 1798000000;
  return i;
}

// Puts the text in a single run on one row, without wrapping, and leaves the cursor just after it:
// "ab" at column 10 gives cursor column 12.
view::Frame FrameWith(int row, int col, const std::string& text, std::uint8_t attr) {
  view::Frame f;
  f.cursorRow = row;
  f.cursorCol = col + static_cast<int>(text.size());
  view::Run r;
  r.row = row;
  r.col = col;
  // Taken as unsigned so that a byte of 80h or more does not turn negative on its way into the
  // cell.
  for (unsigned char c : text) r.cells.push_back(Cell{c, attr});
  f.runs.push_back(r);
  return f;
}

// The runs of a cells message, as "row,col:n" for each, n its cell count.
std::string RunsOf(const std::string& json) {
  std::string out;
  // The third part must itself be a bracketed list, which keeps the four plain numbers of "cursor"
  // from matching as a run.
  std::regex run(R"(\[(\d+),(\d+),\[([0-9,]*)\]\])");
  for (auto it = std::sregex_iterator(json.begin(), json.end(), run); it != std::sregex_iterator();
       ++it) {
    std::string cells = (*it)[3];
    // Each cell is two numbers, a codepoint and an attribute, so "121,7" has one comma, two
    // numbers and one cell. An empty list is caught first, as the comma count plus one would make
    // it one number.
    std::size_t numbers = cells.empty() ? 0 : std::count(cells.begin(), cells.end(), ',') + 1;
    if (!out.empty()) out += ' ';
    out += (*it)[1].str() + "," + (*it)[2].str() + ":" + std::to_string(numbers / 2);
  }
  return out;
}

// Each test starts with one door on node 1 of /srv/bbs, with JOHN DOE as caller and "Hello" on its
// first row. That door counts in every total the tests expect, such as the 3 nodes after two more
// are started.
class BoardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    id = board.Started("/srv/bbs", 1);
    board.Take(id, InfoOf("JOHN DOE"), 0);
    board.Take(id, FrameWith(1, 1, "Hello", 0x1F), 0);
  }
  Board board;
  int id = 0;
};

TEST_F(BoardTest, ABrowserGetsTheWholeScreenFirstThenOnlyWhatChanged) {
  Watch w(100);
  ASSERT_TRUE(w.NodesUpdate(board, true, 5).has_value());
  auto first = w.NextCells(board, 1000);
  ASSERT_TRUE(first.has_value());
  EXPECT_NE(first->find("\"full\":true"), std::string::npos);
  std::string whole;
  // Builds "1,1:80 2,1:80" and so on to "25,1:80": a full update has one run of 80 cells for each
  // row, blank rows included.
  for (int row = 1; row <= 25; ++row) whole += (row > 1 ? " " : "") + std::to_string(row) + ",1:80";
  EXPECT_EQ(RunsOf(*first), whole) << "every row whole";
  // 'H' is 72 in Unicode and in code page 437; the attribute comes with it.
  EXPECT_NE(first->find("[1,1,[72,31,101,31,108,31"), std::string::npos) << *first;
  EXPECT_FALSE(w.NextCells(board, 1000).has_value()) << "nothing changed";
  EXPECT_FALSE(w.Behind(board));

  board.Take(id, FrameWith(3, 10, "ab", 0x07), 0);
  EXPECT_TRUE(w.Behind(board));
  // 1200 is past the interval that began with the update at 1000. At 1050, say, the change would
  // still be held back.
  auto next = w.NextCells(board, 1200);
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(RunsOf(*next), "3,10:2");
  EXPECT_NE(next->find("\"full\":false"), std::string::npos);
  EXPECT_NE(next->find("\"cursor\":[3,12,"), std::string::npos) << *next;
}

TEST_F(BoardTest, ABrowserThatFallsBehindGetsOneUpdateWithEveryChangeAtMostOncePerInterval) {
  Watch w(100);
  w.NodesUpdate(board, true, 5);
  ASSERT_TRUE(w.NextCells(board, 1000).has_value());
  // Three frames while the browser is still within its interval: nothing goes yet ...
  board.Take(id, FrameWith(2, 1, "x", 0x07), 0);
  board.Take(id, FrameWith(2, 1, "y", 0x07), 0);
  board.Take(id, FrameWith(5, 70, "zz", 0x07), 0);
  EXPECT_FALSE(w.NextCells(board, 1050).has_value());
  EXPECT_TRUE(w.Behind(board)) << "but it is worth waking later";
  EXPECT_EQ(w.NextDue(board, 1050), 1100) << "when its interval is over, not before";
  // ... then one update holds the screen as it is now: 'y' (not 'x') and the last run.
  auto got = w.NextCells(board, 1100);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(RunsOf(*got), "2,1:1 5,70:2");
  // 121 is "y" and 7 is the attribute 0x07.
  EXPECT_NE(got->find("[2,1,[121,7]]"), std::string::npos) << *got;
  EXPECT_FALSE(w.NextCells(board, 1300).has_value());
  EXPECT_EQ(w.NextDue(board, 1300), std::nullopt) << "nothing to wake for";
  board.Take(id, FrameWith(2, 1, "q", 0x07), 0);
  EXPECT_EQ(w.NextDue(board, 1300), 1300) << "its interval is over: at once";
  board.Take(board.Started("/srv/bbs", 9), InfoOf("NEW"), 0);
  EXPECT_EQ(w.NextDue(board, 1301), 1301) << "the list changed";
}

TEST_F(BoardTest, ANewDoorOnTheNodeStartsTheBrowserAfresh) {
  Watch w(100);
  w.NodesUpdate(board, true, 5);
  ASSERT_TRUE(w.NextCells(board, 1000).has_value());
  // The same board, node and user as the fixture's door, so the new door takes its place under a
  // new id.
  const int next = board.Started("/srv/bbs", 1);
  EXPECT_NE(next, id);
  board.Take(next, InfoOf("JANE ROE"), 0);
  board.Take(next, FrameWith(1, 1, "Hello", 0x1F), 0);  // the same cells, but another door
  auto nodes = w.NodesUpdate(board, true, 5);
  ASSERT_TRUE(nodes.has_value());
  EXPECT_NE(nodes->find("JANE ROE"), std::string::npos);
  EXPECT_EQ(nodes->find("JOHN DOE"), std::string::npos) << "the new door replaces the old";
  // Only 10 ms after the last update, well within the interval of 100. The interval runs for each
  // door apart, and nothing has been sent for this id yet, so there is neither a wait nor a shadow
  // to compare with.
  auto got = w.NextCells(board, 1010);
  ASSERT_TRUE(got.has_value()) << "the new door's screen is sent whole, interval or not";
  EXPECT_NE(got->find("\"full\":true"), std::string::npos);
}

TEST_F(BoardTest, AnEndedDoorStaysAMinuteWithItsCodeAndReason) {
  board.Take(id, view::Ended{3, "Carrier lost"}, 10'000);
  const int other = board.Started("/srv/bbs", 2);
  board.Take(other, InfoOf("X"), 10'000);
  // No Ended came before this, so the reason is the one given here and the code is -1.
  board.Gone(other, "the door ended without saying why", 10'000);
  std::string json = board.NodesJson(true, 5);
  EXPECT_NE(json.find("\"ended\":true,\"code\":3,\"reason\":\"Carrier lost\""), std::string::npos)
      << json;
  EXPECT_NE(json.find("\"code\":-1,\"reason\":\"the door ended without saying why\""),
            std::string::npos);
  // Both doors ended at 10 000, so at 69 999 they are still listed and at 70 000 they are gone:
  // the minute's last millisecond is the limit itself.
  board.Expire(10'000 + web::kEndedShownMillis - 1);
  EXPECT_EQ(board.Nodes().size(), 2u);
  board.Expire(10'000 + web::kEndedShownMillis);
  EXPECT_TRUE(board.Nodes().empty());
}

// The calls that ended stay listed, with their reasons, after their nodes have left the board:
// the latest fifty of each board, the latest first, each board's apart from the other's.
TEST_F(BoardTest, TheLastFiftyEndedCallsOfEachBoardAreKept) {
  long long wall = 1798000100;
  // The clock is captured by reference, so each step of wall below shows in the next end recorded.
  // It is apart from the milliseconds passed to Take and Gone, which stay 0 here.
  board.SetWallClock([&wall] { return wall; });
  board.Take(id, view::Ended{0, "joined"}, 0);
  for (int i = 1; i <= 60; ++i) {
    ++wall;
    // Odd calls go to /srv/bbs and even ones to /srv/another, over nodes 1 to 3, so later doors
    // keep replacing ended ones. The record of a call must outlive that as well as the expiry.
    const int door = board.Started(i % 2 ? "/srv/bbs" : "/srv/another", 1 + i % 3);
    board.Take(door, InfoOf("CALLER " + std::to_string(i)), 0);
    if (i % 5 == 0)
      board.Gone(door, "the door ended without saying why", 0);
    else
      board.Take(door, view::Ended{i, "carrier lost"}, 0);
    board.Gone(door, "gone after its end", 0);  // an end is recorded once
  }
  board.Expire(web::kEndedShownMillis);
  EXPECT_TRUE(board.Nodes().empty());
  // A reference into the board, not a copy, so the lookups after the next loop see the calls added
  // there.
  const auto& calls = board.EndedCalls();
  ASSERT_EQ(calls.size(), 2u);
  const auto& bbs = calls.at({"/srv/bbs", ""});
  const auto& another = calls.at({"/srv/another", ""});
  ASSERT_EQ(bbs.size(), 31u) << "JOHN DOE's and 30 odd ones";
  EXPECT_EQ(bbs.back().info.caller, "JOHN DOE");
  EXPECT_EQ(bbs.back().end.reason, "joined");
  ASSERT_EQ(another.size(), 30u);
  EXPECT_EQ(another.front().info.caller, "CALLER 60");
  EXPECT_EQ(another.front().end.code, -1);
  EXPECT_EQ(another.front().end.reason, "the door ended without saying why");
  // The clock went up once for each of the 60 calls: 1798000100 + 60.
  EXPECT_EQ(another.front().endedAt, 1798000160);
  EXPECT_EQ(another.back().info.caller, "CALLER 2");

  for (int i = 61; i <= 100; ++i) {
    const int door = board.Started("/srv/bbs", 1);
    board.Take(door, InfoOf("CALLER " + std::to_string(i)), 0);
    board.Take(door, view::Ended{0, "time used up"}, 0);
  }
  ASSERT_EQ(calls.at({"/srv/bbs", ""}).size(), web::kEndedCallsKept);
  EXPECT_EQ(calls.at({"/srv/bbs", ""}).front().info.caller, "CALLER 100");
  // 31 calls and 40 more make 71, of which 50 stay: callers 100 down to 61, then the ten odd ones
  // from 59 down to 41. Caller 39 is the first to drop out.
  EXPECT_EQ(calls.at({"/srv/bbs", ""}).back().info.caller, "CALLER 41");
  EXPECT_EQ(calls.at({"/srv/another", ""}).size(), 30u);

  const std::string json = board.NodesJson(true, 5);
  EXPECT_NE(json.find("\"calls\":[{\"board\":\"/srv/another\",\"node\":1,\"caller\":"
                      "\"CALLER 60\",\"program\":\"joindoor_fossil\",\"conference\":\"\","
                      "\"started\":1798000000,\"ended\":1798000160,\"code\":-1,"),
            std::string::npos)
      << json.substr(0, 400);
  EXPECT_NE(json.find("\"caller\":\"CALLER 100\""), std::string::npos);
  EXPECT_EQ(json.find("\"caller\":\"CALLER 39\""), std::string::npos) << "fifty a board";
}

// A thousand doors on four boards: the first message fits in 300 kB, and screens go only for the
// nodes in sight (the first few until the browser says), the node open full size among them.
TEST(BoardOfAThousand, TheListIsSmallAndOnlyScreensInSightGo) {
  Board board;
  std::vector<int> ids;
  for (int b = 0; b < 4; ++b) {
    const std::string path = "/srv/bbs" + std::to_string(b) + "/views/bbs" + std::to_string(b);
    for (int node = 1; node <= 250; ++node) {
      const int id = board.Started(path, node, "bbs");
      view::Info info = InfoOf("CALLER NUMBER " + std::to_string(id));
      info.conference = "Main Board Conference";
      info.terminal = "UTF-8, 80x25, xterm-256color";
      board.Take(id, info, 0);
      board.Take(id, FrameWith(1, 1, "Welcome to the door", 0x1F), 0);
      ids.push_back(id);
    }
  }
  Watch w(100);
  auto nodes = w.NodesUpdate(board, true, 5);
  ASSERT_TRUE(nodes.has_value());
  EXPECT_LE(nodes->size(), 300'000u);
  // Holds only while a new Board counts its ids from 1, as the caller's number is the door's id.
  EXPECT_NE(nodes->find("CALLER NUMBER 1000"), std::string::npos);

  // Asks for updates at one moment until none is left, and gives the ids in the order sent with
  // the total size. It comes to an end because a door just sent has nothing new at that same time.
  auto cellsOf = [&](long long now) {
    std::vector<int> sent;
    std::size_t bytes = 0;
    while (auto c = w.NextCells(board, now)) {
      // The 5 skips the characters of "id": with its quotes and colon, and stoi stops at the comma
      // after the number.
      sent.push_back(std::stoi(c->substr(c->find("\"id\":") + 5)));
      bytes += c->size();
    }
    return std::pair{sent, bytes};
  };
  auto [first, bytes] = cellsOf(1000);
  EXPECT_EQ(first.size(), Watch::kFirstInSight) << "until the browser says what it sees";
  EXPECT_LE(nodes->size() + bytes, 600'000u);

  w.SetInSight({ids[500], ids[501], ids[502]});
  w.SetOpen(ids[999]);
  auto [seen, _] = cellsOf(2000);
  EXPECT_EQ(seen, (std::vector<int>{ids[500], ids[501], ids[502], ids[999]}));
  for (int id : ids) board.Take(id, FrameWith(2, 1, "changed", 0x07), 0);
  // All four were sent at 2000, so the next is due at 2000 + 100, although all thousand doors have
  // changed.
  EXPECT_EQ(w.NextDue(board, 2050), 2100);
  auto [again, more] = cellsOf(2100);
  EXPECT_EQ(again.size(), 4u) << "changes out of sight cost this browser nothing";
  // An empty list is an answer too: it means no screen is in sight, unlike a browser that has not
  // said yet and gets the first node.
  w.SetInSight({});
  w.SetOpen(0);
  for (int id : ids) board.Take(id, FrameWith(3, 1, "again", 0x07), 0);
  EXPECT_EQ(w.NextDue(board, 3000), std::nullopt);
  EXPECT_FALSE(w.NextCells(board, 3000).has_value());
}

// The doors are started in the order John, Jane, Mary but listed as Jane, John, Mary: by board
// path first, then by node, not by id.
TEST_F(BoardTest, TwoBoardsEachWithANodeOneAreListedByBoardAndNode) {
  const int other = board.Started("/srv/another", 1);
  board.Take(other, InfoOf("JANE ROE"), 0);
  const int second = board.Started("/srv/bbs", 2);
  board.Take(second, InfoOf("MARY MAJOR"), 0);
  std::string json = board.NodesJson(true, 5);
  EXPECT_EQ(board.Nodes().size(), 3u);
  std::size_t jane = json.find("JANE ROE"), john = json.find("JOHN DOE"),
              mary = json.find("MARY MAJOR");
  ASSERT_NE(jane, std::string::npos);
  EXPECT_LT(jane, john);
  EXPECT_LT(john, mary);
  EXPECT_NE(
      json.find("{\"id\":" + std::to_string(other) + ",\"node\":1,\"board\":\"/srv/another\""),
      std::string::npos)
      << json;
}

// Root's server sees every user's doors: the same board's node 1 of two users is two doors, each
// named with its user.
TEST_F(BoardTest, TheDoorsOfTwoUsersAreTwoAndNameTheirUser) {
  const int bbs = board.Started("/srv/bbs", 1, "bbs");
  const int alice = board.Started("/srv/bbs", 1, "alice");
  EXPECT_EQ(board.Nodes().size(), 3u);
  std::string json = board.NodesJson(true, 5);
  for (int door : {bbs, alice}) {
    const std::string user = door == bbs ? "bbs" : "alice";
    // The comma after the number keeps id 1 from being found in id 10.
    const std::size_t at = json.find("{\"id\":" + std::to_string(door) + ",");
    ASSERT_NE(at, std::string::npos) << json;
    EXPECT_NE(json.find("\"user\":\"" + user + "\"}", at), std::string::npos) << json;
  }
  EXPECT_NE(json.find("{\"id\":" + std::to_string(id) + ","), std::string::npos)
      << "a door of the server's own user is another door again";
}

TEST_F(BoardTest, ABoardPathThatIsNotUtf8IsSentAsUtf8) {
  // The literal is split because a hex escape takes every hex digit that follows, and the "b" of
  // "bs" is one. The lone byte E9 is not valid UTF-8 and comes out as EF BF BD, the replacement
  // character U+FFFD.
  board.Started(
      "/srv/b\xe9"
      "bs",
      3);
  std::string json = board.NodesJson(true, 5);
  EXPECT_NE(json.find("\"board\":\"/srv/b\xef\xbf\xbd"
                      "bs\""),
            std::string::npos)
      << json;
}

TEST_F(BoardTest, TheCallersTerminalIsListedWhenTheDoorKnowsIt) {
  EXPECT_NE(board.NodesJson(false, 5).find("\"terminal\":\"\""), std::string::npos);
  view::Info info = InfoOf("JOHN DOE");
  info.terminal = "UTF-8, 80x24, <xterm>";
  // A second Info for a door already on the board replaces what the list says of it.
  board.Take(id, info, 0);
  const std::string json = board.NodesJson(false, 5);
  EXPECT_NE(json.find(R"("terminal":"UTF-8, 80x24, \u003cxterm\u003e")"), std::string::npos)
      << json;
}

TEST_F(BoardTest, EveryTextFromADoorIsEscaped) {
  // The caller's bytes are code page 437: 01h becomes a face and 81h a u with two dots, both sent
  // as UTF-8. So 01h is not written as a control escape here, while the markup, the quote and the
  // backslash are escaped.
  board.Take(id, InfoOf("<img src=x onerror=alert(1)>\"\\\x01\x81"), 0);
  std::string json = board.NodesJson(false, 5);
  EXPECT_NE(json.find(R"("caller":"\u003cimg src=x onerror=alert(1)\u003e\"\\☺ü")"),
            std::string::npos)
      << json;
  EXPECT_EQ(json.find('<'), std::string::npos);
  EXPECT_NE(json.find("\"steer\":false"), std::string::npos);
  EXPECT_NE(json.find("\"program\":\"joindoor_fossil\",\"started\":1798000000"), std::string::npos);
}

// Takes UTF-8, so the three bytes of the face pass unchanged. 7Fh is escaped along with the
// controls below 20h, and the slash of a closing tag is left alone because its angle brackets are
// already escapes.
TEST(JsonString, ControlsQuotesAndMarkupAreEscapes) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"", "\"\""},
      {"plain", "\"plain\""},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\n\t\x1f\x7f", R"("\u000a\u0009\u001f\u007f")"},
      {"</script>&", R"("\u003c/script\u003e\u0026")"},
      {"\xe2\x98\xba", "\"\xe2\x98\xba\""},
  };
  for (const Case& c : cases) EXPECT_EQ(web::JsonString(c.in), c.out) << c.in;
}

}  // namespace
