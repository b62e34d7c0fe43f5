#pragma once
// Prompts: the pause and More prompts, which stop a flow of text until the caller (or the
// sysop) answers and then erase themselves from both screens, so the text goes on where they
// stood; and the word splitter the More prompt reads its answer with.
#include <array>
#include <cstdint>

#include "base/short_str.h"
#include "kit/core/key_poll.h"
#include "kit/core/kit_state.h"
#include "kit/term/input.h"
#include "kit/term/output.h"

// Whether SplitWords upper-cases the words it takes.
enum class WordCase : std::uint8_t { AsTyped, Upper };

class Prompts {
 public:
  Prompts(KitState& state, Output& output, Input& input, KeyPoll& poll);

  ShortStr CommandWord;  // at most 100 characters
  std::uint8_t WordCount = 0;
  std::array<ShortStr, 21> Words;  // 1..20 used

  void PausePrompt();
  void MorePrompt();
  void SplitWords(const ShortStr& text, WordCase wordCase);

 private:
  KitState& state_;
  Output& output_;
  Input& input_;
  KeyPoll& poll_;
};
