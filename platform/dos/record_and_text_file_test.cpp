/*
 * Runs record files and text files over a temporary directory mapped as drive C, and checks the
 * bytes they return, the bytes left on disk and the run-time error each misuse or failure ends in.
 * The fixture's Halt unwinds by an exception instead of ending the process, so HaltCode can turn a
 * halt into a number, while the report and note lines collect in two vectors. Buffering is checked
 * from outside: the kernel's count of read calls shows when a record came from memory, and a
 * second handle plays another node changing the file.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/dos/halt.h"
#include "platform/dos/process.h"
#include "platform/dos/record_file.h"
#include "platform/dos/text_file.h"
#include "platform/testing/test_dir.h"

namespace {

// The read system calls this process has made so far (read, pread and kin), as the kernel
// counts them, less the ones this count takes itself.
long ReadCalls() {
  // Gives the number after "syscr: ", or -1 when the file cannot be opened or lacks that field.
  // One byte of the zeroed buffer is left unread, so the text stays terminated for strstr.
  const auto count = [] {
    char text[1024] = {};
    const int fd = open("/proc/self/io", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1L;
    const ssize_t got = read(fd, text, sizeof text - 1);
    close(fd);
    const char* at = got > 0 ? std::strstr(text, "syscr: ") : nullptr;
    return at ? std::atol(at + 7) : -1L;
  };
  static long taken = 0;
  // Two counts in a row differ by what one count costs. Adding that cost to taken on each call
  // cancels the function's own reads, so the difference between two results holds only the
  // caller's. A single result means little by itself.
  static long own = [&] {
    const long first = count();
    return count() - first;
  }();
  const long now = count();
  EXPECT_GE(now, 0) << "/proc/self/io gives no read count";
  taken += own;
  return now - taken;
}

// Record n of a test file: 150 bytes that say which record they are.
std::string NumberedRecord(std::size_t n, char fill = '.') {
  // The number at the front and the letter at the end show a record that is shifted or cut: record
  // 27 ends in 'B', as 27 % 26 is 1. Another fill makes a second version of the same record that
  // differs from the first.
  std::ostringstream text;
  text << "record " << n << ' ';
  std::string record = text.str();
  record.resize(150, fill);
  record.back() = static_cast<char>('A' + n % 26);
  return record;
}

// Records lie end to end, so record n starts at byte n * 150.
std::string NumberedRecords(std::size_t count) {
  std::string bytes;
  for (std::size_t n = 0; n < count; ++n) bytes += NumberedRecord(n);
  return bytes;
}

// The order of the members matters: they are built from top to bottom, dos needs process, and
// records and text need both dos and halt. They go away in reverse, so the things referred to
// outlive their users.
struct FileLayers : ::testing::Test {
  TestDir dir;
  Process process{{"joindoor"}, {"JOINDOOR_DRIVE_C=" + dir.Path()}};
  DosFiles dos{process};
  std::vector<std::string> reports;
  std::vector<std::string> notes;
  Halt halt{
      {.terminator = Halt::Unwinding(),
       .report = [this](std::string_view line) { reports.emplace_back(line); },
       .noteSource = [this](int code) { return dos.FailureNote(static_cast<std::uint16_t>(code)); },
       .noteSink = [this](std::string_view line) { notes.emplace_back(line); }}};
  RecordFiles records{dos, halt};
  TextFiles text{dos, halt};

  // The exit code a halt inside fn ends with, or -1 when fn returns.
  template <class F>
  int HaltCode(F fn) {
    // Only a halt is caught; another exception passes through and fails the test.
    try {
      fn();
    } catch (const HaltUnwind& u) {
      return u.code;
    }
    return -1;
  }
  // Reads a whole text through a buffer of the given size and returns its lines. The file is
  // written as T.TXT and opened as t.txt, so each call also needs the name to be found without
  // regard to case.
  std::vector<std::string> Lines(const std::string& bytes, std::size_t buf_size,
                                 bool lfEndsLine = false) {
    dir.WriteFile("T.TXT", bytes);
    TextFile f;
    text.Assign(f, "C:\\t.txt");
    // Must follow Assign, which sets the flag back to false.
    f.lfEndsLine = lfEndsLine;
    std::vector<std::uint8_t> buf(buf_size);
    // At 128 no buffer is handed over, so the file's own one is tested too. Otherwise buf must
    // stay alive until the Close below.
    if (buf_size != 128) text.SetTextBuf(f, buf.data(), buf.size());
    text.Reset(f);
    std::vector<std::string> lines;
    while (!text.Eof(f) && lines.size() < 20) lines.push_back(text.ReadLine(f).str());
    text.Close(f);
    return lines;
  }
};

TEST_F(FileLayers, TextLineReading) {
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
  };
  const std::string x300(300, 'x');
  const std::string x127(127, 'y');
  // CR ends a line and an LF right after it belongs to that end, while an LF elsewhere is data:
  // "a\r\n\nb" gives "a" and "\nb". 0x1A ends the text, and a line over 255 characters loses the
  // rest. The literals with \x1A are split because the escape would otherwise take the following
  // "cd" as hex digits.
  const Case cases[] = {
      {"abc\r\ndef\r\n", {"abc", "def"}},
      {"abc\rdef", {"abc", "def"}},
      {"abc\n\ndef", {"abc\n\ndef"}},
      {"abc\n\r\n", {"abc\n"}},
      {"abc\r\n\r\n", {"abc", ""}},
      {"a\r\r\nb", {"a", "", "b"}},
      {"a\r\n\nb", {"a", "\nb"}},
      {"ab\x1A"
       "cd\r\nef",
       {"ab"}},
      {"ab\r\n\x1A\r\nmore", {"ab"}},
      {"\x1A", {}},
      {"", {}},
      {"abc", {"abc"}},
      {x300 + "\r\nnext", {std::string(255, 'x'), "next"}},
      {x127 + "\r\nz", {x127, "z"}},
      {std::string("a\0b", 3) + "\r\n", {std::string("a\0b", 3)}},
  };
  // The sizes move the buffer's edge through the line ends. With 1 byte, CR and LF come in
  // separate fills; with 128, the 127 y's and the CR fill the buffer and the LF opens the next
  // one; 10000 holds each input whole.
  for (std::size_t buf : {1u, 3u, 128u, 10000u}) {
    for (const Case& c : cases) {
      EXPECT_EQ(Lines(c.bytes, buf), c.lines)
          << "buffer " << buf << " input " << c.bytes.substr(0, 20);
    }
  }
}

TEST_F(FileLayers, TextLinesEndingAtALoneLfToo) {
  // The reading of list files: LF alone ends a line as CR does, CR LF stays one line end.
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
  };
  const std::string x300(300, 'x');
  // Only an LF directly after a CR joins it. In "a\r\n\nb" the second LF ends an empty line; in
  // "a\n\r\nb" the first LF ends "a" and the CR LF ends the empty line.
  const Case cases[] = {
      {"abc\ndef\n", {"abc", "def"}},
      {"abc\r\ndef", {"abc", "def"}},
      {"abc\n\ndef", {"abc", "", "def"}},
      {"a\r\n\nb", {"a", "", "b"}},
      {"a\n\r\nb", {"a", "", "b"}},
      {"a\rb\n", {"a", "b"}},
      {x300 + "\nnext", {std::string(255, 'x'), "next"}},
      {"ab\n\x1A"
       "cd\n",
       {"ab"}},
  };
  for (std::size_t buf : {1u, 3u, 128u, 10000u}) {
    for (const Case& c : cases) {
      EXPECT_EQ(Lines(c.bytes, buf, true), c.lines)
          << "buffer " << buf << " input " << c.bytes.substr(0, 20);
    }
  }
  // Read in pieces, the line's end is seen at the LF.
  dir.WriteFile("P.TXT", "abcdef\nz");
  TextFile f;
  text.Assign(f, "C:\\P.TXT");
  f.lfEndsLine = true;
  text.Reset(f);
  EXPECT_EQ(text.ReadLine(f, 3, LineRest::Keep), "abc");
  EXPECT_FALSE(text.Eoln(f));
  // The limit of 255 is not reached: the read stops at the LF and leaves it there, which is why
  // Eoln is true next and SkipLineEnd is needed before "z".
  EXPECT_EQ(text.ReadLine(f, 255, LineRest::Keep), "def");
  EXPECT_TRUE(text.Eoln(f));
  text.SkipLineEnd(f);
  EXPECT_EQ(text.ReadLine(f), "z");
  text.Close(f);
  // An assign returns to the display rule.
  text.Assign(f, "C:\\P.TXT");
  EXPECT_FALSE(f.lfEndsLine);
}

TEST_F(FileLayers, ALongLineInPieces) {
  dir.WriteFile("LONG.TXT", std::string(300, 'a') + "\r\nshort\rend");
  TextFile f;
  text.Assign(f, "C:\\LONG.TXT");
  text.Reset(f);
  EXPECT_FALSE(text.Eoln(f));
  EXPECT_EQ(text.ReadLine(f, 255, LineRest::Keep).size(), 255u);
  EXPECT_FALSE(text.Eoln(f));
  // 300 less the 255 already taken; the piece ends at the CR, which stays unread.
  EXPECT_EQ(text.ReadLine(f, 255, LineRest::Keep).size(), 45u);
  EXPECT_TRUE(text.Eoln(f));
  // Without skipRest nothing more is taken, not even the line end.
  EXPECT_EQ(text.ReadLine(f, 255, LineRest::Keep), "");
  text.SkipLineEnd(f);
  EXPECT_EQ(text.ReadLine(f, 3, LineRest::Keep), "sho");
  // Skips more than the line end: "rt" of "short" is still waiting and is dropped along with the
  // CR.
  text.SkipLineEnd(f);
  EXPECT_EQ(text.ReadLine(f), "end");
  // The end of the text counts as the end of a line, though no CR follows "end".
  EXPECT_TRUE(text.Eoln(f));
  EXPECT_TRUE(text.Eof(f));
  text.Close(f);
}

TEST_F(FileLayers, ShortRecordFileIsRunTimeError100AndNothingIsUsed) {
  dir.WriteFile("CONFIG.1", std::string(9999, 'c'));
  // The filler differs from the file's 'c', so even a partial copy of the 9999 bytes would show in
  // the caller's record.
  std::vector<std::uint8_t> record(10000, 0xEE);
  EXPECT_EQ(HaltCode([&] { records.ReadRecord("C:\\CONFIG.1", record.data(), record.size()); }),
            100);
  EXPECT_EQ(record, std::vector<std::uint8_t>(10000, 0xEE));
  ASSERT_EQ(reports.size(), 1u);
  // rfind from position 0 tests for a prefix; what follows "at " is not compared.
  EXPECT_EQ(reports[0].rfind("Runtime error 100 at ", 0), 0u) << reports[0];
}

// Each failure keeps its own code: 2 for a missing file, 3 for a missing directory on the way and
// 15 for a drive that is not mapped.
TEST_F(FileLayers, RecordFileErrorsCarryTheDosCode) {
  std::uint8_t record[4];
  EXPECT_EQ(HaltCode([&] { records.ReadRecord("C:\\MISSING.1", record, 4); }), 2);
  EXPECT_EQ(HaltCode([&] { records.ReadRecord("C:\\NODIR\\X.1", record, 4); }), 3);
  EXPECT_EQ(HaltCode([&] { records.ReadRecord("Q:\\X.1", record, 4); }), 15);
  EXPECT_EQ(HaltCode([&] { records.WriteRecord("C:\\NODIR\\X.1", record, 4); }), 3);
  EXPECT_EQ(reports.size(), 4u);
}

TEST_F(FileLayers, RecordsWrittenAndReadBack) {
  std::string image(1453, '\0');
  // Stepping by 7 runs through all 256 byte values, as 7 and 256 share no factor, so CR, LF and
  // 0x1A are in the image and must come back unchanged.
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 7);
  records.WriteRecord("C:\\kvdoor.1", image.data(), image.size());
  EXPECT_EQ(dir.ReadFile("kvdoor.1"), image);
  std::string back(1453, '\0');
  records.ReadRecord("C:\\KVDOOR.1", back.data(), back.size());
  EXPECT_EQ(back, image);
  // The new file keeps the spelling it was written with, and nothing else is left beside it.
  EXPECT_EQ(dir.List(), "kvdoor.1");
}

TEST_F(FileLayers, AFullDiskWhileTheDropFileIsWrittenKeepsTheOldOneAndReports) {
  const std::string old_image(1453, 'o');
  dir.WriteFile("KVDOOR.1", old_image);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // A write past the size limit raises SIGXFSZ, which by default ends the process. Ignored, the
  // write fails with an error instead, much as on a full disk.
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  // Only the soft limit is lowered, so the process may raise it again afterwards. 1000 bytes are
  // too few for the 1453 of the image.
  small.rlim_cur = 1000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const std::string image(1453, 'n');
  const int code =
      HaltCode([&] { records.WriteRecord("C:\\KVDOOR.1", image.data(), image.size()); });
  // Put back before the checks, so a failing check cannot leave later tests under the small limit.
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, old_handler);
  EXPECT_EQ(code, 101);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].rfind("Runtime error 101 at ", 0), 0u) << reports[0];
  EXPECT_EQ(dir.ReadFile("KVDOOR.1"), old_image);
  // A half-written new file must not stay behind either.
  EXPECT_EQ(dir.List(), "KVDOOR.1");
}

TEST_F(FileLayers, RecordFileReadsByNumber) {
  std::string bytes;
  for (char c : {'a', 'b', 'c'}) bytes += std::string(150, c);
  dir.WriteFile("HEADERS.DAT", bytes + "tail");
  RecordFiles::RecordFile file = records.OpenRecords("C:\\headers.dat", 150);
  // The file has 454 bytes, and 454 / 150 is 3: the four bytes of "tail" make no record.
  EXPECT_EQ(file.Count(), 3u);
  char record[150];
  file.Read(1, record);
  EXPECT_EQ(std::string(record, 150), std::string(150, 'b'));
  file.Read(0, record);
  EXPECT_EQ(record[0], 'a');
  // Record 3 would start at byte 450, where only the 4 bytes of "tail" are left, so it counts as
  // reading past the end.
  EXPECT_EQ(HaltCode([&] { file.Read(3, record); }), 100);
  // The move takes the handle with it and leaves the source without one, so the handle is closed
  // once.
  RecordFiles::RecordFile moved(std::move(file));
  moved.Read(2, record);
  EXPECT_EQ(record[149], 'c');
  moved.Close();
  EXPECT_EQ(HaltCode([&] { moved.Read(0, record); }), 103);
}

// Another node's writes to a file the door holds open: in place, at a byte offset.
struct OtherNode {
  DosFiles& dos;
  // Uses a handle of its own, so the reader's file position does not move. It returns void because
  // the ASSERT macros need that; a failed one leaves this function but not the test that called
  // it.
  void Write(const ShortStr& path, std::int32_t offset, const std::string& bytes) {
    auto opened = dos.Open(path, dos::kModeShared);
    ASSERT_TRUE(opened.ok());
    ASSERT_TRUE(dos.Seek(opened.value, offset, SeekFrom::Start).ok());
    auto put = dos.Write(opened.value, bytes.data(), bytes.size());
    ASSERT_TRUE(put.ok());
    ASSERT_EQ(put.value, bytes.size());
    ASSERT_EQ(dos.Close(opened.value), dos::kOk);
  }
};

TEST_F(FileLayers, ARecordFileIsReadBlockByBlock) {
  // A block holds whole records only: 218 of them here, 32700 bytes, which makes the count 218 * 2
  // + 64 = 500.
  const std::size_t perBlock = RecordFiles::RecordFile::kBufferBytes / 150;
  const std::size_t count = perBlock * 2 + 64;
  dir.WriteFile("HEADERS.DAT", NumberedRecords(count));
  RecordFiles::RecordFile file = records.OpenRecords("C:\\HEADERS.DAT", 150);
  ASSERT_EQ(file.Count(), count);
  char record[150];
  const long before = ReadCalls();
  std::size_t wrong = 0;
  for (std::size_t n = 0; n < count; ++n) {
    file.Read(n, record);
    if (std::string(record, 150) != NumberedRecord(n)) ++wrong;
  }
  EXPECT_EQ(wrong, 0u);
  // One read a block; the last block's read meets the file's end once more.
  EXPECT_LE(ReadCalls() - before, 4);
}

TEST_F(FileLayers, ARecordFileSeeksInsideItsBlockWithoutReading) {
  dir.WriteFile("HEADERS.DAT", NumberedRecords(1000));
  RecordFiles::RecordFile file = records.OpenRecords("C:\\HEADERS.DAT", 150);
  char record[150];
  // The block starts at the record read: records 0 to 217.
  file.Read(0, record);
  long reads = ReadCalls();
  struct Step {
    std::size_t n;
    bool fromFile;
  };
  // Back into the block, forward inside it, out of it and back again.
  const Step steps[] = {{10, false},  {3, false},  {217, false}, {218, true},
                        {300, false}, {600, true}, {601, false}, {599, true},
                        {700, false}, {5, true},   {0, true}};
  // A fill starts at the record asked for. 218 loads 218 to 435, so 300 is in memory; 600 loads
  // 600 to 817, so 601 is too. 599 lies just before that block and loads 599 to 816, which serves
  // 700. 5 loads anew, and 0 is again before the block's start.
  for (const Step& step : steps) {
    file.Read(step.n, record);
    EXPECT_EQ(std::string(record, 150), NumberedRecord(step.n)) << "record " << step.n;
    const long now = ReadCalls();
    EXPECT_EQ(now > reads, step.fromFile) << "record " << step.n;
    // Moved on after each step, so each is judged by its own reads alone.
    reads = now;
  }
}

TEST_F(FileLayers, ARecordFileSeesOtherNodesAtASeekOutsideItsBlock) {
  dir.WriteFile("HEADERS.DAT", NumberedRecords(1000));
  RecordFiles::RecordFile file = records.OpenRecords("C:\\HEADERS.DAT", 150);
  char record[150];
  file.Read(0, record);
  // The reader's block still holds the old record 2, and a read of it now would return that copy.
  OtherNode{dos}.Write("C:\\HEADERS.DAT", 2 * 150, NumberedRecord(2, '*'));
  // Record 900 is outside the block and replaces it, so the next read of record 2 has to go to the
  // file.
  file.Read(900, record);
  file.Read(2, record);
  EXPECT_EQ(std::string(record, 150), NumberedRecord(2, '*'));
}

TEST_F(FileLayers, ARecordFileThatGrowsWhileOpen) {
  dir.WriteFile("HEADERS.DAT", NumberedRecords(3));
  RecordFiles::RecordFile file = records.OpenRecords("C:\\HEADERS.DAT", 150);
  char record[150];
  file.Read(0, record);
  // Another node saves two messages; the block holds the three records of before.
  OtherNode{dos}.Write("C:\\HEADERS.DAT", 3 * 150, NumberedRecord(3) + NumberedRecord(4));
  // Record 4 ends at byte 750 but the block ends at 450, so the read goes to the file without
  // looking at the count. The new block starts at 600, so record 3 needs a fill as well.
  file.Read(4, record);
  EXPECT_EQ(std::string(record, 150), NumberedRecord(4));
  file.Read(3, record);
  EXPECT_EQ(std::string(record, 150), NumberedRecord(3));
  // The count is the one the file had when it was opened.
  EXPECT_EQ(file.Count(), 3u);
}

TEST_F(FileLayers, ARecordPastTheBlocksEndIsReadFromTheFile) {
  // Three records and the first 100 bytes of a fourth: the block holds all of it.
  const std::string fourth = NumberedRecord(3);
  dir.WriteFile("HEADERS.DAT", NumberedRecords(3) + fourth.substr(0, 100));
  RecordFiles::RecordFile file = records.OpenRecords("C:\\HEADERS.DAT", 150);
  char record[150];
  // The block now runs from byte 150 to 550 and holds 100 bytes of record 3.
  file.Read(1, record);
  std::memset(record, 0x55, sizeof record);
  // Record 3 would end at 600, past the block's 550, so it is read from the file again. That gives
  // 100 of 150 bytes and error 100, before anything is copied to the caller.
  EXPECT_EQ(HaltCode([&] { file.Read(3, record); }), 100);
  EXPECT_EQ(std::string(record, 150), std::string(150, '\x55'));
  // The rest of the record arrives; the record that ran past the block's end is read whole.
  OtherNode{dos}.Write("C:\\HEADERS.DAT", 3 * 150 + 100, fourth.substr(100));
  // The failed read left a block of 100 bytes. It is still too short for the record, so the file
  // is asked again and the added bytes are seen.
  file.Read(3, record);
  EXPECT_EQ(std::string(record, 150), fourth);
  file.Read(2, record);
  EXPECT_EQ(std::string(record, 150), NumberedRecord(2));
}

TEST_F(FileLayers, ARecordWrittenAfterReadsReadsBackAsWritten) {
  dir.WriteFile("HEADERS.DAT", NumberedRecords(5));
  RecordFiles::RecordFile file = records.OpenRecords("C:\\HEADERS.DAT", 150);
  char record[150];
  // The first read loads all five records and the others come from memory, so the block is full
  // when the write comes.
  for (std::size_t n = 0; n < 5; ++n) file.Read(n, record);
  const std::string changed = NumberedRecord(2, '#');
  // The record overlaps the block, which is dropped; otherwise the next read of record 2 would
  // return the old bytes.
  file.Write(2, changed.data());
  // Straight to the file, nothing else touched.
  std::string expected = NumberedRecords(5);
  expected.replace(2 * 150, 150, changed);
  EXPECT_EQ(dir.ReadFile("HEADERS.DAT"), expected);
  // Record 2 is read from the file, and record 1, lying before that block, loads a new one from
  // byte 150. Records 3 and 2 then come from memory and must show the change too.
  for (std::size_t n : {2u, 1u, 3u, 2u}) {
    file.Read(n, record);
    EXPECT_EQ(std::string(record, 150), expected.substr(n * 150, 150)) << "record " << n;
  }
  // A record written at the end makes the file longer.
  const std::string added = NumberedRecord(5, '+');
  // Starts at byte 750, just where the block ends, so the block is kept. The read of record 5 then
  // finds it outside and goes to the file.
  file.Write(5, added.data());
  file.Read(5, record);
  EXPECT_EQ(std::string(record, 150), added);
  EXPECT_EQ(dir.ReadFile("HEADERS.DAT"), expected + added);
  file.Close();
  EXPECT_EQ(HaltCode([&] { file.Write(0, added.data()); }), 103);
}

TEST_F(FileLayers, AShortRecordWriteIsRunTimeError101) {
  dir.WriteFile("HEADERS.DAT", NumberedRecords(3));
  RecordFiles::RecordFile file = records.OpenRecords("C:\\HEADERS.DAT", 150);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  // Three records take 450 bytes, so just 50 of the new record's 150 fit under the limit.
  small.rlim_cur = 500;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const std::string added = NumberedRecord(3, '+');
  const int code = HaltCode([&] { file.Write(3, added.data()); });
  // The limit and the signal's handler return to normal before the checks and before the file is
  // closed.
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, old_handler);
  EXPECT_EQ(code, 101);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].rfind("Runtime error 101 at ", 0), 0u) << reports[0];
}

TEST_F(FileLayers, TextWriteAppendAndMisuse) {
  TextFile f;
  text.Assign(f, "C:\\OUT.TXT");
  text.Rewrite(f);
  const std::string big(300, 'w');
  text.Write(f, big);
  text.Write(f, "\r\n");
  text.Close(f);
  // The disk is looked at only after Close, when all text must have been written out.
  EXPECT_EQ(dir.ReadFile("OUT.TXT"), big + "\r\n");
  // The name stays with the variable after Close, so no new Assign is needed.
  text.Append(f);
  text.Write(f, "more");
  text.Close(f);
  EXPECT_EQ(dir.ReadFile("OUT.TXT"), big + "\r\nmore");

  EXPECT_EQ(HaltCode([&] { text.ReadLine(f); }), 103);
  EXPECT_EQ(HaltCode([&] { text.Close(f); }), 103);
  text.Reset(f);
  // 105 means not open for writing. The halt leaves the file open, so the Close below succeeds.
  EXPECT_EQ(HaltCode([&] { text.Write(f, "x"); }), 105);
  text.Close(f);
  TextFile missing;
  text.Assign(missing, "C:\\NONE.TXT");
  EXPECT_EQ(HaltCode([&] { text.Reset(missing); }), 2);
  // Append needs an existing file and does not create one.
  EXPECT_EQ(HaltCode([&] { text.Append(missing); }), 2);
  // Never given a name, which is error 102, a different case from a name whose file is missing.
  TextFile unassigned;
  EXPECT_EQ(HaltCode([&] { text.Reset(unassigned); }), 102);
}

TEST_F(FileLayers, ARunTimeErrorNamesTheFileItsHostPathAndTheReason) {
  dir.WriteFile("BBS/CONFIG.7", std::string(10000, 'c'));
  dir.WriteFile("BBS/SHORT.1", std::string(10, 's'));
  dir.WriteFile("BBS/a.nfo", "x");
  dir.WriteFile("BBS/A.NFO", "y");
  dir.WriteFile("BBS/RO.1", "old");
  ASSERT_EQ(chmod(dir.Host("BBS/RO.1").c_str(), 0444), 0);
  const std::string bbs = dir.Host("BBS");
  std::uint8_t record[10000];
  // The failing call is kept as a function, so record and text files share one table; note is the
  // full line expected, not a part of it.
  struct Case {
    const char* what;
    std::function<void()> fail;
    int code;
    std::string note;
  };
  // In the notes, the parts of a path found on disk take the spelling they have there, and the
  // rest stay as typed: C:\bbs becomes BBS and short.1 becomes SHORT.1, but config.07 stays. An
  // unmapped drive has no host path to show. A.nfo matches neither a.nfo nor A.NFO exactly, so it
  // is refused, not guessed.
  const Case cases[] = {
      {"node number written 07", [&] { records.ReadRecord("C:\\bbs\\config.07", record, 10000); },
       2,
       "DOS name \"C:\\bbs\\config.07\", host path \"" + bbs +
           "/config.07\": " + std::strerror(ENOENT)},
      {"a directory on the way is missing",
       [&] { records.ReadRecord("C:\\BBS\\NODE9\\KVDOOR.9", record, 1453); }, 3,
       "DOS name \"C:\\BBS\\NODE9\\KVDOOR.9\", host path \"" + bbs +
           "/NODE9/KVDOOR.9\": " + std::strerror(ENOENT)},
      {"a drive not mapped", [&] { records.ReadRecord("Q:\\CONFIG.1", record, 10000); }, 15,
       "DOS name \"Q:\\CONFIG.1\": drive Q: is not mapped (JOINDOOR_DRIVE_Q is not set)"},
      {"a record file too short", [&] { records.ReadRecord("C:\\BBS\\short.1", record, 1453); },
       100,
       "DOS name \"C:\\BBS\\short.1\", host path \"" + bbs +
           "/SHORT.1\": the file ended after 10 of 1453 bytes (shorter than its record)"},
      {"two names differ only in case",
       [&] {
         TextFile f;
         text.Assign(f, "C:\\BBS\\A.nfo");
         text.Reset(f);
       },
       2,
       "DOS name \"C:\\BBS\\A.nfo\", host path \"" + bbs +
           "/A.nfo\": more than one entry is named \"A.nfo\" without regard to case"},
      {"a read-only drop file", [&] { records.WriteRecord("C:\\BBS\\RO.1", "new", 3); }, 5,
       "DOS name \"C:\\BBS\\RO.1\", host path \"" + bbs +
           "/RO.1\": the file is read-only (no one may write it)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both lists are emptied so that the counts of one below belong to this case.
    reports.clear();
    notes.clear();
    EXPECT_EQ(HaltCode(c.fail), c.code);
    // The report line stays as it was; the note is one line of its own.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].rfind("Runtime error " + std::to_string(c.code) + " at ", 0), 0u);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0], c.note);
  }
  EXPECT_EQ(dir.ReadFile("BBS/RO.1"), "old");
}

// A list that must be a regular file: a device or a pipe is refused at once with the file named,
// and a pipe without a writer does not hold the open up. A regular file opens as before.
TEST_F(FileLayers, ARegularFileOnlyRefusesDevicesAndPipes) {
  // Opening a pipe to read normally waits for a writer, and none ever comes here, so a blocking
  // open would hang the test instead of failing it.
  ASSERT_EQ(mkfifo(dir.Host("PIPE.NFO").c_str(), 0600), 0);
  // The entry is a link, so the check has to look at what it points to; /dev/zero would give bytes
  // without end.
  ASSERT_EQ(symlink("/dev/zero", dir.Host("ZERO.NFO").c_str()), 0);
  dir.WriteFile("LIST.NFO", "CONF 1 General\r\n");
  for (const char* name : {"C:\\PIPE.NFO", "C:\\ZERO.NFO"}) {
    SCOPED_TRACE(name);
    notes.clear();
    TextFile f;
    text.Assign(f, name);
    f.regularOnly = true;
    EXPECT_EQ(HaltCode([&] { text.Reset(f); }), 5);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find(std::string("DOS name \"") + name + "\""), std::string::npos)
        << notes[0];
    EXPECT_NE(notes[0].find("not a regular file"), std::string::npos) << notes[0];
  }
  TextFile f;
  text.Assign(f, "C:\\LIST.NFO");
  f.regularOnly = true;
  text.Reset(f);
  EXPECT_EQ(text.ReadLine(f), "CONF 1 General");
  text.Close(f);
}

// With a limit on the rest of a line, a line that runs on past it ends the text: a file of one
// endless line is not read to its end. Within the limit the rest is skipped as always.
TEST_F(FileLayers, ALineRunningOnPastTheRestLimitEndsTheText) {
  const std::string line(255, 'a');
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
  };
  // 355 characters leave a rest of 100, just at the limit: it is skipped and "next" is read. With
  // 101 the text ends after the first line. The megabyte of zero bytes has no line end at all and
  // still gives its first 255.
  const Case cases[] = {
      {line + std::string(100, 'b') + "\r\nnext\r\n", {line, "next"}},
      {line + std::string(101, 'b') + "\r\nnext\r\n", {line}},
      {std::string(1 << 20, '\0'), {std::string(255, '\0')}},
  };
  for (const Case& c : cases) {
    dir.WriteFile("T.TXT", c.bytes);
    TextFile f;
    text.Assign(f, "C:\\t.txt");
    f.restLimit = 100;
    text.Reset(f);
    std::vector<std::string> lines;
    const long before = ReadCalls();
    while (!text.Eof(f) && lines.size() < 5) lines.push_back(text.ReadLine(f).str());
    // Reading the whole megabyte would take 8192 reads of 128 bytes, so a count below 10 shows
    // that the reading stopped early.
    EXPECT_LT(ReadCalls() - before, 10) << "a few buffers, not the whole file";
    text.Close(f);
    EXPECT_EQ(lines, c.lines) << c.bytes.size();
  }
}

TEST_F(FileLayers, AnErrorThatIsNoFileFailureGetsNoNote) {
  // The last file failure (a missing file) is not about a text file used the wrong way.
  std::uint8_t record[4];
  // Leaves a remembered file failure behind, which the second halt could wrongly pick up; its own
  // note is cleared next.
  EXPECT_EQ(HaltCode([&] { records.ReadRecord("C:\\MISSING.1", record, 4); }), 2);
  notes.clear();
  TextFile f;
  text.Assign(f, "C:\\OUT.TXT");
  // The file has a name but was never opened: error 103 without a disk operation behind it.
  EXPECT_EQ(HaltCode([&] { text.ReadLine(f); }), 103);
  // One report for each halt, so the second is still reported although it gets no note.
  EXPECT_EQ(reports.size(), 2u);
  EXPECT_TRUE(notes.empty()) << notes[0];
}

}  // namespace
