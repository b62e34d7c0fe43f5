/*
 * Checks the wording of the log's lines, the parsing of its setting and where lines end up when
 * the target fails, using real files and Unix sockets under a TestDir. Where a failure is
 * expected, a lambda stands in for standard error and collects the lines in a vector, so that
 * their number, order and text can be compared. The failures are staged with a socket that does
 * not exist, one that nobody reads, one whose owner has closed it, and a log directory that is
 * renamed.
 */
#include "platform/host/call_log.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "platform/testing/test_dir.h"

namespace {

TEST(CallLogLines, SayWhoWhereHowAndWhatWentWrong) {
  EXPECT_EQ(CallStartLine(3, "JOHN DOE"), "node 3 call start: caller \"JOHN DOE\"");
  struct Case {
    CallEnd end;
    std::string line;
  };
  // The values follow the order of CallEnd's fields: how, conference, secondsUsed, exitCode,
  // error, note. 125 seconds must read 2:05 and 7 must read 0:07, so only the seconds are padded.
  // The last row has a newline in the host path, which must come out as a question mark.
  const Case cases[] = {
      {{"joined", "Local Talk", 125, 0, "", ""},
       "node 3 call end: caller \"JOHN DOE\", joined, conference \"Local Talk\", time used 2:05, "
       "exit code 0"},
      {{"carrier lost", "", 7, 0, "", ""},
       "node 3 call end: caller \"JOHN DOE\", carrier lost, no conference joined, time used 0:07, "
       "exit code 0"},
      {{"ended by a run-time error", "", 0, 2, "Runtime error 2 at 0002:2F9B.",
        "DOS name \"C:\\BBS\\a.nfo\", host path \"/bbs/a\nb.nfo\": No such file or directory"},
       "node 3 call end: caller \"JOHN DOE\", ended by a run-time error, no conference joined, "
       "time used 0:00, exit code 2, Runtime error 2 at 0002:2F9B. (DOS name \"C:\\BBS\\a.nfo\", "
       "host path \"/bbs/a?b.nfo\": No such file or directory)"},
  };
  for (const Case& c : cases) EXPECT_EQ(CallEndLine(3, "JOHN DOE", c.end), c.line);
  // The BBS's texts cannot break a line or forge one: control characters show as glyphs.
  const std::string forged = CallStartLine(1, "EVE\r\nnode 2 call start");
  EXPECT_EQ(forged.find('\n'), std::string::npos) << forged;
  EXPECT_EQ(forged.find('\r'), std::string::npos) << forged;
}

// The paths are only parsed, not opened, so they need not exist on the machine that runs the test.
TEST(CallLogTarget, TheSettingsValues) {
  EXPECT_EQ(ParseCallLogTarget("")->kind, CallLogTarget::Kind::Syslog);
  EXPECT_EQ(ParseCallLogTarget("syslog")->kind, CallLogTarget::Kind::Syslog);
  EXPECT_EQ(ParseCallLogTarget("off")->kind, CallLogTarget::Kind::Off);
  const auto file = ParseCallLogTarget("/var/log/joindoor.log");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->kind, CallLogTarget::Kind::File);
  EXPECT_EQ(file->path, "/var/log/joindoor.log");
  const Result<CallLogTarget> dir = ParseCallLogTarget("/var/log/");
  ASSERT_FALSE(dir.ok());
  EXPECT_EQ(dir.error().message, "is not syslog, off or a file name");
}

TEST(CallLog, AFileGetsTheTwoLinesTaggedAndOffWritesNothing) {
  TestDir dir;
  {
    CallLog log({CallLogTarget::Kind::File, dir.Host("calls.log"), {}}, "joindoor_uart");
    log.Start(4, "JANE");
    log.End({"joined", "General", 61, 0, "", ""});
    log.End({"joined", "General", 61, 0, "", ""});  // one end per call
  }
  const std::string text = dir.ReadFile("calls.log");
  // The log runs in the test's own process, so getpid() gives the number in the tag.
  const std::string tag = "joindoor_uart[" + std::to_string(::getpid()) + "]: ";
  // Start and two Ends give two lines, as the second End finds the call already ended.
  ASSERT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
  // Searched for, not compared whole, because the date and time stand before the tag.
  EXPECT_NE(text.find(tag + "node 4 call start: caller \"JANE\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find(tag + "node 4 call end: caller \"JANE\", joined"), std::string::npos);
  // Off is given a path all the same, to show that the kind decides and no file is made.
  CallLog off({CallLogTarget::Kind::Off, dir.Host("off.log"), {}}, "joindoor_uart");
  off.Start(4, "JANE");
  EXPECT_FALSE(dir.Exists("off.log"));
}

// The logger's socket missing, or a logger that takes nothing: nothing waits, the log says so
// once on standard error and the lines go there, none lost.
TEST(CallLog, ALoggerThatIsNotThereOrTakesNothingHoldsNothingUp) {
  TestDir dir;
  const std::string path = dir.Host("log.sock");
  // This socket is bound but not read until the loop is over, so its queue fills up.
  int logger = ::socket(AF_UNIX, SOCK_DGRAM, 0);
  ASSERT_GE(logger, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(logger, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // The missing socket fails at the first line; the bound one takes lines until its queue is full.
  for (const std::string& socket : {dir.Host("none.sock"), path}) {
    std::vector<std::string> stderrLines;
    CallLog log({CallLogTarget::Kind::Syslog, {}, socket}, "joindoor_fossil",
                [&](std::string line) { stderrLines.push_back(std::move(line)); });
    const auto start = std::chrono::steady_clock::now();
    // Start needs no End in between: each call replaces the node and caller and writes another
    // line.
    for (int i = 0; i < 2000; ++i) log.Start(1, std::string(200, 'x'));  // fills the queue
    // A send that waited would hang in the loop above, since nothing empties the queue meanwhile.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << socket;
    // One notice, then every line the logger did not take.
    ASSERT_FALSE(stderrLines.empty()) << socket;
    const std::string notice = stderrLines.front();
    // Counted by a phrase that only the notice holds; the callers here are nothing but x's.
    EXPECT_EQ(std::count_if(stderrLines.begin(), stderrLines.end(),
                            [](const std::string& l) { return l.find("; the call's") != l.npos; }),
              1)
        << socket;
    EXPECT_NE(notice.find("the call's log lines go to standard error"), std::string::npos);
    if (socket != path) {
      EXPECT_EQ(notice, "call log: no syslog listener at " + socket +
                            " (No such file or directory); the call's log lines go to standard "
                            "error");
      // The notice and all 2000 lines, since not one could be delivered.
      EXPECT_EQ(stderrLines.size(), 2001u);
    } else {
      // How many lines the queue took first depends on the system, so only the notice is compared,
      // not the total.
      EXPECT_EQ(notice, "call log: the syslog listener at " + path +
                            " is not reading; the call's log lines go to standard error");
    }
    // Holds for both sockets: after the first failure the log does not go back to its target.
    EXPECT_EQ(stderrLines.back(),
              "call log: node 1 call start: caller \"" + std::string(200, 'x') + "\"");
  }
  char buf[512];
  // The first datagram is still queued although its sender is gone. MSG_DONTWAIT makes an empty
  // queue fail the test instead of hanging it.
  const ssize_t n = ::recv(logger, buf, sizeof buf, MSG_DONTWAIT);
  ASSERT_GT(n, 0);
  // The priority at the head of the datagram, 8 + 6.
  EXPECT_EQ(std::string(buf, 4), "<14>");
  EXPECT_NE(std::string(buf, static_cast<std::size_t>(n)).find("joindoor_fossil["),
            std::string::npos);
  ::close(logger);
}

// A socket that is there but has no listener (a logger that stopped): refused, the same.
TEST(CallLog, ARefusingSocketSendsTheCallsLinesToStandardErrorInOrder) {
  TestDir dir;
  const std::string path = dir.Host("dead.sock");
  {
    const int dead = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    ASSERT_GE(dead, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    // Binding makes the name in the file system, and closing the socket does not remove it.
    // Connecting then gives "Connection refused", where a missing name gives "No such file or
    // directory".
    ASSERT_EQ(::bind(dead, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(dead);  // the name stays, nobody listens
  }
  std::vector<std::string> lines;
  CallLog log({CallLogTarget::Kind::Syslog, {}, path}, "joindoor_uart",
              [&](std::string line) { lines.push_back(std::move(line)); });
  log.Start(2, "JANE");
  log.End({"carrier lost", "", 30, 0, "", ""});
  // Start brings the notice and its own line; End adds one line and no second notice.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "call log: no syslog listener at " + path +
                          " (Connection refused); the call's log lines go to standard error");
  EXPECT_EQ(lines[1], "call log: node 2 call start: caller \"JANE\"");
  EXPECT_EQ(lines[2],
            "call log: node 2 call end: caller \"JANE\", carrier lost, no conference joined, "
            "time used 0:30, exit code 0");
}

// A log file the door's user cannot add to is named before the caller is served; one that
// stops taking lines during the call sends them to standard error.
// What the check says is wrong with a target; empty when it passes.
std::string ProblemOf(const Status& checked) {
  return checked ? std::string() : checked.error().message;
}

TEST(CallLog, AFileThatCannotBeWrittenIsFoundAtStartUp) {
  TestDir dir;
  dir.MakeDir("logs");
  // An empty problem means the check passes. The last row names a directory, which cannot be
  // opened for writing; that error falls to the general message, without the user's name.
  const struct {
    std::string path;
    std::string problem;
  } cases[] = {
      {dir.Host("logs/calls.log"), ""},
      {dir.Host("missing/calls.log"),
       "cannot be made: its directory is not there (make the directory, or name a file in one "
       "that is)"},
      {dir.Host("logs"), "cannot be written: Is a directory"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ProblemOf(CheckCallLogFile({CallLogTarget::Kind::File, c.path, {}})), c.problem)
        << c.path;
  // The passing check made the file itself, as no line has been logged yet.
  EXPECT_TRUE(dir.Exists("logs/calls.log"));
  // Passes although no such socket exists, because the check looks only at files.
  EXPECT_TRUE(CheckCallLogFile({CallLogTarget::Kind::Syslog, {}, dir.Host("none.sock")}).ok());
  // Root is not held back by permission bits, so the check would pass for it.
  if (::geteuid() != 0) {
    dir.MakeDir("closed");
    // 0500 lets the owner list and enter the directory but not make a file in it.
    ASSERT_EQ(::chmod(dir.Host("closed").c_str(), 0500), 0);
    // Only the beginning is compared, since the user's name differs between machines.
    EXPECT_NE(
        ProblemOf(CheckCallLogFile({CallLogTarget::Kind::File, dir.Host("closed/calls.log"), {}}))
            .find("cannot be written by user "),
        std::string::npos);
  }

  std::vector<std::string> lines;
  {
    CallLog log({CallLogTarget::Kind::File, dir.Host("logs/calls.log"), {}}, "joindoor_uart",
                [&](std::string line) { lines.push_back(std::move(line)); });
    // Renamed after the log is constructed but before its first line. The constructor opens
    // nothing, so Start is the one to meet the missing directory; a descriptor already open would
    // have followed the file to its new place.
    ASSERT_EQ(::rename(dir.Host("logs").c_str(), dir.Host("gone").c_str()), 0);
    log.Start(4, "JANE");
  }
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "call log: the file \"" + dir.Host("logs/calls.log") +
                          "\" cannot be opened (No such file or directory); the call's log "
                          "lines go to standard error");
  EXPECT_EQ(lines[1], "call log: node 4 call start: caller \"JANE\"");
}

}  // namespace
