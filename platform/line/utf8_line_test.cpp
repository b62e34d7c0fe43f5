#include "platform/line/utf8_line.h"

#include <gtest/gtest.h>

#include "platform/testing/memory_line.h"

namespace {

struct Utf8LineTest : ::testing::Test {
  Utf8LineTest() {
    auto inner = std::make_unique<MemoryLine>();
    raw = inner.get();
    line = std::make_unique<Utf8Line>(std::move(inner));
  }
  std::string ReadAll() {
    std::string out;
    while (line->Available() > 0) out += static_cast<char>(line->Read());
    return out;
  }
  MemoryLine* raw;
  std::unique_ptr<Utf8Line> line;
};

TEST_F(Utf8LineTest, PicturesGoOutAsUnicodeAndControlsAsThey) {
  struct Case {
    std::string door;
    std::string caller;
  } cases[] = {
      {"Hi!", "Hi!"},
      {"\xFE", "\u25A0"},                      // the start-up marker
      {"\xC4\xB3\xDB", "\u2500\u2502\u2588"},  // box and block characters
      {"\x1D\x01", "\u2194\u263A"},            // control bytes the PC shows as pictures
      {"\x1B[1;33m\r\n\b\a\t\f", "\x1B[1;33m\r\n\b\a\t\f"},
      {"\xFF", "\u00A0"},
  };
  for (const auto& c : cases) {
    for (char b : c.door) line->Write(static_cast<std::uint8_t>(b));
    EXPECT_EQ(raw->TakeSent(), c.caller) << c.door;
  }
}

TEST_F(Utf8LineTest, TypedTextComesInAsTheCodePage) {
  raw->Type("ab\r\u00E9\u00D1\u2500");  // é, Ñ and a box line
  EXPECT_EQ(ReadAll(), "ab\r\x82\xA5\xC4");
  raw->Type("\u20AC\x1B[A");  // the euro sign is not in the code page: dropped
  EXPECT_EQ(ReadAll(), "\x1B[A");
}

TEST_F(Utf8LineTest, ASequenceCutBetweenReadsWaitsForItsRest) {
  raw->Type("x\xC3");
  EXPECT_EQ(ReadAll(), "x");
  raw->Type("\xA9y");
  EXPECT_EQ(ReadAll(), "\x82y");
  raw->Type("\x80\xFFz");  // bytes that are no UTF-8 at all are dropped
  EXPECT_EQ(ReadAll(), "z");
}

}  // namespace
