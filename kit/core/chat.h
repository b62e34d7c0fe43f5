#pragma once
// Chat: the sysop chat. The sysop (F1) breaks into the call and both sides type into one shared
// line, echoed to both screens, each side in its own colour on an ANSI caller, wrapped at 80
// columns. It ends on F1 or ESC from the sysop (the key poll clears ChatActive and calls here
// once more for the end text) or on a line that says EXIT, from either side.
//
// The chat waits on the key poll, which runs it: it is given the poll as a KeySource.
#include "base/short_str.h"
#include "kit/core/call_clock.h"
#include "kit/core/key_source.h"
#include "kit/core/kit_state.h"
#include "kit/core/kit_writer.h"
#include "kit/core/status_line.h"

class Chat {
 public:
  Chat(KitState& state, CallClock& clock, StatusLine& status, KeySource& keys, KitWriter& writer);

  void SysopChat();
  // The chat's word wrap. A line that reached 80 characters loses its last word from the
  // screen and the word becomes the new line (true); one without a word to carry over is
  // emptied (false). A shorter line is left as it is (false).
  bool WrapWord(ShortStr& line);

 private:
  KitState& state_;
  CallClock& clock_;
  StatusLine& status_;
  KeySource& keys_;
  KitWriter& writer_;
};
