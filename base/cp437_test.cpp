#include "base/cp437.h"

#include <gtest/gtest.h>

TEST(Cp437, GlyphsOfTheScreen) {
  struct Case {
    std::uint8_t byte;
    char32_t glyph;
  } cases[] = {{0x41, U'A'},   {0x01, 0x263A}, {0x1F, 0x25BC}, {0x7F, 0x2302},
               {0x80, 0x00C7}, {0xB0, 0x2591}, {0xC4, 0x2500}, {0xDB, 0x2588},
               {0xE1, 0x00DF}, {0xFE, 0x25A0}, {0xFF, 0x00A0}, {0x00, U' '}};
  for (const auto& c : cases) {
    EXPECT_EQ(Cp437ToUnicode(c.byte), c.glyph) << int(c.byte);
    // Byte 0 has no way back: its glyph is the blank, which returns as 20h.
    if (c.byte != 0) {
      EXPECT_EQ(UnicodeToCp437(c.glyph), c.byte) << int(c.byte);
    }
  }
  EXPECT_FALSE(UnicodeToCp437(U'\u20AC').has_value());  // the euro sign is not in the code page
}

TEST(Cp437, TextAsUtf8) {
  EXPECT_EQ(Cp437ToUtf8("\xFE ok"), "\u25A0 ok");
  EXPECT_EQ(Cp437ToUtf8("a\r\n", Controls::Kept), "a\r\n");
  EXPECT_EQ(Cp437ToUtf8("\r", Controls::AsGlyphs), "\u266A");
}

// A value quoted in a message stays on its line: controls and broken UTF-8 show as glyphs, the
// rest of the text as it was.
TEST(Cp437, HostTextIsOneLineWithItsControlsAsGlyphs) {
  const struct {
    std::string text;
    std::string shown;
  } cases[] = {
      {"/srv/bbs/node1.trace", "/srv/bbs/node1.trace"},
      {"/tmp/a\nJOINDOOR_TRACE: forged", "/tmp/a\u25D9JOINDOOR_TRACE: forged"},
      {"a\r\tb", "a\u266A\u25CBb"},
      {"\x1B[2J", "\u2190[2J"},
      {"del\x7F", "del\u2302"},
      {"caf\u00E9 \u25A0", "caf\u00E9 \u25A0"},  // UTF-8 is kept
      {"\xC2\x9B"
       "1m",
       "\u252C\u00A21m"},                  // a C1 control (CSI): its bytes' glyphs
      {"bad\xFF\xC3", "bad\u00A0\u251C"},  // bytes that are not UTF-8
      {std::string("nul\0end", 7), "nul end"},
  };
  for (const auto& c : cases) {
    const std::string shown = HostTextAsLine(c.text);
    EXPECT_EQ(shown, c.shown) << c.text;
    for (char ch : shown) EXPECT_GE(static_cast<unsigned char>(ch), 0x20) << c.text;
  }
  EXPECT_EQ(QuotedHostText("x\ny"), "\"x\u25D9y\"");
}

TEST(Cp437, DecodesUtf8AndRefusesBrokenSequences) {
  std::size_t i = 0;
  // Five bytes: one for the letter, three for U+25A0 and a lead byte that lacks its second, so the
  // index goes 0, 1, 4 and stays there.
  std::string text = "a\u25A0\xC3";
  EXPECT_EQ(DecodeUtf8(text, i), U'a');
  EXPECT_EQ(DecodeUtf8(text, i), char32_t{0x25A0});
  EXPECT_EQ(i, 4u);
  EXPECT_FALSE(DecodeUtf8(text, i).has_value());  // cut off after its first byte
  EXPECT_EQ(i, 4u);
  std::size_t j = 0;
  // A continuation byte can't start a sequence.
  EXPECT_FALSE(DecodeUtf8("\x80", j).has_value());
}

TEST(Cp437, EveryByteSurvivesTheExactRoundTrip) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  const std::string utf8 = Cp437ToUtf8Exact(all);
  EXPECT_EQ(utf8.find_first_of("\r\n\t"), std::string::npos);  // one line whatever the bytes
  const Utf8ToCp437Result back = Utf8ToCp437Exact(utf8);
  ASSERT_EQ(back.status, Utf8ToCp437Result::Status::Ok);
  EXPECT_EQ(back.bytes, all);
}

TEST(Cp437, ExactFormKeepsNulApartFromBlank) {
  // The explicit length keeps the NUL in the string; without it the text would end after the first
  // letter.
  EXPECT_EQ(Cp437ToUtf8Exact(std::string("a\0 b", 4)), "a\u2400 b");
  EXPECT_EQ(Cp437ToUtf8(std::string("a\0 b", 4)), "a  b");  // the screen's form shows a blank
  EXPECT_EQ(Utf8ToCp437Exact("\u2400 ").bytes, std::string("\0 ", 2));
}

TEST(Cp437, ExactFormRefusesWhatHasNoByte) {
  using Status = Utf8ToCp437Result::Status;
  struct Case {
    std::string_view text;
    Status status;
    std::string_view character;
  } cases[] = {
      {"price \u20AC5", Status::NotInCodePage, "\u20AC"},
      {"tab\there", Status::NotInCodePage, "\t"},  // a control is written as its glyph
      {"\x7F", Status::NotInCodePage, "\x7F"},     // DEL is the house glyph, U+2302
      {std::string_view("a\0", 2), Status::NotInCodePage, std::string_view("\0", 1)},
      {"ab\xC3", Status::Malformed, ""},  // cut off
      {"\x80x", Status::Malformed, ""},
  };
  for (const Case& c : cases) {
    const Utf8ToCp437Result r = Utf8ToCp437Exact(c.text);
    EXPECT_EQ(r.status, c.status) << c.text;
    EXPECT_EQ(r.character, c.character) << c.text;
    // Bytes converted before the failure are dropped too, such as the six of "price " ahead of the
    // euro sign.
    EXPECT_EQ(r.bytes, "") << c.text;
  }
}
