#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <string>
#include <vector>

#include "platform/dos/halt.h"
#include "platform/dos/process.h"
#include "platform/dos/record_file.h"
#include "platform/dos/text_file.h"
#include "platform/testing/test_dir.h"

namespace {

struct FileLayers : ::testing::Test {
  TestDir dir;
  Process process{{"joindoor"}, {"JOINDOOR_DRIVE_C=" + dir.Path()}};
  DosFiles dos{process};
  Halt halt;
  RecordFiles records{dos, halt};
  TextFiles text{dos, halt};
  std::vector<std::string> reports;

  void SetUp() override {
    halt.SetTerminator(Halt::Unwinding());
    halt.SetReportSink([this](std::string_view line) { reports.emplace_back(line); });
  }
  // The exit code a halt inside fn ends with, or -1 when fn returns.
  template <class F>
  int HaltCode(F fn) {
    try {
      fn();
    } catch (const HaltUnwind& u) {
      return u.code;
    }
    return -1;
  }
  std::vector<std::string> Lines(const std::string& bytes, std::size_t buf_size) {
    dir.WriteFile("T.TXT", bytes);
    TextFile f;
    text.Assign(f, "C:\\t.txt");
    std::vector<std::uint8_t> buf(buf_size);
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
  for (std::size_t buf : {1u, 3u, 128u, 10000u}) {
    for (const Case& c : cases) {
      EXPECT_EQ(Lines(c.bytes, buf), c.lines)
          << "buffer " << buf << " input " << c.bytes.substr(0, 20);
    }
  }
}

TEST_F(FileLayers, ALongLineInPieces) {
  dir.WriteFile("LONG.TXT", std::string(300, 'a') + "\r\nshort\rend");
  TextFile f;
  text.Assign(f, "C:\\LONG.TXT");
  text.Reset(f);
  EXPECT_FALSE(text.Eoln(f));
  EXPECT_EQ(text.ReadLine(f, 255, LineRest::Keep).size(), 255u);
  EXPECT_FALSE(text.Eoln(f));
  EXPECT_EQ(text.ReadLine(f, 255, LineRest::Keep).size(), 45u);
  EXPECT_TRUE(text.Eoln(f));
  // Without skipRest nothing more is taken, not even the line end.
  EXPECT_EQ(text.ReadLine(f, 255, LineRest::Keep), "");
  text.SkipLineEnd(f);
  EXPECT_EQ(text.ReadLine(f, 3, LineRest::Keep), "sho");
  text.SkipLineEnd(f);
  EXPECT_EQ(text.ReadLine(f), "end");
  EXPECT_TRUE(text.Eoln(f));
  EXPECT_TRUE(text.Eof(f));
  text.Close(f);
}

TEST_F(FileLayers, ShortRecordFileIsRunTimeError100AndNothingIsUsed) {
  dir.WriteFile("CONFIG.1", std::string(9999, 'c'));
  std::vector<std::uint8_t> record(10000, 0xEE);
  EXPECT_EQ(HaltCode([&] { records.ReadRecord("C:\\CONFIG.1", record.data(), record.size()); }),
            100);
  EXPECT_EQ(record, std::vector<std::uint8_t>(10000, 0xEE));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].rfind("Runtime error 100 at ", 0), 0u) << reports[0];
}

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
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 7);
  records.WriteRecord("C:\\kvdoor.1", image.data(), image.size());
  EXPECT_EQ(dir.ReadFile("kvdoor.1"), image);
  std::string back(1453, '\0');
  records.ReadRecord("C:\\KVDOOR.1", back.data(), back.size());
  EXPECT_EQ(back, image);
  EXPECT_EQ(dir.List(), "kvdoor.1");
}

TEST_F(FileLayers, AFullDiskWhileTheDropFileIsWrittenKeepsTheOldOneAndReports) {
  const std::string old_image(1453, 'o');
  dir.WriteFile("KVDOOR.1", old_image);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 1000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const std::string image(1453, 'n');
  const int code =
      HaltCode([&] { records.WriteRecord("C:\\KVDOOR.1", image.data(), image.size()); });
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, old_handler);
  EXPECT_EQ(code, 101);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].rfind("Runtime error 101 at ", 0), 0u) << reports[0];
  EXPECT_EQ(dir.ReadFile("KVDOOR.1"), old_image);
  EXPECT_EQ(dir.List(), "KVDOOR.1");
}

TEST_F(FileLayers, RecordFileReadsByNumber) {
  std::string bytes;
  for (char c : {'a', 'b', 'c'}) bytes += std::string(150, c);
  dir.WriteFile("HEADERS.DAT", bytes + "tail");
  RecordFiles::RecordFile file = records.OpenRecords("C:\\headers.dat", 150);
  EXPECT_EQ(file.Count(), 3u);
  char record[150];
  file.Read(1, record);
  EXPECT_EQ(std::string(record, 150), std::string(150, 'b'));
  file.Read(0, record);
  EXPECT_EQ(record[0], 'a');
  EXPECT_EQ(HaltCode([&] { file.Read(3, record); }), 100);
  RecordFiles::RecordFile moved(std::move(file));
  moved.Read(2, record);
  EXPECT_EQ(record[149], 'c');
  moved.Close();
  EXPECT_EQ(HaltCode([&] { moved.Read(0, record); }), 103);
}

TEST_F(FileLayers, TextWriteAppendAndMisuse) {
  TextFile f;
  text.Assign(f, "C:\\OUT.TXT");
  text.Rewrite(f);
  const std::string big(300, 'w');
  text.Write(f, big);
  text.Write(f, "\r\n");
  text.Close(f);
  EXPECT_EQ(dir.ReadFile("OUT.TXT"), big + "\r\n");
  text.Append(f);
  text.Write(f, "more");
  text.Close(f);
  EXPECT_EQ(dir.ReadFile("OUT.TXT"), big + "\r\nmore");

  EXPECT_EQ(HaltCode([&] { text.ReadLine(f); }), 103);
  EXPECT_EQ(HaltCode([&] { text.Close(f); }), 103);
  text.Reset(f);
  EXPECT_EQ(HaltCode([&] { text.Write(f, "x"); }), 105);
  text.Close(f);
  TextFile missing;
  text.Assign(missing, "C:\\NONE.TXT");
  EXPECT_EQ(HaltCode([&] { text.Reset(missing); }), 2);
  EXPECT_EQ(HaltCode([&] { text.Append(missing); }), 2);
  TextFile unassigned;
  EXPECT_EQ(HaltCode([&] { text.Reset(unassigned); }), 102);
}

}  // namespace
