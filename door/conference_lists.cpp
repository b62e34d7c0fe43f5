#include "door/conference_lists.h"

#include <algorithm>
#include <vector>

#include "base/str_utils.h"
#include "platform/dos/text_file.h"

namespace {

// The blank-separated words of a list line. A tab separates words as a blank does, so a line
// laid out with tabs reads the same as one laid out with blanks.
std::vector<ShortStr> Words(const ShortStr& line) {
  std::vector<ShortStr> words;
  ShortStr word;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == ' ' || c == '\t') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

// Empty lines and lines whose first character is ";" are comments. A line of blanks (or tabs)
// holds no entry either and is passed over the same way.
bool IsSkipped(const ShortStr& line) {
  if (line.empty() || line[0] == ';') return true;
  return std::all_of(line.data(), line.data() + line.size(),
                     [](char c) { return c == ' ' || c == '\t'; });
}

// A conference number as the lists give it: the low 8 bits of the word's value.
std::uint8_t ConferenceNumber(const ShortStr& word) {
  return static_cast<std::uint8_t>(static_cast<std::uint32_t>(StrToInt(word)) & 0xFFu);
}

// A name word as the menu shows it: right-aligned in 30 columns behind a dot leader and one
// blank, "_" read as a blank; a name of 29 characters or more loses its end instead.
ShortStr FormatName(const ShortStr& word) {
  ShortStr text;
  for (std::size_t i = 0; i + word.size() + 1 < ConferenceLists::kNameWidth; ++i) text += '.';
  text += ' ';
  text += word;
  text.Truncate(ConferenceLists::kNameWidth);
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] == '_') text.SetChar(i, ' ');
  return text;
}

// A list file opened for reading: lines may end with LF alone (a Linux editor's), only a regular
// file is read, and an endless line costs no more than kLongestLineRest.
void OpenList(TextFiles& texts, TextFile& file, const ShortStr& name) {
  texts.Assign(file, name);
  file.lfEndsLine = true;
  file.regularOnly = true;
  file.restLimit = ConferenceLists::kLongestLineRest;
  texts.Reset(file);
}

}  // namespace

void ConferenceLists::ReadConferenceList(const ShortStr& name) {
  TextFile file;
  OpenList(texts_, file, name);
  ConfCount = 0;
  // The tables hold kMaxConferences entries; lines after the last one that fits are not read.
  while (ConfCount < kMaxConferences && !texts_.Eof(file)) {
    const ShortStr line = texts_.ReadLine(file);
    if (IsSkipped(line)) continue;
    const std::vector<ShortStr> words = Words(line);
    const std::uint8_t number = words.size() > 1 ? ConferenceNumber(words[1]) : 0;
    // Number 0 (or no number at all) ends the list.
    if (number == 0) break;
    ++ConfCount;
    ConfNumbers[ConfCount] = number;
    ConfNames[ConfCount] = FormatName(words.size() > 2 ? words[2] : ShortStr());
  }
  texts_.Close(file);
}

void ConferenceLists::ReadConferencePaths(const ShortStr& name) {
  TextFile file;
  OpenList(texts_, file, name);
  while (!texts_.Eof(file)) {
    const ShortStr line = texts_.ReadLine(file);
    if (IsSkipped(line)) continue;
    const std::vector<ShortStr> words = Words(line);
    // A line without its fourth word names no directory; it changes nothing.
    if (words.size() < 4) continue;
    const std::uint8_t number = ConferenceNumber(words[1]);
    ShortStr path = words[3];
    path.Truncate(kPathWidth);
    for (int k = 1; k <= ConfCount; ++k)
      if (ConfNumbers[k] == number) ConfPaths[k] = path;
  }
  texts_.Close(file);
}
