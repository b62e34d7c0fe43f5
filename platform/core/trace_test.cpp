/*
 * Runs the setting parser over accepted and refused values, then opens real traces in a test
 * directory and compares what the file holds. The file can be read while the Trace is still open
 * because each line goes straight to the descriptor, with no buffer to flush. Time stamps vary
 * from run to run, so they are matched by pattern only.
 */
#include "platform/core/trace.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/testing/test_dir.h"

namespace {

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
  // A kind has to match as a whole word, so "clocks" is refused although "clock" is known.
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
    std::string error;
    const auto setup = ParseTraceSetting(c.value, error);
    ASSERT_EQ(setup.has_value(), c.ok) << c.value;
    if (!c.ok) {
      EXPECT_FALSE(error.empty()) << c.value;
      continue;
    }
    EXPECT_EQ(setup->path, c.path) << c.value;
    EXPECT_EQ(setup->kinds, c.kinds) << c.value;
  }
}

TEST(Trace, OneTimedLinePerEventOfTheKindsAsked) {
  TestDir dir;
  Trace trace;
  std::string error;
  ASSERT_TRUE(
      trace.Open({dir.Host("t.trace"), static_cast<std::uint16_t>(TraceKind::Uart), 4096}, error))
      << error;
  EXPECT_TRUE(trace.On(TraceKind::Uart));
  EXPECT_FALSE(trace.On(TraceKind::Files));
  trace.Note(TraceKind::Uart, "COM1 3F8 out THR 41");
  trace.Note(TraceKind::Files, "not asked for");
  const auto lines = LinesOf(dir.Host("t.trace"));
  // The heading and the Uart event; the Files event left no line.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "joindoor trace of uart; at most 4096 bytes");
  EXPECT_TRUE(
      std::regex_match(lines[1], std::regex("[0-9]+\\.[0-9]{6} uart   COM1 3F8 out THR 41")))
      << lines[1];
  // 0x0D and 0xFF lie outside the printable range 0x20 to 0x7E, so the text part shows dots for
  // them.
  const std::uint8_t bytes[] = {'z', 0x0D, 0xFF};
  EXPECT_EQ(Trace::Bytes(bytes, 3), "3 bytes: 7A 0D FF  \"z..\"");
}

TEST(Trace, StopsAtItsCapAndSaysSo) {
  TestDir dir;
  Trace trace;
  std::string error;
  ASSERT_TRUE(trace.Open({dir.Host("t.trace"), 0x7F, 1000}, error)) << error;
  for (int i = 0; i < 100; ++i) trace.Note(TraceKind::Line, "COM1 in 1 byte: 41  \"A\"");
  const auto lines = LinesOf(dir.Host("t.trace"));
  ASSERT_GT(lines.size(), 3u);
  // With a one-digit seconds count each event takes 40 bytes and the heading 74, so 23 events fit
  // under 1000; with the heading and the closing line that makes 25 lines.
  EXPECT_LT(lines.size(), 40u);
  EXPECT_EQ(lines.back(), "trace stopped: it reached its cap of 1000 bytes");
  // The closing line and its newline may go past the cap, nothing else.
  EXPECT_LE(dir.ReadFile("t.trace").size(), 1000u + lines.back().size() + 1);
  trace.Note(TraceKind::Line, "after the cap");
  // The trace stays stopped: a later event adds neither itself nor a second closing line.
  EXPECT_EQ(LinesOf(dir.Host("t.trace")).size(), lines.size());
}

}  // namespace
