/*
 * Checks the parser of the trace setting, then runs Trace on real files and FIFOs and compares
 * what arrived there with what its counters say. Trace writes straight to its descriptor, with no
 * buffer of its own, so a test can read the file while the trace is still open. The two tests of a
 * FIFO with a reader open the reading end before the trace, and so decide themselves when the pipe
 * fills, drains or loses its reader.
 */
#include "platform/core/trace.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/testing/test_dir.h"

namespace {

// A file that cannot be opened gives no lines, so the callers check the size before they index.
std::vector<std::string> LinesOf(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(TraceSetting, AFileAndTheKindsToTrace) {
  struct Case {
    const char* value;
    bool ok;
    std::string path;
    std::uint16_t kinds;
  };
  // A value without a colon keeps the default of every kind, 0x1FF; a list starts from 0 and adds
  // a bit for each word, so "uart,irq" gives 8 | 32 = 40. Words must match whole: "clocks" is not
  // "clock". The last two fail on the path, one being empty and the other ending in a slash.
  const Case cases[] = {
      {"/tmp/t.trace", true, "/tmp/t.trace", 0x1FF},
      {"/tmp/t.trace:uart,irq", true, "/tmp/t.trace",
       static_cast<std::uint16_t>(TraceKind::Uart) | static_cast<std::uint16_t>(TraceKind::Irq)},
      {"t:files", true, "t", static_cast<std::uint16_t>(TraceKind::Files)},
      {"t:link,clock", true, "t",
       static_cast<std::uint16_t>(TraceKind::Link) | static_cast<std::uint16_t>(TraceKind::Clock)},
      {"t:clocks", false, "", 0},
      {"/tmp/t.trace:uart,disk", false, "", 0},
      {":uart", false, "", 0},
      {"/tmp/", false, "", 0},
  };
  for (const Case& c : cases) {
    const Result<TraceSetup> setup = ParseTraceSetting(c.value);
    ASSERT_EQ(setup.ok(), c.ok) << c.value;
    if (!c.ok) {
      EXPECT_FALSE(setup.error().message.empty()) << c.value;
      continue;
    }
    EXPECT_EQ(setup->path, c.path) << c.value;
    EXPECT_EQ(setup->kinds, c.kinds) << c.value;
  }
}

TEST(Trace, OneTimedLinePerEventOfTheKindsAsked) {
  TestDir dir;
  Trace trace;
  const Status opened =
      trace.Open({dir.Host("t.trace"), static_cast<std::uint16_t>(TraceKind::Uart), 4096});
  ASSERT_TRUE(opened.ok()) << opened.error().message;
  EXPECT_TRUE(trace.On(TraceKind::Uart));
  EXPECT_FALSE(trace.On(TraceKind::Files));
  trace.Note(TraceKind::Uart, "COM1 3F8 out THR 41");
  trace.Note(TraceKind::Files, "not asked for");
  // The header and the uart note; the files note is dropped because its bit is not among the
  // kinds.
  const auto lines = LinesOf(dir.Host("t.trace"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "joindoor trace of uart; at most 4096 bytes");
  // The label is padded to six characters and a space follows, hence three spaces after "uart".
  EXPECT_TRUE(
      std::regex_match(lines[1], std::regex("[0-9]+\\.[0-9]{6} uart   COM1 3F8 out THR 41")))
      << lines[1];
  const std::uint8_t bytes[] = {'z', 0x0D, 0xFF};
  // Bytes outside 0x20 to 0x7E, here 0D and FF, become dots in the text part.
  EXPECT_EQ(Trace::Bytes(bytes, 3), "3 bytes: 7A 0D FF  \"z..\"");
}

TEST(Trace, StopsAtItsCapAndSaysSo) {
  TestDir dir;
  Trace trace;
  // 0x7F is the seven kinds from Line (1) to Files (64), so the notes below are traced.
  const Status opened = trace.Open({dir.Host("t.trace"), 0x7F, 1000});
  ASSERT_TRUE(opened.ok()) << opened.error().message;
  // The header takes 74 bytes and each note 40, so 23 notes fit (74 + 920 = 994) and the next one
  // meets the cap. That makes 25 lines with the one that says so, well inside the bounds below.
  for (int i = 0; i < 100; ++i) trace.Note(TraceKind::Line, "COM1 in 1 byte: 41  \"A\"");
  const auto lines = LinesOf(dir.Host("t.trace"));
  ASSERT_GT(lines.size(), 3u);
  EXPECT_LT(lines.size(), 40u);
  EXPECT_EQ(lines.back(), "trace stopped: it reached its cap of 1000 bytes");
  // The closing line is written past the cap, so the file may exceed it by that line and its
  // newline.
  EXPECT_LE(dir.ReadFile("t.trace").size(), 1000u + lines.back().size() + 1);
  trace.Note(TraceKind::Line, "after the cap");
  EXPECT_EQ(LinesOf(dir.Host("t.trace")).size(), lines.size());
}

// The run's course is written whatever kinds are traced and after the cap: the end of a long
// trace still says how the run ended.
TEST(Trace, TheRunsStartAndEndAreWrittenWhateverTheKindsAndTheCap) {
  TestDir dir;
  Trace trace;
  // A cap of 300 is reached early: 43 bytes of header, 30 of the start line and six notes of 36
  // make 289, and a seventh would make 325.
  const Status opened =
      trace.Open({dir.Host("t.trace"), static_cast<std::uint16_t>(TraceKind::Files), 300});
  ASSERT_TRUE(opened.ok()) << opened.error().message;
  trace.Mark("start", "arguments \"1\"");
  for (int i = 0; i < 20; ++i) trace.Note(TraceKind::Files, "open \"C:\\BBS\\a.nfo\"");
  trace.Mark("end", "exit code 0, joined");
  // With nothing lost, Finish writes no line of its own, so the end mark stays the last one.
  EXPECT_TRUE(trace.Finish().ok());
  const auto lines = LinesOf(dir.Host("t.trace"));
  ASSERT_GE(lines.size(), 4u);
  EXPECT_TRUE(std::regex_match(lines[1], std::regex("[0-9]+\\.[0-9]{6} start  arguments \"1\"")))
      << lines[1];
  EXPECT_EQ(lines[lines.size() - 2], "trace stopped: it reached its cap of 300 bytes");
  EXPECT_TRUE(std::regex_match(lines.back(), std::regex("[0-9.]+ end    exit code 0, joined")))
      << lines.back();
}

// What the trace cannot write to is refused at its open, with the reason, before anything is
// written or waited for.
TEST(Trace, RefusesWhatIsNeitherAFileNorAFifoWithAReader) {
  TestDir dir;
  dir.MakeDir("a-directory");
  ASSERT_EQ(::mkfifo(dir.Host("unread.fifo").c_str(), 0600), 0);
  // The target does not exist: an open that followed the link would create it, which the check
  // after the loop would notice.
  ASSERT_EQ(::symlink(dir.Host("elsewhere").c_str(), dir.Host("link").c_str()), 0);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sockPath = dir.Host("s.sock");
  // Copying one byte less than the array holds leaves its zeroed last byte as the terminator.
  std::strncpy(addr.sun_path, sockPath.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const struct {
    std::string path;
    std::string why;
  } cases[] = {
      {dir.Host("unread.fifo"), "is a FIFO that nobody reads (start its reader first)"},
      {dir.Host("a-directory"), "is a directory, not a file or a FIFO"},
      {"/dev/null", "is a character device, not a file or a FIFO"},
      {sockPath, "is a socket, not a file or a FIFO"},
      {dir.Host("link"), "is a symbolic link (name the file it points to)"},
      {dir.Host("no/such/dir/t.trace"), "cannot be opened: No such file or directory"},
  };
  for (const auto& c : cases) {
    Trace trace;
    const Status opened = trace.Open({c.path});
    ASSERT_FALSE(opened.ok()) << c.path;
    EXPECT_EQ(opened.error().message, c.why) << c.path;
    // Open hands the descriptor to the trace only after its last check, so a refusal leaves the
    // trace closed.
    EXPECT_FALSE(trace.IsOpen()) << c.path;
  }
  EXPECT_FALSE(dir.Exists("elsewhere"));  // the link was not followed
  ::close(sock);
}

// A reader that never reads: the notes go on without waiting, what the pipe does not take is
// counted, and once the reader takes what waits the last line says how much was lost.
TEST(Trace, AFullPipeLosesLinesAndTheEndSaysHowMany) {
  TestDir dir;
  const std::string fifo = dir.Host("t.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opened first, since the trace's own open is refused while nobody reads. Without O_NONBLOCK
  // this open would wait for a writer, and the draining loop below would never end.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  Trace trace;
  const Status opened = trace.Open({fifo, 0x1FF, 16u << 20});
  ASSERT_TRUE(opened.ok()) << opened.error().message;
  const std::string event(100, 'x');
  // About 585,000 bytes in all: far more than a pipe holds by default, yet below the cap of 16
  // MiB, so the losses come from the pipe and not from the cap.
  for (int i = 0; i < 5000; ++i) trace.Note(TraceKind::Line, event);  // 5000 lines of ~117 bytes
  EXPECT_GT(trace.Lost(), 0u);
  EXPECT_GT(trace.Written(), 0u);
  // The line that tells of the loss is itself lost, which raises the count, and Finish takes that
  // rise as failure.
  EXPECT_FALSE(trace.Finish().ok()) << "the pipe is still full";
  std::string got;
  char buf[65536];
  // The trace still holds the writing end, so an emptied pipe gives an error (EAGAIN) rather than
  // end of file; either ends the loop.
  for (ssize_t n; (n = ::read(reader, buf, sizeof buf)) > 0;) got.append(buf, n);
  EXPECT_EQ(got.size(), trace.Written());
  EXPECT_EQ(got.rfind("joindoor trace of ", 0), 0u);
  EXPECT_EQ(got.back(), '\n') << "lines reach the reader whole";
  // Read now: the loss is told.
  const std::size_t lost = trace.Lost();
  // The count was taken after the failed Finish, so it includes the bytes of that first closing
  // line. Now there is room, the count stays as it was, and Finish succeeds.
  EXPECT_TRUE(trace.Finish().ok());
  const ssize_t n = ::read(reader, buf, sizeof buf);
  ASSERT_GT(n, 0);
  const std::string last(buf, static_cast<std::size_t>(n));
  EXPECT_NE(last.find(" end    " + std::to_string(lost) + " bytes of trace lost"),
            std::string::npos)
      << last;
  ::close(reader);
}

// A reader that goes away does not end the program (SIGPIPE) either: the rest is lost.
TEST(Trace, AReaderThatLeavesCostsTheRestOfTheTraceOnly) {
  TestDir dir;
  const std::string fifo = dir.Host("t.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  Trace trace;
  const Status opened = trace.Open({fifo});
  ASSERT_TRUE(opened.ok()) << opened.error().message;
  ::close(reader);
  trace.Note(TraceKind::Line, "after the reader left");
  // Only this note is lost, as the header went into the pipe while the reader was there. The
  // sample stamp has the length of a real one as long as the trace is under ten seconds old.
  EXPECT_EQ(trace.Lost(), std::string("0.000000 line   after the reader left\n").size());
}

// A trace holds the caller's keys: an old trace others could read is made the owner's alone
// before the new one goes in, and emptied; a new one is made so.
TEST(Trace, TheFileIsReadableByItsOwnerOnly) {
  TestDir dir;
  dir.WriteFile("old.trace", "an old trace\n");
  // Set explicitly, so that the bits for group and others are there whatever the umask took away
  // when the file was made.
  ASSERT_EQ(::chmod(dir.Host("old.trace").c_str(), 0644), 0);
  for (const char* name : {"old.trace", "new.trace"}) {
    Trace trace;
    const Status opened = trace.Open({dir.Host(name)});
    ASSERT_TRUE(opened.ok()) << name << ": " << opened.error().message;
    struct stat st {};
    ASSERT_EQ(::stat(dir.Host(name).c_str(), &st), 0);
    // The old file gets this mode from Open's fchmod, the new one from the mode given at its
    // creation.
    EXPECT_EQ(st.st_mode & 07777, 0600u) << name;
    EXPECT_EQ(LinesOf(dir.Host(name)).size(), 1u) << name;  // the header alone
  }
}

}  // namespace
