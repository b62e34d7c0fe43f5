/*
 * Turns code page 437 bytes into Unicode code points and UTF-8, and UTF-8 back into bytes. Two
 * tables hold the glyphs outside printable ASCII, and the reverse lookup searches them through the
 * forward one, so the two directions cannot disagree. The text conversions go one character at a
 * time through AppendUtf8, DecodeUtf8 or both; they differ in how they treat controls, byte 0 and
 * input that does not decode.
 */
#include "base/cp437.h"

#include <array>

namespace {

// Glyphs of bytes 00h-1Fh, then 7Fh-FFh.
constexpr std::array<char32_t, 32> kLow = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
    0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7,
    0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC};
// Indexed by the byte less 7Fh, so 80h is entry 1 and FFh is entry 128, the last.
constexpr std::array<char32_t, 129> kHigh = {
    0x2302, 0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8,
    0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB,
    0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3,
    0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB,
    0x00BB, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551,
    0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E,
    0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565,
    0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590,
    0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9,
    0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7,
    0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

}  // namespace

char32_t Cp437ToUnicode(std::uint8_t byte) {
  if (byte < 0x20) return kLow[byte];
  if (byte < 0x7F) return byte;
  return kHigh[byte - 0x7F];
}

std::optional<std::uint8_t> UnicodeToCp437(char32_t cp) {
  if (cp >= 0x20 && cp < 0x7F) return static_cast<std::uint8_t>(cp);
  // The search starts at 1 because byte 0 shares its glyph with the space, which must come back as
  // 20h. U+007F finds nothing here, since 7Fh is U+2302 in the table.
  for (unsigned b = 1; b < 256; ++b)
    if ((b < 0x20 || b >= 0x7F) && Cp437ToUnicode(static_cast<std::uint8_t>(b)) == cp)
      return static_cast<std::uint8_t>(b);
  return std::nullopt;
}

// The lead byte carries the length and the top bits, and each byte after it six more bits: U+2592
// becomes E2 96 92.
void AppendUtf8(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::optional<char32_t> DecodeUtf8(std::string_view text, std::size_t& i) {
  if (i >= text.size()) return std::nullopt;
  const auto b0 = static_cast<unsigned char>(text[i]);
  std::size_t extra = 0;
  char32_t cp = 0;
  if (b0 < 0x80) {
    ++i;
    return b0;
  } else if ((b0 & 0xE0) == 0xC0) {
    extra = 1;
    cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    extra = 2;
    cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    extra = 3;
    cp = b0 & 0x07;
  } else {
    return std::nullopt;
  }
  // i + extra is the place of the sequence's last byte, so a lead byte C3 at the very end of the
  // text is refused before anything past it is read.
  if (i + extra >= text.size()) return std::nullopt;
  for (std::size_t k = 1; k <= extra; ++k) {
    const auto b = static_cast<unsigned char>(text[i + k]);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (b & 0x3F);
  }
  // Moved only once the whole sequence has been read: HostTextAsLine and Utf8ToCp437Exact cut the
  // character out of the text between the old and the new i.
  i += extra + 1;
  return cp;
}

std::string Cp437ToUtf8(std::string_view text, Controls controls) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    auto b = static_cast<std::uint8_t>(ch);
    if (controls == Controls::Kept && (b == '\r' || b == '\n' || b == '\t'))
      out += ch;
    else
      AppendUtf8(Cp437ToUnicode(b), out);
  }
  return out;
}

std::string HostTextAsLine(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = i;
    const std::optional<char32_t> cp = DecodeUtf8(text, i);
    if (cp && *cp >= 0x20 && *cp != 0x7F && (*cp < 0x80 || *cp > 0x9F)) {
      out.append(text.substr(start, i - start));
      continue;
    }
    // A control character or a byte that starts no valid sequence: each of its bytes as its
    // glyph.
    if (!cp) i = start + 1;
    // C2 9B decodes to U+009B, so i is already past both bytes and each gets a glyph. A lone FF
    // does not decode and gives one glyph; decoding then resumes at the very next byte, so a good
    // character after a bad byte is kept.
    for (std::size_t k = start; k < i; ++k)
      AppendUtf8(Cp437ToUnicode(static_cast<std::uint8_t>(text[k])), out);
  }
  return out;
}

std::string Cp437ToUtf8Exact(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto b = static_cast<std::uint8_t>(ch);
    AppendUtf8(b == 0 ? kNulSymbol : Cp437ToUnicode(b), out);
  }
  return out;
}

Utf8ToCp437Result Utf8ToCp437Exact(std::string_view text) {
  Utf8ToCp437Result result;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = i;
    const std::optional<char32_t> cp = DecodeUtf8(text, i);
    if (!cp) {
      result.status = Utf8ToCp437Result::Status::Malformed;
      // A failure hands back no half-converted text, even when earlier characters had their bytes.
      result.bytes.clear();
      return result;
    }
    // U+2400 is in neither table, so it has to be caught before the lookup, which would refuse it.
    const std::optional<std::uint8_t> byte =
        *cp == kNulSymbol ? std::optional<std::uint8_t>(0) : UnicodeToCp437(*cp);
    if (!byte) {
      result.status = Utf8ToCp437Result::Status::NotInCodePage;
      result.bytes.clear();
      // A view into the caller's text, not a copy: it is good only while that text lives.
      result.character = text.substr(start, i - start);
      return result;
    }
    result.bytes += static_cast<char>(*byte);
  }
  return result;
}
