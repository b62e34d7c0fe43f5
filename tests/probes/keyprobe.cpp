// keyprobe: the local console on the sysop's terminal, and nothing else. It draws a coloured
// picture, then prints every PC key the keyboard buffer receives on standard output, one a line
// ("0,84" for an extended key, "113" for a character), until Esc; then it ends the way the door
// does, leaving the last picture in the terminal. Standard output is free for this because the
// console draws on /dev/tty. "!" runs a child program on the terminal in between, the way the
// door runs a batch file: the front-end gives the terminal away and takes it back.
//
//   JOINDOOR_CONSOLE=tty keyprobe > keys.txt
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/ascii.h"
#include "platform/bios/clock.h"
#include "platform/console/console.h"
#include "platform/console/front_end.h"
#include "platform/host/idle.h"
#include "platform/host/signals.h"

int main() {
  // Signal handlers go first, as in the door: the terminal library then keeps its hands off.
  Signals signals;
  bool stop = false;
  const SignalActions actions{[&stop] { stop = true; }, [&stop] { stop = true; }};

  std::vector<int> callers;
  int rows = TerminalRows(ConsoleMode::Tty, callers);
  LocalConsole console(rows > 0 ? rows : 25);
  FrontEndResult fe = OpenFrontEnd(ConsoleMode::Tty, console, callers);
  if (!fe.ok()) {
    std::fprintf(stderr, "JOINDOOR_CONSOLE=tty: %s\n", fe.error().message.c_str());
    return 1;
  }
  FrontEnd& front = **fe;

  HostClock clock;
  Idle idle(clock);
  idle.AddSource(front.InputFd());
  idle.AddSource(signals.Fd());
  HookHandle flush = idle.AddFlushHook([&front] { front.Refresh(); });
  HookHandle pump = idle.AddPumpHook([&] {
    signals.Dispatch(actions);
    front.PumpInput();
  });
  HookHandle keys = console.Keys().AddIdleHook([&] {
    signals.Dispatch(actions);
    idle.EmptyPoll();
  });

  std::printf("ROWS=%d\n", console.Rows());
  std::fflush(stdout);

  // The picture: a title in yellow on blue, a rule of box-drawing lines in light red, shades
  // and blocks in green, and a blinking square.
  console.TextAttr = 0x1E;
  console.WriteText("KEYPROBE");
  console.TextAttr = 0x07;
  console.WriteText("\r\n");
  console.TextAttr = 0x0C;
  console.WriteText(std::string(20, '\xC4'));
  console.TextAttr = 0x02;
  console.WriteText("\r\n\xB0\xB1\xB2\xDB");
  console.TextAttr = 0x8F;
  console.WriteText(" \xFE");
  console.TextAttr = 0x07;
  console.WriteText("\r\n\x01\x03\x7F\r\nready\r\n");

  while (!stop) {
    if (!console.Keys().KeyPressed()) continue;
    std::uint8_t key = console.Keys().ReadKey();
    std::string line = std::to_string(key);
    if (key == 0) line += "," + std::to_string(console.Keys().ReadKey());
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    idle.NoteActivity();
    console.WriteText("key " + line + "\r\n");
    if (key == ascii::kEsc) break;
    if (key == '!') {
      idle.Flush();
      front.Suspend();
      int rc = std::system("echo CHILD RAN > /dev/tty");
      front.Resume();
      console.WriteText("child " + std::to_string(rc) + "\r\n");
    }
  }
  console.WriteText("done\r\n");
  idle.Flush();
  front.Finish();
  return 0;
}
