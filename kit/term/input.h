#pragma once
// Input: line input on top of the key poll: one editing step and the line reader the More
// prompt uses. Nothing here blocks; every wait is a loop around PollKey, which enforces the
// call's limits while it runs.
#include <cstdint>

#include "base/short_str.h"
#include "kit/core/key_poll.h"
#include "kit/core/kit_state.h"
#include "kit/term/output.h"

class Input {
 public:
  Input(KitState& state, Output& output, KeyPoll& poll);

  ShortStr EditKey(ShortStr line, std::uint8_t key, std::uint8_t maxLen);
  ShortStr InputLine(std::uint8_t maxLen);

 private:
  KitState& state_;
  Output& output_;
  KeyPoll& poll_;
};
