#include "base/str_utils.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <iterator>
#include <string>

const std::array<ShortStr, 7> WeekdayNames = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                              "Thursday", "Friday", "Saturday"};
const std::array<ShortStr, 13> MonthNames = {
    "",     "January", "February",  "March",   "April",    "May",     "June",
    "July", "August",  "September", "October", "November", "December"};

namespace {

constexpr std::string_view kBlanks = "                                                 ";  // 49
static_assert(kBlanks.size() == 49);
constexpr int kMaxWidth = 50;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

ShortStr IntToStr(std::int32_t value) {
  char digits[12];  // "-2147483648" is the longest
  const auto result = std::to_chars(std::begin(digits), std::end(digits), value);
  return ShortStr(std::string_view(digits, static_cast<std::size_t>(result.ptr - digits)));
}

std::int32_t StrToInt(const ShortStr& text) {
  const std::string_view s = text.view();
  std::size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  const bool hex = i < s.size() && s[i] == '$';
  if (hex) ++i;
  if (i == s.size()) return 0;  // no digits
  const std::int64_t limit = hex ? 0x7FFFFFFF : (negative ? 2147483648LL : 2147483647LL);
  std::int64_t value = 0;
  for (; i < s.size(); ++i) {
    const int digit = hex ? HexDigit(s[i]) : (s[i] >= '0' && s[i] <= '9' ? s[i] - '0' : -1);
    if (digit < 0) return 0;
    value = value * (hex ? 16 : 10) + digit;
    if (value > limit) return 0;
  }
  return static_cast<std::int32_t>(negative ? -value : value);
}

ShortStr TwoDigits(std::uint16_t value) {
  ShortStr t = IntToStr(value);
  if (t.size() == 1) return ShortStr("0") + t;
  return t;
}

std::uint8_t UpperChar(std::uint8_t c) {
  if (c >= 'a' && c <= 'z') return static_cast<std::uint8_t>(c - 'a' + 'A');
  // The code page's letters above 7Fh that have a capital in it, each with that capital.
  struct Capital {
    std::uint8_t small, capital;
  };
  static constexpr Capital kCapitals[] = {
      {0x84, 0x8E},  // a umlaut
      {0x81, 0x9A},  // u umlaut
      {0x94, 0x99},  // o umlaut
      {0x86, 0x8F},  // a ring
      {0x91, 0x92},  // ae
      {0x82, 0x90},  // e acute
      {0xA4, 0xA5},  // n tilde
      {0x87, 0x80},  // c cedilla
  };
  for (const Capital& letter : kCapitals)
    if (c == letter.small) return letter.capital;
  return c;
}

ShortStr UpperCase(const ShortStr& text) {
  // Every byte's capital, looked up: texts are upper-cased for every comparison the door makes.
  static const std::array<std::uint8_t, 256> kUpper = [] {
    std::array<std::uint8_t, 256> upper{};
    for (std::size_t c = 0; c < upper.size(); ++c)
      upper[c] = UpperChar(static_cast<std::uint8_t>(c));
    return upper;
  }();
  ShortStr out = text;
  for (std::size_t i = 0; i < out.size(); ++i)
    out.SetChar(i, static_cast<char>(kUpper[text.at(i)]));
  return out;
}

ShortStr LeftJustify(const ShortStr& text, std::int8_t width) {
  const int w = std::min<int>(width, kMaxWidth);
  if (w <= 0) return {};
  ShortStr out = text + kBlanks;
  out.Truncate(static_cast<std::size_t>(w));
  // Only an empty text in a field of 50 falls short of the 49 blanks; its last character is
  // a blank too.
  while (out.size() < static_cast<std::size_t>(w)) out.push_back(' ');
  return out;
}

ShortStr RightJustify(const ShortStr& text, std::int8_t width) {
  const int w = std::min<int>(width, kMaxWidth);
  if (w <= 0) return {};
  // The text goes into the blanks at position w - length + 1 (1-based), at least 1 and at most
  // just past the last blank.
  const int at =
      std::clamp(w - static_cast<int>(text.size()) + 1, 1, static_cast<int>(kBlanks.size()) + 1);
  ShortStr out(kBlanks.substr(0, static_cast<std::size_t>(at - 1)));
  out += text;
  out += kBlanks.substr(static_cast<std::size_t>(at - 1));
  out.Truncate(static_cast<std::size_t>(w));
  while (out.size() < static_cast<std::size_t>(w)) out.push_back(' ');
  return out;
}
