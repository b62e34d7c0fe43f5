#include "kit/term/prompts.h"

#include <algorithm>

#include "base/ascii.h"
#include "base/str_utils.h"

namespace {

using ascii::kReturn;
constexpr std::size_t kMaxWordLength = 100;
constexpr std::uint8_t kMaxWords = 20;
constexpr std::uint8_t kAnswerLength = 2;

constexpr std::string_view kPauseText = "@X02(@X06Pause@X02)@X01...@X02Space to Resume@X06:@X07 ";
constexpr std::string_view kMoreText =
    "@X02(@X06Pause@X02)@X01...@X03More@X02(@X06Y@X02/@X06n@X02/@X06ns@X02)@X07? ";

std::uint8_t ClampCount(std::size_t n) {
  return static_cast<std::uint8_t>(n > 255 ? 255 : n);
}

}  // namespace

Prompts::Prompts(KitState& state, Output& output, Input& input, KeyPoll& poll)
    : state_(state), output_(output), input_(input), poll_(poll) {}

void Prompts::PausePrompt() {
  state_.InputBreak = false;
  output_.WriteColour(kPauseText);
  for (;;) {
    const std::uint8_t key = poll_.PollKey();
    if (key == kReturn || key == ' ' || state_.InputBreak) break;
  }
  // ShownLength is that of the last colour write: the prompt's, or a sysop macro's shown while
  // the prompt waited.
  output_.EraseChars(state_.ShownLength);
  state_.LineCount = 0;
}

void Prompts::MorePrompt() {
  state_.InputBreak = false;
  state_.StopDisplay = false;
  output_.WriteColour(kMoreText);
  const ShortStr answer = input_.InputLine(kAnswerLength);
  SplitWords(answer, WordCase::Upper);
  if (CommandWord == "N") state_.StopDisplay = true;
  // Non-stop: the display routine shows the rest of the current display without More prompts.
  if (CommandWord == "NS") state_.NonStop = true;
  output_.EraseChars(ClampCount(answer.size() + state_.ShownLength));
  state_.LineCount = 0;
}

void Prompts::SplitWords(const ShortStr& text, WordCase wordCase) {
  CommandWord.clear();
  for (ShortStr& word : Words) word.clear();
  WordCount = 0;

  bool first = true;
  const std::size_t len = text.size();
  std::size_t i = 0;
  while (i < len) {
    while (i < len && text[i] == ' ') ++i;
    if (i == len) break;
    std::size_t end = i;
    while (end < len && text[end] != ' ') ++end;
    ShortStr word = text.Sub(i, std::min(end - i, kMaxWordLength));
    if (wordCase == WordCase::Upper) word = UpperCase(word);
    i = end;
    if (first) {
      CommandWord = word;
      first = false;
    } else if (WordCount < kMaxWords) {
      Words[++WordCount] = word;
    }
    // Words past the twentieth are dropped: the table has no room for them, and no answer
    // that reaches here has that many.
  }
}
