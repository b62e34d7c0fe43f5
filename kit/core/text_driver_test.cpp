/*
 * Runs the shared text driver on real files in a test directory that stands for DOS drive C. The
 * driver only prepares a file record; the text-file operations then open, fill, flush and close it
 * through the handlers the driver installed. File contents are compared on the host side. A
 * run-time error arrives as a HaltUnwind exception, whose code the tests check.
 */
#include "kit/core/text_driver.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <string>
#include <vector>

#include "platform/dos/halt.h"
#include "platform/dos/process.h"
#include "platform/testing/test_dir.h"

namespace {

// The order of the members matters: the process needs the directory's path, the DOS files need the
// process, and the text files and the driver need the DOS files.
struct DriverFixture : ::testing::Test {
  TestDir dir;
  Process process{{"joindoor"}, {"JOINDOOR_DRIVE_C=" + dir.Path()}};
  DosFiles dos{process};
  Halt halt{{.terminator = Halt::Unwinding(), .report = [](std::string_view) {}}};
  TextFiles texts{dos, halt};
  SharedTextDriver driver{dos};

  // Appends through the driver under a DOS name and gives the host file's bytes.
  std::string AppendTo(const std::string& dos_name, const std::string& host_name,
                       const std::string& text) {
    TextFile f;
    driver.AssignShared(f, ShortStr("C:\\" + dos_name));
    texts.Append(f);
    texts.Write(f, text);
    // A short text is still in the buffer until Close, so the host file can be read only after it.
    texts.Close(f);
    return dir.ReadFile(host_name);
  }
};

TEST_F(DriverFixture, AssignSharedPreparesTheRecord) {
  TextFile f;
  // Wrong values are put in first, to show that the record is reset and not just left alone. The
  // 100-letter name is cut to 79.
  f.handle = 3;
  f.bufSize = 7;
  driver.AssignShared(f, ShortStr(std::string(100, 'n')));
  EXPECT_EQ(f.handle, 0xFFFF);
  EXPECT_EQ(f.state, TextState::Closed);
  EXPECT_EQ(f.bufSize, 128u);
  EXPECT_EQ(f.buf, f.ownBuf.data());
  EXPECT_EQ(f.name.size(), 79u);
  EXPECT_TRUE(static_cast<bool>(f.open));
}

TEST_F(DriverFixture, AppendPositioning) {
  struct Case {
    const char* what;
    std::string before;
    std::string after;  // once "NEW" is appended
  };
  const std::string b200(200, 'b');
  const std::string b127(127, 'b');
  const std::string b128(128, 'b');
  // The literals are split after \x1A because a following a, b or c would be read as another hex
  // digit. In "the last of two" the file is cut at offset 3. The file with 128 b's is 130 bytes
  // long, so the search starts at offset 2 and misses the Ctrl-Z at offset 1.
  const Case cases[] = {
      {"no Ctrl-Z", "line\r\n", "line\r\nNEW"},
      {"trailing Ctrl-Z", "line\r\n\x1A", "line\r\nNEW"},
      {"the last of two",
       "a\x1A"
       "b\x1A"
       "c",
       "a\x1A"
       "bNEW"},
      {"Ctrl-Z before the last 128 bytes stays", "a\x1A" + b200, "a\x1A" + b200 + "NEW"},
      {"Ctrl-Z first of the last 128", "\x1A" + b127, "NEW"},
      {"Ctrl-Z just before the last 128", "x\x1A" + b128, "x\x1A" + b128 + "NEW"},
      {"empty file", "", "NEW"},
  };
  for (const Case& c : cases) {
    dir.WriteFile("CAP.TXT", c.before);
    EXPECT_EQ(AppendTo("cap.txt", "CAP.TXT", "NEW"), c.after) << c.what;
  }
}

// The second append uses another letter case and must find the same file; the listing shows that
// no second one was made.
TEST_F(DriverFixture, AppendingToAMissingFileCreatesIt) {
  EXPECT_EQ(AppendTo("NEW.CAP", "NEW.CAP", "first"), "first");
  EXPECT_EQ(AppendTo("new.cap", "NEW.CAP", " second"), "first second");
  EXPECT_EQ(dir.List(), "NEW.CAP");
}

TEST_F(DriverFixture, OutputReachesTheFileOnlyWhenTheBufferIsFullOrAtClose) {
  TextFile f;
  driver.AssignShared(f, "C:\\OUT.TXT");
  texts.Rewrite(f);
  texts.Write(f, std::string(100, 'a'));
  EXPECT_EQ(dir.ReadFile("OUT.TXT"), "");
  // 100 + 50 bytes overfill the 128-byte buffer: the first 128 go to disk and the other 22 wait
  // for Close.
  texts.Write(f, std::string(50, 'b'));
  EXPECT_EQ(dir.ReadFile("OUT.TXT").size(), 128u);
  texts.Close(f);
  EXPECT_EQ(dir.ReadFile("OUT.TXT"), std::string(100, 'a') + std::string(50, 'b'));
  EXPECT_EQ(f.state, TextState::Closed);
  EXPECT_EQ(f.handle, 0xFFFF);
}

TEST_F(DriverFixture, ReadingUsesTheOpenModeByte) {
  dir.WriteFile("MENU.ANS", std::string(300, 'm') + "\r\nsecond\x1Ahidden");
  std::vector<std::uint8_t> big(10000);
  TextFile f;
  driver.AssignShared(f, "C:\\menu.ans");
  // The buffer is attached after AssignShared, which would set the record back to its own 128
  // bytes, and before Reset starts to use it.
  texts.SetTextBuf(f, big.data(), big.size());
  dos.FileMode = dos::kModeShared;
  texts.Reset(f);
  dos.FileMode = dos::kModeReadWrite;
  // LineRest::Keep leaves the rest of the line for the next call, so 300 characters come as 255
  // and then 45. Text behind the Ctrl-Z is not read.
  EXPECT_EQ(texts.ReadLine(f, 255, LineRest::Keep).size(), 255u);
  EXPECT_EQ(texts.ReadLine(f, 255, LineRest::Keep).size(), 45u);
  EXPECT_TRUE(texts.Eoln(f));
  texts.SkipLineEnd(f);
  EXPECT_EQ(texts.ReadLine(f), "second");
  EXPECT_TRUE(texts.Eof(f));
  texts.Close(f);

  // A write-only mode byte makes the open one that cannot read: the byte reaches the open.
  TextFile g;
  driver.AssignShared(g, "C:\\menu.ans");
  dos.FileMode = 0x01;
  texts.Reset(g);
  dos.FileMode = dos::kModeReadWrite;
  int code = -1;
  try {
    texts.ReadLine(g);
  } catch (const HaltUnwind& u) {
    code = u.code;
  }
  EXPECT_EQ(code, dos::kInvalidHandle);
}

TEST_F(DriverFixture, AMissingFileForReadingIsRunTimeError2) {
  TextFile f;
  driver.AssignShared(f, "C:\\NOPE.TXT");
  int code = -1;
  try {
    texts.Reset(f);
  } catch (const HaltUnwind& u) {
    code = u.code;
  }
  EXPECT_EQ(code, 2);
}

// A write the disk takes only in part: the file-size limit cuts it as a full disk does.
TEST_F(DriverFixture, AShortWriteIsTheDiskWriteError) {
  // With limit 0 nothing of the first 128-byte write fits; with 50 only part of it does. Both must
  // report the error.
  for (std::size_t limit : {0u, 50u}) {
    SCOPED_TRACE(limit);
    TextFile f;
    driver.AssignShared(f, ShortStr("C:\\KVCAP1.CAP"));
    texts.Rewrite(f);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    // Only the soft limit is lowered, so the process may raise it again afterwards.
    small.rlim_cur = limit;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    int code = 0;
    try {
      texts.Write(f, std::string(300, 'c'));  // more than the buffer: a write reaches the disk
    } catch (const HaltUnwind& u) {
      code = u.code;
    }
    // The limit holds for the whole process, so it is lifted before the checks run.
    setrlimit(RLIMIT_FSIZE, &saved);
    EXPECT_EQ(code, 101);
    EXPECT_EQ(dir.ReadFile("KVCAP1.CAP").size(), limit);
  }
}

}  // namespace
