#pragma once
// PromptScript: a caller for tests who answers the pause and More prompts as they come up.
//
// It hooks into the keyboard's idle test, which every key wait of the kit runs while no local
// key is waiting (after the machine's own idle hook). Each time it runs it collects what the kit
// sent to the caller; when a pause or More prompt has appeared that it has not answered yet, it
// types the answer on the caller's line. Otherwise it moves the test clock on by one tick, so that
// a wait nobody answers ends through the inactivity limit (a halt the test sees) instead of hanging
// the test.
//
// Output() is everything sent since the script was made or last cleared.
#include <deque>
#include <string>
#include <string_view>

#include "kit/testing/test_support.h"

class PromptScript {
 public:
  // Texts the two prompts put on the caller's screen (colour codes aside).
  static constexpr std::string_view kPauseMark = "Space to Resume";
  static constexpr std::string_view kMoreMark = "More";

  explicit PromptScript(KitHarness& h)
      : h_(h), hook_(h_.keyboard().AddIdleHook([this] { Idle(); })) {}

  // Typed at the More prompts in turn; an empty list answers with Enter (go on).
  std::deque<std::string> moreAnswers;
  std::string pauseAnswer = " ";

  const std::string& Output() {
    Collect();
    return log_;
  }
  void Clear() {
    Collect();
    log_.clear();
    pauses_answered_ = mores_answered_ = 0;
  }
  int Pauses() { return Count(Output(), kPauseMark); }
  int Mores() { return Count(Output(), kMoreMark); }

  static int Count(std::string_view text, std::string_view mark) {
    int n = 0;
    for (std::size_t at = text.find(mark); at != std::string_view::npos;
         at = text.find(mark, at + mark.size()))
      ++n;
    return n;
  }

 private:
  void Collect() { log_ += h_.link().TakeSent(); }
  void Idle() {
    Collect();
    if (Count(log_, kPauseMark) > pauses_answered_) {
      ++pauses_answered_;
      h_.link().Type(pauseAnswer);
    } else if (Count(log_, kMoreMark) > mores_answered_) {
      ++mores_answered_;
      std::string answer = "\r";
      if (!moreAnswers.empty()) {
        answer = moreAnswers.front();
        moreAnswers.pop_front();
      }
      h_.link().Type(answer);
    } else {
      h_.clock().Advance(1);
    }
  }

  KitHarness& h_;
  std::string log_;
  int pauses_answered_ = 0, mores_answered_ = 0;
  HookHandle hook_;  // last: it goes first, before what the hook uses
};
