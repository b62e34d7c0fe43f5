#pragma once
// Code page 437, the PC's character set, and Unicode: the table the edges of the program use
// (the sysop's terminal, standard error, the record tool). Every byte has a glyph: 01h-1Fh and
// 7Fh are the symbols the PC's screen shows for them, and byte 0 is shown as a blank.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

char32_t Cp437ToUnicode(std::uint8_t byte);
// The byte whose glyph is `cp`; ASCII maps to itself. Nothing for a character the code page
// lacks.
std::optional<std::uint8_t> UnicodeToCp437(char32_t cp);
void AppendUtf8(char32_t cp, std::string& out);
// Decodes the UTF-8 sequence at text[i] and moves i past it; nothing for a malformed or cut-off
// sequence (i is then left where it was).
std::optional<char32_t> DecodeUtf8(std::string_view text, std::size_t& i);
// Code page 437 text as UTF-8, every byte as its glyph. Control bytes CR, LF, tab stay controls
// with Controls::Kept (for text meant for a log).
enum class Controls : bool { AsGlyphs, Kept };
std::string Cp437ToUtf8(std::string_view text, Controls controls = Controls::AsGlyphs);

// Text from the host (a setting's value, a host path: UTF-8 as a rule) as one line of UTF-8 for
// a message: valid UTF-8 stays as it is, and every control character (00h-1Fh, 7Fh, and U+0080
// to U+009F) and every byte that is not part of valid UTF-8 shows as its code page 437 glyph, so
// that the text can neither break the line it is quoted in nor reach a terminal as a control.
std::string HostTextAsLine(std::string_view text);
// The same in double quotes, as the messages quote a value.
inline std::string QuotedHostText(std::string_view text) {
  return "\"" + HostTextAsLine(text) + "\"";
}

// Text that must read back as the same bytes (the record tool's dumps and its input): every byte
// as its glyph, and byte 0, which the screen shows as a blank, as U+2400, the symbol for NUL, so
// that a blank and a NUL stay apart. Any text, control bytes included, is then one line.
inline constexpr char32_t kNulSymbol = 0x2400;
std::string Cp437ToUtf8Exact(std::string_view text);

// The reverse of Cp437ToUtf8Exact: each UTF-8 character to the byte whose glyph it is.
struct Utf8ToCp437Result {
  enum class Status : std::uint8_t {
    Ok,
    Malformed,      // the UTF-8 itself is broken
    NotInCodePage,  // a character the code page has no byte for
  };
  Status status = Status::Ok;
  std::string bytes;           // Ok: the code page 437 text
  std::string_view character;  // NotInCodePage: that character as written in the input
};
Utf8ToCp437Result Utf8ToCp437Exact(std::string_view text);
