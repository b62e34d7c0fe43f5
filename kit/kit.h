#pragma once
// Kit: the door kit, the part every door needs, as the owner of its components. One instance
// per program, made in main() on the machine and the link the program was built with. It builds
// the components in order, bottom up, each on the shared KitState, the services it uses and the
// components below it, and hands them out:
//
//   kit/core  state(), callClock(), statusLine(), session() (start-up and shut-down), chat(),
//             poll() (the key poll and the sysop keys), and the shared text-file driver
//   kit/term  video() (direct video writer), ansi() (local ANSI interpreter), output() (the
//             output pipeline), input(), prompts(), display() (display files)
//
// A few calls run up the order: the call clock redraws the status line, warns through the
// output pipeline and ends the call; the chat, which the poll runs, polls; the sysop keys and
// the chat write; the colour writer runs the pause prompt. Each such component is given a small
// interface (StatusDrawer, KitWriter, CallEnder, KeySource, PausePrompter) and the kit answers
// it by passing the call on to the component above, which exists by the time anything calls.
#include "comm/link.h"
#include "kit/core/call_clock.h"
#include "kit/core/call_ender.h"
#include "kit/core/chat.h"
#include "kit/core/door_session.h"
#include "kit/core/key_poll.h"
#include "kit/core/key_source.h"
#include "kit/core/kit_state.h"
#include "kit/core/kit_writer.h"
#include "kit/core/status_drawer.h"
#include "kit/core/status_line.h"
#include "kit/core/text_driver.h"
#include "kit/term/display_files.h"
#include "kit/term/input.h"
#include "kit/term/local_ansi.h"
#include "kit/term/output.h"
#include "kit/term/pause_prompter.h"
#include "kit/term/prompts.h"
#include "kit/term/video_writer.h"

class Machine;

class Kit final : private StatusDrawer,
                  private KitWriter,
                  private CallEnder,
                  private KeySource,
                  private PausePrompter {
 public:
  Kit(Machine& machine, Link& link);
  Kit(const Kit&) = delete;
  Kit& operator=(const Kit&) = delete;

  Link& link() { return link_; }

  KitState& state() { return state_; }
  CallClock& callClock() { return call_clock_; }
  StatusLine& statusLine() { return status_line_; }
  DoorSession& session() { return session_; }
  Chat& chat() { return chat_; }
  KeyPoll& poll() { return poll_; }
  SharedTextDriver& textDriver() { return text_driver_; }
  VideoWriter& video() { return video_; }
  LocalAnsi& ansi() { return ansi_; }
  Output& output() { return output_; }
  Input& input() { return input_; }
  Prompts& prompts() { return prompts_; }
  DisplayFiles& display() { return display_; }

 private:
  // The calls that run up the order, passed on.
  void DrawStatus(StatusPart part) override { status_line_.DrawStatus(part); }
  void WriteColour(const ShortStr& text) override { output_.WriteColour(text); }
  void WriteText(const ShortStr& text) override { output_.WriteText(text); }
  void WriteLine(const ShortStr& text) override { output_.WriteLine(text); }
  void EraseChars(std::uint8_t count) override { output_.EraseChars(count); }
  [[noreturn]] void EndCall() override { session_.EndCall(); }
  std::uint8_t PollKey() override { return poll_.PollKey(); }
  void PausePrompt() override { prompts_.PausePrompt(); }

  Link& link_;
  KitState state_;
  SharedTextDriver text_driver_;
  CallClock call_clock_;
  StatusLine status_line_;
  DoorSession session_;
  Chat chat_;
  KeyPoll poll_;
  VideoWriter video_;
  LocalAnsi ansi_;
  Output output_;
  Input input_;
  Prompts prompts_;
  DisplayFiles display_;
};
