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
// when keepControls is set (for text meant for a log).
std::string Cp437ToUtf8(std::string_view text, bool keepControls = false);
