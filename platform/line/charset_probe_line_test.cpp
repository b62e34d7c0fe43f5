#include "platform/line/charset_probe_line.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/line/host_line.h"
#include "platform/testing/memory_line.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::string kCpr = "\x1B[6n";

// A terminal played from a recording: the i-th cursor report the probe asks for is answered
// with the recording's i-th answer, `delayMs` after the question went out, in pieces `chunk`
// bytes long a millisecond apart (0: whole). Keys the caller types are queued at given times.
class Recorded {
 public:
  Recorded(std::vector<std::string> answers, int delayMs, std::size_t chunk)
      : answers_(std::move(answers)), delay_(delayMs), chunk_(chunk) {}

  std::unique_ptr<CharsetProbeLine> Make() {
    auto raw = std::make_unique<MemoryLine>();
    raw_ = raw.get();
    CharsetProbeLine::Timing timing{[this] { return now_; }, [this](Line&, int ms) { Wait(ms); }};
    return std::make_unique<CharsetProbeLine>(std::move(raw), timing);
  }
  // The caller's bytes, typed at `at` ms.
  void TypeAt(std::int64_t at, std::string bytes) { due_.push_back({at, std::move(bytes)}); }
  // Time passes (after the probe) up to `until`.
  void RunUntil(std::int64_t until) {
    while (now_ < until) Wait(static_cast<int>(until - now_));
  }
  std::int64_t Now() const { return now_; }
  MemoryLine& raw() { return *raw_; }
  // Everything the terminal was sent so far.
  const std::string& Sent() {
    sent_ += raw_->TakeSent();
    return sent_;
  }

 private:
  void Wait(int ms) {
    // New questions are answered.
    Sent();
    std::size_t asked = 0;
    for (std::size_t at = sent_.find(kCpr); at != std::string::npos; at = sent_.find(kCpr, at + 1))
      ++asked;
    for (; answered_ < asked && answered_ < answers_.size(); ++answered_) {
      const std::string& a = answers_[answered_];
      // A terminal writes one answer after the other, never two at once.
      const std::size_t step = chunk_ == 0 ? a.size() : chunk_;
      std::int64_t at = std::max(now_ + delay_, free_at_);
      for (std::size_t i = 0; i < a.size(); i += step, ++at)
        due_.push_back({at, a.substr(i, step)});
      free_at_ = at;
    }
    std::int64_t next = now_ + ms;
    for (const auto& d : due_)
      if (d.first > now_ && d.first < next) next = d.first;
    now_ = next;
    for (auto it = due_.begin(); it != due_.end();) {
      if (it->first <= now_) {
        raw_->Type(it->second);
        it = due_.erase(it);
      } else {
        ++it;
      }
    }
  }

  std::vector<std::string> answers_;
  int delay_;
  std::size_t chunk_;
  MemoryLine* raw_ = nullptr;
  std::int64_t now_ = 0;
  std::size_t answered_ = 0;
  std::int64_t free_at_ = 0;
  std::string sent_;
  std::vector<std::pair<std::int64_t, std::string>> due_;
};

std::string ReadAll(Line& line) {
  std::string out;
  while (line.Available() > 0) out += static_cast<char>(line.Read());
  return out;
}

// How each terminal answers the probe's four cursor reports (where the cursor is, where it is
// after the UTF-8 mark EF BB BF, where home is, where the bottom right corner is), with the
// caller's cursor at the start of a row, as each terminal's own documentation or source
// describes its reports (CSI row ; col R, counted from 1 unless said otherwise).
struct TerminalCase {
  const char* name;
  std::vector<std::string> answers;
  int delayMs;
  std::size_t chunk;
  bool utf8;
  int rows, cols;  // 0: not measured
};

const std::vector<TerminalCase>& Terminals() {
  static const std::vector<TerminalCase> cases = {
      // xterm in a UTF-8 locale: U+FEFF has no width (its wcwidth table), the cursor stays.
      {"xterm, UTF-8", {"\x1B[1;1R", "\x1B[1;1R", "\x1B[1;1R", "\x1B[24;80R"}, 1, 0, true, 24, 80},
      // VTE-based terminals (GNOME Terminal and the like) give U+FEFF no cell either.
      {"VTE, UTF-8, cursor on row 7",
       {"\x1B[7;1R", "\x1B[7;1R", "\x1B[1;1R", "\x1B[43;132R"},
       1,
       0,
       true,
       43,
       132},
      // tmux answers for its pane itself, UTF-8 with zero-width U+FEFF.
      {"tmux pane", {"\x1B[3;1R", "\x1B[3;1R", "\x1B[1;1R", "\x1B[50;120R"}, 2, 0, true, 50, 120},
      // PuTTY with its UTF-8 translation (its default).
      {"PuTTY, UTF-8", {"\x1B[2;1R", "\x1B[2;1R", "\x1B[1;1R", "\x1B[24;80R"}, 3, 0, true, 24, 80},
      // PuTTY set to a one-byte translation shows each of the three bytes.
      {"PuTTY, one-byte translation",
       {"\x1B[2;1R", "\x1B[2;4R", "\x1B[1;1R", "\x1B[24;80R"},
       3,
       0,
       false,
       24,
       80},
      // A BBS terminal of the code page 437 kind answers CPR and shows three glyphs.
      {"BBS terminal, code page 437",
       {"\x1B[1;1R", "\x1B[1;4R", "\x1B[1;1R", "\x1B[25;80R"},
       5,
       0,
       false,
       25,
       80},
      // A terminal whose reports count from 0: home is 0;0, the corner 24;79 on 25 x 80.
      {"counts from 0, code page 437",
       {"\x1B[0;0R", "\x1B[0;3R", "\x1B[0;0R", "\x1B[24;79R"},
       2,
       0,
       false,
       25,
       80},
      {"counts from 0, UTF-8",
       {"\x1B[4;0R", "\x1B[4;0R", "\x1B[0;0R", "\x1B[23;79R"},
       2,
       0,
       true,
       24,
       80},
      // A UTF-8 terminal with an older width table gives U+FEFF one cell.
      {"UTF-8, U+FEFF one cell wide",
       {"\x1B[1;1R", "\x1B[1;2R", "\x1B[1;1R", "\x1B[24;80R"},
       1,
       0,
       true,
       24,
       80},
      // Over a slow link the reports come cut into single bytes, each its own read.
      {"xterm, answers byte by byte",
       {"\x1B[1;1R", "\x1B[1;1R", "\x1B[1;1R", "\x1B[24;80R"},
       40,
       1,
       true,
       24,
       80},
      // The DEC form with a page number.
      {"DECXCPR with a page",
       {"\x1B[?5;1;1R", "\x1B[?5;4;1R", "\x1B[?1;1;1R", "\x1B[?24;80;1R"},
       2,
       0,
       false,
       24,
       80},
      // An old 8-bit machine's terminal, or a plain socket: no answer at all.
      {"answers nothing", {}, 0, 0, false, 0, 0},
  };
  return cases;
}

TEST(CharsetProbeLine, EachTerminalsAnswersLeadToItsCharset) {
  for (const auto& t : Terminals()) {
    SCOPED_TRACE(t.name);
    Recorded term(t.answers, t.delayMs, t.chunk);
    auto line = term.Make();
    std::vector<std::string> notes;
    std::string found;
    line->WatchTerminal({[&](std::string_view n) { notes.emplace_back(n); },
                         [&](std::string_view f) { found = f; }});
    line->Write(0xC4);  // the door's first output: a box line
    ASSERT_TRUE(line->Decision().has_value());
    EXPECT_EQ(line->Decision()->utf8, t.utf8);
    const auto& size = line->Decision()->size;
    EXPECT_EQ(size ? size->row : 0, t.rows);
    EXPECT_EQ(size ? size->col : 0, t.cols);
    // The door's byte went out after the questions, in the charset decided.
    const std::string sent = term.Sent();
    EXPECT_EQ(sent.substr(sent.size() - (t.utf8 ? 3 : 1)), t.utf8 ? "\u2500" : "\xC4");
    EXPECT_EQ(sent.rfind("\x1B[6n", 0), 0u) << "the first question comes first";
    // Never a hang: a terminal that answers waits at most its own replies, one that does not
    // the first question's deadline.
    if (t.answers.empty()) {
      EXPECT_LE(term.Now(), CharsetProbeLine::kWholeMs);
      EXPECT_EQ(sent, kCpr + "\xEF\xBB\xBF" + kCpr + "\xC4") << "nothing moved, nothing to tidy";
    } else {
      EXPECT_LT(term.Now(), 4 * (t.delayMs + 20));
      // The cursor goes back where it was (counted from 1), and three glyphs are blanked.
      const auto& start = line->Decision()->start;
      ASSERT_TRUE(start.has_value());
      const std::string back =
          "\x1B[" + std::to_string(start->row) + ";" + std::to_string(start->col) + "H";
      const std::string tidy = t.utf8 ? back : back + "   " + back;
      EXPECT_NE(sent.find("\x1B[999;999H\x1B[6n" + tidy), std::string::npos) << sent;
    }
    EXPECT_EQ(ReadAll(*line), "") << "no answer reaches the door";
    EXPECT_EQ(found.substr(0, 5), t.utf8 ? "UTF-8" : "CP437");
    ASSERT_FALSE(notes.empty());
    EXPECT_NE(notes.back().find(t.utf8 ? "decided UTF-8" : "decided code page 437"),
              std::string::npos)
        << notes.back();
  }
}

TEST(CharsetProbeLine, KeysTypedDuringTheProbeReachTheDoorInOrder) {
  Recorded term({"\x1B[1;1R", "\x1B[1;1R", "\x1B[1;1R", "\x1B[24;80R"}, 10, 3);
  term.TypeAt(1, "ab");
  term.TypeAt(5, "\x1B[A");      // an arrow key, between a question and its answer
  term.TypeAt(30, "c\xC3\xA9");  // and a UTF-8 letter
  auto line = term.Make();
  EXPECT_EQ(line->Available(), 0u) << "a look for keys asks nothing";
  EXPECT_EQ(term.Sent(), "");
  line->Write('x');
  ASSERT_TRUE(line->Decision().has_value());
  term.RunUntil(term.Now() + 50);
  std::string keys = ReadAll(*line);
  // The letter was typed on a UTF-8 terminal and reaches the door in code page 437 (82h).
  EXPECT_TRUE(line->Decision()->utf8);
  EXPECT_EQ(keys, "ab\x1B[Ac\x82");
}

TEST(CharsetProbeLine, LateAndMalformedAnswersAreTakenOutUntilTheCallersFirstKey) {
  // The answers come 1.2 s after each question: after the deadline.
  Recorded term({"\x1B[1;1R", "\x1B[1;4R"}, 1200, 0);
  auto line = term.Make();
  line->Write('x');
  ASSERT_TRUE(line->Decision().has_value());
  EXPECT_FALSE(line->Decision()->utf8);
  EXPECT_LE(term.Now(), CharsetProbeLine::kWholeMs);
  term.RunUntil(1500);
  term.raw().Type("\x1B[1;2;3;4R");  // malformed
  EXPECT_EQ(ReadAll(*line), "");
  term.raw().Type("q");
  EXPECT_EQ(ReadAll(*line), "q");
  // After the caller's own key, the same bytes are keys again (Shift-F3 on xterm is CSI 1;2R).
  term.raw().Type("\x1B[1;2R");
  EXPECT_EQ(ReadAll(*line), "\x1B[1;2R");
}

TEST(CharsetProbeLine, AnEscAloneAfterTheProbeReachesTheDoorAfterABriefWait) {
  Recorded term({}, 0, 0);
  auto line = term.Make();
  line->Write('x');
  term.raw().Type("\x1B");
  EXPECT_EQ(line->Available(), 0u);
  EXPECT_TRUE(line->MayHaveNews()) << "a held Esc needs another look";
  term.RunUntil(term.Now() + CharsetProbeLine::kEscMs);
  EXPECT_EQ(ReadAll(*line), "\x1B");
}

TEST(CharsetProbeLine, LateAnswersStopBeingFilteredAfterTheirTime) {
  Recorded term({}, 0, 0);
  auto line = term.Make();
  line->Write('x');
  term.RunUntil(term.Now() + CharsetProbeLine::kLateMs);
  term.raw().Type("\x1B[5;5R");
  EXPECT_EQ(ReadAll(*line), "\x1B[5;5R");
}

TEST(CharsetProbeLine, NoCallerYetNoProbe) {
  Recorded term({"\x1B[1;1R", "\x1B[1;1R"}, 1, 0);
  auto line = term.Make();
  term.raw().SetCarrier(false);
  line->Write('x');
  EXPECT_FALSE(line->Decision().has_value());
  EXPECT_EQ(term.Sent(), "x");
  term.raw().SetCarrier(true);
  line->Write('y');
  EXPECT_TRUE(line->Decision().has_value());
  EXPECT_EQ(term.Sent().substr(1, kCpr.size()), kCpr);
}

// ---- Telnet clients, over a real socket --------------------------------------------------

const std::string IAC = "\xFF", SB = "\xFA", SE = "\xF0", WILL = "\xFB", WONT = "\xFC", DO = "\xFD",
                  DONT = "\xFE";
const std::string TTYPE = "\x18", NAWS = "\x1F", CHARSET = "\x2A";

struct TelnetCase {
  const char* name;
  std::string replies;  // what the client sends back to the door's questions, in one go
  bool utf8;
  std::string description;
  int withinMs = 1500;  // the probe's time at most
};

TEST(CharsetProbeLine, TelnetClientsSayWhatTheyAre) {
  const std::string cprUtf8 = "\x1B[1;1R\x1B[1;1R\x1B[1;1R\x1B[24;80R";
  const std::string cpr437 = "\x1B[1;1R\x1B[1;4R\x1B[1;1R\x1B[25;80R";
  const std::vector<TelnetCase> cases = {
      // A Linux telnet client in a UTF-8 xterm: it agrees to TTYPE and NAWS, names the
      // terminal from $TERM and knows no CHARSET.
      {"Linux telnet in xterm",
       IAC + WILL + TTYPE + IAC + WILL + NAWS + IAC + SB + NAWS + std::string("\0\x84\0\x2B", 4) +
           IAC + SE + IAC + DONT + CHARSET + IAC + SB + TTYPE + std::string("\0", 1) +
           "XTERM-256COLOR" + IAC + SE + cprUtf8,
       true, "UTF-8, 132x43, XTERM-256COLOR"},
      // A BBS terminal: names itself, 80 x 25, code page 437 on the screen.
      {"BBS terminal",
       IAC + WILL + TTYPE + IAC + WILL + NAWS + IAC + SB + NAWS + std::string("\0\x50\0\x19", 4) +
           IAC + SE + IAC + WONT + CHARSET + IAC + DONT + CHARSET + IAC + SB + TTYPE +
           std::string("\0", 1) + "ANSI" + IAC + SE + cpr437,
       false, "CP437, 80x25, ANSI"},
      // A client that takes UTF-8 through CHARSET in a terminal that answers no reports.
      {"CHARSET UTF-8, no reports",
       IAC + WONT + TTYPE + IAC + WONT + NAWS + IAC + DO + CHARSET + IAC + SB + CHARSET +
           "\x02UTF-8" + IAC + SE,
       true, "UTF-8"},
      // A client that refuses everything and a terminal that answers nothing.
      {"refuses all", IAC + WONT + TTYPE + IAC + WONT + NAWS + IAC + DONT + CHARSET, false,
       "CP437"},
      // A peer that speaks no telnet on a telnet line: its terminal answers at once, and the
      // telnet questions it never answers are not waited for.
      {"no telnet at all", cprUtf8, true, "UTF-8, 80x24", CharsetProbeLine::kTelnetMs / 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    HostLine::Setup s;
    s.kind = HostLine::Kind::Socket;
    s.inFd = s.outFd = fds[0];
    s.ownFds = true;
    s.telnet = true;
    CharsetProbeLine line(std::make_unique<HostLine>(s));
    char buf[512];
    const ssize_t n = read(fds[1], buf, sizeof buf);
    ASSERT_GT(n, 0);
    const std::string asked(buf, static_cast<std::size_t>(n));
    EXPECT_NE(asked.find(IAC + DO + TTYPE), std::string::npos);
    EXPECT_NE(asked.find(IAC + DO + NAWS), std::string::npos);
    EXPECT_NE(asked.find(IAC + WILL + CHARSET), std::string::npos);
    ASSERT_EQ(write(fds[1], c.replies.data(), c.replies.size()),
              static_cast<ssize_t>(c.replies.size()));
    const auto start = Clock::now();
    line.Write('x');
    line.Flush();
    const auto took = Clock::now() - start;
    ASSERT_TRUE(line.Decision().has_value());
    EXPECT_EQ(line.Decision()->utf8, c.utf8);
    EXPECT_EQ(line.Description(), c.description);
    EXPECT_LT(took, std::chrono::milliseconds(c.withinMs));
    EXPECT_EQ(ReadAll(line), "");
    const ssize_t m = read(fds[1], buf, sizeof buf);
    const std::string after(buf, m > 0 ? static_cast<std::size_t>(m) : 0);
    // A client that agreed was asked on: TTYPE SEND, the charsets offered.
    EXPECT_EQ(after.find(IAC + SB + TTYPE + "\x01" + IAC + SE) != std::string::npos,
              c.replies.find(IAC + WILL + TTYPE) != std::string::npos);
    EXPECT_EQ(after.find(IAC + SB + CHARSET + "\x01;UTF-8;IBM437" + IAC + SE) != std::string::npos,
              c.replies.find(IAC + DO + CHARSET) != std::string::npos);
    close(fds[1]);
  }
}

}  // namespace
