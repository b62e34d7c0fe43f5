#include "platform/line/terminal_answers.h"

#include <algorithm>
#include <cctype>

namespace terminal {

namespace {

constexpr std::uint8_t kEsc = 0x1B;

// The numbers of a parameter run ("12;40", "?12;40;1"): up to three, empty ones counting as 1.
// Nothing when the run is not numbers and semicolons or a number is too long.
std::optional<Position> ParsePosition(std::string_view params) {
  if (!params.empty() && params.front() == '?') params.remove_prefix(1);
  int values[3] = {1, 1, 1};
  int count = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = std::min(params.find(';', start), params.size());
    if (count == 3) return std::nullopt;
    const std::string_view digits = params.substr(start, end - start);
    if (digits.size() > 5) return std::nullopt;
    if (!digits.empty()) {
      int v = 0;
      for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
      }
      values[count] = v;
    }
    ++count;
    if (end == params.size()) break;
    start = end + 1;
  }
  if (count < 2) return std::nullopt;
  return Position{values[0], values[1]};
}

}  // namespace

AnswerScanner::Scanned AnswerScanner::Feed(std::uint8_t byte, std::string& keys) {
  Scanned result;
  if (held_.empty()) {
    if (byte == kEsc)
      held_.push_back(static_cast<char>(byte));
    else
      keys.push_back(static_cast<char>(byte));
    return result;
  }
  if (held_.size() == 1) {
    if (byte == '[') {
      held_.push_back('[');
      return result;
    }
    Release(keys);
    return Feed(byte, keys);
  }
  // Inside ESC [: parameter bytes (30h-3Fh) until a final byte (40h-7Eh).
  if (byte >= 0x30 && byte <= 0x3F && held_.size() - 2 < kMaxParams) {
    held_.push_back(static_cast<char>(byte));
    return result;
  }
  if (byte == 'R') {
    result.text = held_ + 'R';
    const auto at = ParsePosition(std::string_view(held_).substr(2));
    held_.clear();
    if (at) {
      result.kind = Scanned::Kind::Answer;
      result.at = *at;
    } else {
      result.kind = Scanned::Kind::Malformed;
    }
    return result;
  }
  if (byte >= 0x40 && byte <= 0x7E) {
    // Another sequence: a key (an arrow, a function key).
    keys += held_;
    keys.push_back(static_cast<char>(byte));
    held_.clear();
    return result;
  }
  // A byte no sequence holds (or a run too long to be an answer): what was held is keys, and
  // this byte is looked at afresh.
  Release(keys);
  return Feed(byte, keys);
}

void AnswerScanner::Release(std::string& keys) {
  keys += held_;
  held_.clear();
}

Decision Decide(const Findings& found) {
  Decision d;
  // The home report says what the terminal counts from; a terminal that counts from 0 reports
  // home as 0;0.
  const int base = found.home && found.home->row == 0 && found.home->col == 0 ? 0 : 1;
  if (found.where) {
    d.start = Position{found.where->row + 1 - base, found.where->col + 1 - base};
    if (d.start->row < 1 || d.start->col < 1) d.start.reset();
  }
  if (found.corner) {
    Position size{found.corner->row + 1 - base, found.corner->col + 1 - base};
    if (size.row >= 1 && size.col >= 1) d.size = size;
  }
  if (found.where && found.afterMark) {
    const int moved = found.afterMark->row != found.where->row
                          ? 3  // it moved on to the next row: three glyphs at the right edge
                          : found.afterMark->col - found.where->col;
    d.moved = moved;
    if (moved >= 0) {
      // Three bytes that a UTF-8 terminal takes for one character and shows in at most one
      // cell; any other terminal shows each byte.
      d.utf8 = moved <= 1;
      d.why = "the cursor moved " + std::to_string(moved) + (moved == 1 ? " column" : " columns") +
              " over the UTF-8 mark";
      return d;
    }
  }
  std::string charset = found.telnetCharset;
  for (char& c : charset) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (charset == "UTF-8" || charset == "UTF8") {
    d.utf8 = true;
    d.why = "the telnet client accepted UTF-8";
    return d;
  }
  if (!charset.empty()) {
    d.why = "the telnet client accepted " + found.telnetCharset;
    return d;
  }
  d.why = found.where ? "the cursor's second report did not come" : "the terminal did not answer";
  return d;
}

std::string Describe(bool utf8, int cols, int rows, std::string_view name) {
  std::string text = utf8 ? "UTF-8" : "CP437";
  if (cols > 0 && rows > 0) text += ", " + std::to_string(cols) + "x" + std::to_string(rows);
  if (!name.empty()) {
    text += ", ";
    for (char c : name.substr(0, 40))
      text += (c >= 0x20 && c < 0x7F) ? c : '?';  // the client's own words, shown as text
  }
  return text;
}

}  // namespace terminal
