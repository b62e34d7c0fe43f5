/*
 * Wires the kit's components to each other and to the machine's services, then makes the video
 * writer find the screen. Control goes down through the references each component receives, and
 * back up through the interfaces that the kit itself implements and passes as *this.
 */
#include "kit/kit.h"

#include "platform/machine.h"

// Members are built in the order kit.h declares them, whatever the order here, so a component must
// be declared after those it is handed. A constructor given *this may keep it but not call through
// it, since the component that answers, such as output_ for a write, may not exist yet. The
// lambdas hold the machine by reference, so it has to outlive the kit.
Kit::Kit(Machine& machine, Link& link)
    : link_(link),
      text_driver_(machine.dos()),
      call_clock_(state_, machine.clock(), *this, *this, *this, machine.trace(TraceKind::Clock)),
      status_line_(state_, call_clock_, machine.video(), machine.console(), machine.process()),
      session_(state_, link, call_clock_, status_line_, text_driver_,
               SessionServices{
                   .process = machine.process(),
                   .dos = machine.dos(),
                   .records = machine.recordFiles(),
                   .texts = machine.textFiles(),
                   .console = machine.console(),
                   .halt = machine.halt(),
                   .confinement = machine.confinement(),
                   .report = [&machine](std::string_view line) { machine.ReportLine(line); },
                   .tellCaller = [&machine](std::string_view text) { machine.TellCallers(text); },
               }),
      chat_(state_, call_clock_, status_line_, *this, *this),
      poll_(state_, link, machine.keyboard(), machine.console(), call_clock_, status_line_,
            session_, chat_, *this),
      video_(machine.video()),
      ansi_(machine.console(),
            LocalAnsi::Hooks{
                .onClear = [this] { state_.HomeAfterClear(); },
                .ignoreColour = [this] { return state_.BbsConfig.LocalIgnoreColour() != 0; },
                // Noted with the link's operations, whose runs of output it interprets.
                .noteIgnored =
                    [&machine](std::string_view text) {
                      // The trace is asked for at each note; null means there is nowhere to write,
                      // and the text is dropped.
                      if (Trace* trace = machine.trace(TraceKind::Link))
                        trace->Note(TraceKind::Link, text);
                    },
            }),
      output_(state_, link, machine.textFiles(), machine.console(), machine.video(), video_, ansi_,
              *this),
      input_(state_, output_, poll_),
      prompts_(state_, output_, input_, poll_),
      display_(state_, link, machine.keyboard(), machine.console(), machine.dos(),
               machine.textFiles(), text_driver_, ansi_, output_, prompts_) {
  // The direct video writer finds its screen memory before anything is drawn; the program's
  // start-up order (video writer, then the kit) holds because the kit makes it.
  video_.VideoInit();
}
