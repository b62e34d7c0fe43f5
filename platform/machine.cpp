#include "platform/machine.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "base/cp437.h"
#include "platform/machine_confine.h"
#include "platform/machine_trace.h"
#include "platform/machine_wiring.h"

namespace {

// The program's name as it was started, without its directory: what the system log is tagged
// with.
std::string ProgramName(const std::string& started) {
  return started.substr(started.find_last_of('/') + 1);
}

std::int32_t StallLimitTicks(int secs) {
  return static_cast<std::int32_t>(
      std::ceil(std::clamp(secs, 1, MachineSetup::kMaxStallSecs) * Clock::kTicksPerSecond));
}

}  // namespace

// The parts are made in the order of their members, each after what it uses; the wiring
// between them (machine_wiring.cpp) comes after all are made.
Machine::Machine(MachineSetup setup)
    : clock_(setup.clock ? std::move(setup.clock) : std::make_unique<HostClock>()),
      halt_(HaltHooks(std::move(setup.terminator))),
      process_(std::move(setup.args), std::move(setup.env), ProcessHooks()),
      dos_(process_),
      record_files_(dos_, halt_),
      text_files_(dos_, halt_),
      confinement_(setup.confine,
                   [this](const ShortStr& path) -> std::optional<std::string> {
                     auto host = dos_.HostPath(path, PathUse::Existing);
                     if (!host.ok()) return std::nullopt;
                     dos_.KeepWayTo(host.value);
                     return std::move(host.value);
                   }),
      console_(setup.console ? std::move(setup.console)
                             : std::make_unique<LocalConsole>(setup.rows)),
      video_(*console_),
      signals_(std::move(setup.signals)),
      front_end_(std::move(setup.frontEnd)),
      system_bios_(setup.bios),
      hardware_(setup.serial == SerialHardware::PcUarts ? std::make_unique<PcHardware>(hw_time_)
                                                        : nullptr),
      idle_(*clock_, Activity(), setup.idleBound),
      fossil_(idle_),
      call_log_(std::move(setup.log), ProgramName(process_.ProgramName()),
                [this](std::string line) { StandardErrorLine(std::move(line)); }),
      stall_ticks_(StallLimitTicks(setup.stallSecs)) {
  // On the host's clock the UARTs receive at the pace of their programmed speed; a test clock
  // moved by hand gets every byte at once.
  if (hardware_ && dynamic_cast<HostClock*>(clock_.get()) != nullptr) hardware_->PaceReceive(true);
  // The trace's end is the last of the exit procedures, after the final drain: it tells the
  // exit code of every end, and a failure below already finds it there.
  halt_.AddExitProc([this] {
    EndTrace();
    held_until_end_ = false;
    for (std::string& line : held_stderr_) StandardErrorLine(std::move(line));
    held_stderr_.clear();
  });
  if (setup.openTrace.IsOpen())
    AdoptTrace(std::move(setup.openTrace));
  else if (setup.trace)
    StartTrace(*setup.trace, setup.version);
  AllowMachinePlaces(std::move(setup.confinePlaces));
  confinement_.WhenApplied([this] { TakeOffHolds(); });
  stalls_.fill(StallWatch(stall_ticks_));
  ConnectSignals();
  ConnectDeliveryPoints();
  ConnectWaits();
  for (int port = 0; port < kSerialPorts; ++port) {
    WiredPort& wired = setup.ports.at(port);
    if (wired.line) WirePort(port, std::move(wired.line), std::move(wired.options));
  }
  AddFinalDrain();
  if (setup.view.Ok()) PublishScreen(std::move(setup.view));
}

Machine::~Machine() {
  if (hardware_) hardware_->bus().SetObserver(nullptr);
}

void Machine::StartTrace(const TraceSetup& setup, std::string_view version) {
  Trace trace;
  if (Status opened = trace.Open(setup); !opened) {
    ReportLine("JOINDOOR_TRACE: \"" + setup.path + "\" " + opened.error().message);
    halt_.Exit(1);
  }
  TraceRunStart(trace, process_.Args(), process_.Environment(), version);
  AdoptTrace(std::move(trace));
}

void Machine::AdoptTrace(Trace trace) {
  trace_ = std::move(trace);
  dos_.SetTrace(&trace_);
  confinement_.SetTrace(&trace_);
  fossil_.SetTrace(&trace_);
  console_->Keys().SetTrace(&trace_);
  if (hardware_) {
    // The devices let go of the old trace's sinks before it goes; a UART wired from here on
    // reports to the new one.
    for (int port = 0; port < kSerialPorts; ++port) hardware_->TraceUart(port, nullptr);
    bus_trace_ = std::make_unique<BusTrace>(trace_);
    hardware_->bus().SetObserver(bus_trace_.get());
    hardware_->TracePics(bus_trace_->PicSink(PcHardware::kPrimaryPic, "PIC1"),
                         bus_trace_->PicSink(PcHardware::kSecondaryPic, "PIC2"));
  }
}

std::unique_ptr<Machine> Machine::ForTest(std::vector<std::string> args,
                                          std::vector<std::string> env, int rows) {
  MachineSetup setup;
  setup.args = std::move(args);
  setup.env = std::move(env);
  setup.clock = std::make_unique<TestClock>();
  setup.terminator = Halt::Unwinding();
  setup.rows = rows;
  return std::make_unique<Machine>(std::move(setup));
}

std::unique_ptr<Machine> Machine::FromHost(int argc, char** argv, SerialHardware serial,
                                           std::string_view version) {
  return std::make_unique<Machine>(SetupFromHost(argc, argv, serial, version));
}

void Machine::EndTrace() {
  if (!trace_.IsOpen()) return;
  std::string dropFile = trace_ending_.dropFile ? trace_ending_.dropFile() : std::string();
  if (dropFile.empty())
    dropFile = "drop file not written: the door ended before it knew the node's drop file";
  trace_.Mark("end", dropFile);
  std::string exit = "exit code " + std::to_string(halt_.ExitCode());
  if (const std::string reason = EndReason(); !reason.empty())
    exit += HostTextAsLine(halt_.ExitNote()) == reason ? " (" + reason + ")" : ", " + reason;
  trace_.Mark("end", exit);
  // The loss is told on standard error too when the trace could not take even that.
  if (const Status finished = trace_.Finish(); !finished)
    StandardErrorLine("JOINDOOR_TRACE: " + QuotedHostText(trace_.Path()) + ": " +
                      finished.error().message);
}

std::string Machine::EndReason() const {
  std::string reason = trace_ending_.how ? trace_ending_.how() : std::string();
  if (!halt_.ExitReport().empty())
    reason += (reason.empty() ? "" : ", ") + HostTextAsLine(halt_.ExitReport());
  // The note says what the failure was about; alone (a start-up check's), it is the reason.
  if (!halt_.ExitNote().empty())
    reason += reason.empty() ? HostTextAsLine(halt_.ExitNote())
                             : " (" + HostTextAsLine(halt_.ExitNote()) + ")";
  return reason;
}

bool Machine::StandardErrorIsTheCallers() const {
  // Under inetd standard error is the caller's socket, as standard input and output are: what
  // is meant for the sysop must not reach the caller's screen.
  struct stat err {};
  if (::fstat(STDERR_FILENO, &err) != 0) return false;
  for (const auto& line : lines_) {
    if (!line) continue;
    for (const int fd : {line->Fd(), line->OutFd()}) {
      struct stat st {};
      if (fd >= 0 && ::fstat(fd, &st) == 0 && st.st_dev == err.st_dev && st.st_ino == err.st_ino)
        return true;
    }
  }
  return false;
}

void Machine::StandardErrorLine(std::string line) {
  if (StandardErrorIsTheCallers()) return;
  if (held_until_end_ && !Headless()) {
    held_stderr_.push_back(std::move(line));
    return;
  }
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

std::optional<std::int32_t> Machine::LookAgain(std::int32_t now) {
  // Output that the flush before the wait could not send waits for the caller to take some,
  // and a modem's carrier is read from its pins; neither wakes a wait, so they are looked at
  // once a tick.
  for (auto& line : lines_)
    if (line && (line->Pending() > 0 || line->CarrierNeedsLooking())) return now + 1;
  if (view_ && (view_->Sending() || view_->AwaitingHeader())) return now + 1;
  // The UARTs' own time (a FIFO's time-out, bytes still to go out) and interrupts not yet
  // taken move on at the next delivery.
  if (hardware_ && hardware_->NeedsTime()) return now + 1;
  return std::nullopt;
}

void Machine::DispatchSignals() {
  if (signals_) signals_->Dispatch(signal_actions_);
}

void Machine::WatchOutputWait() {
  DispatchSignals();
  WatchStalls();
  WatchUnansweredIrqs();
}

void Machine::WatchUnansweredIrqs() {
  if (!hardware_) return;
  const std::int32_t now = clock_->Ticks();
  for (int port = 0; port < kSerialPorts; ++port) {
    Unanswered& seen = unanswered_[port];
    if (!lines_[port]) {
      seen.high = false;
      continue;
    }
    // The UART's own request, not the line's level: where ports share an IRQ line, the one
    // whose request stays raised is the one to name, not another port idle on the same line.
    if (!hardware_->UartRequesting(port)) {
      seen.high = false;
      continue;
    }
    const UartPlacement where = PlacementFor(port, line_options_[port]);
    const IrqLine& irq = hardware_->Irq(where.irq);
    // A driver that takes its interrupts lowers the line, or raises it anew for the next
    // request; a request that stays raised with no new one on its line has nobody listening.
    if (!seen.high || irq.RisingEdges() != seen.requests) {
      seen = {true, irq.RisingEdges(), now};
      continue;
    }
    if (now - seen.since < MachineSetup::kUnansweredIrqTicks) continue;
    seen.high = false;
    ReportLine(UnansweredIrqLine(port, where));
    halt_.Exit(1);
  }
}

std::string Machine::UnansweredIrqLine(int port, const UartPlacement& where) {
  // The IRQs whose vector a program has taken over: the ones the driver listens on.
  std::string listening;
  for (int n = 3; n < 16; ++n) {
    if (n == PcHardware::kCascadeInput) continue;
    const auto vector = static_cast<std::uint8_t>(n < 8 ? PcHardware::kPrimaryBase + n
                                                        : PcHardware::kSecondaryBase + n - 8);
    if (hardware_->cpu().GetVector(vector).IsDefault()) continue;
    listening += (listening.empty() ? "" : ", ") + std::to_string(n);
  }
  char base[8];
  std::snprintf(base, sizeof base, "%Xh", where.base);
  const std::string com = std::to_string(port + 1);
  return "COM" + com + ": the UART at " + base + " raises IRQ " + std::to_string(where.irq) +
         " and nothing takes it (" +
         (listening.empty() ? std::string("the driver listens on no IRQ")
                            : "the driver listens on IRQ " + listening) +
         "): make BbsConfig.UartIrq and the ,irq= of JOINDOOR_COM" + com + " agree";
}

void Machine::WatchStalls() {
  // The clock is read once, and only for output that waits: a read is a delivery point, which
  // pumps every UART, and this runs at every keyboard test.
  std::optional<std::int32_t> now;
  const auto ticks = [&] {
    if (!now) now = clock_->Ticks();
    return *now;
  };
  for (int port = 0; port < kSerialPorts; ++port) {
    Line* line = lines_[port].get();
    const bool waiting = line != nullptr && line->Pending() > 0;
    if (!stalls_[port].Stalled(waiting, waiting ? line->Taken() : 0, waiting ? ticks() : 0))
      continue;
    // One more try before the verdict, so that output merely not flushed since is not taken
    // for a caller who stopped reading.
    const std::uint64_t taken = line->Taken();
    line->Flush();
    if (line->Pending() > 0 && line->Taken() == taken) {
      line->DropCarrier();
    } else {
      (void)stalls_[port].Stalled(line->Pending() > 0, line->Taken(), clock_->Ticks());
    }
  }
}

void Machine::Deliver() {
  // What a delivery runs may read the clock or test the keyboard, which deliver in turn; as on
  // a PC, where a handler runs with interrupts off, nothing is delivered inside a delivery.
  if (delivering_) return;
  delivering_ = true;
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{delivering_};
  deliveries_.Run();
}

const LineOptions* Machine::SerialOptions(int port) const {
  return lines_.at(port) ? &line_options_.at(port) : nullptr;
}

void Machine::WaitForLines() {
  idle_.Flush();
  std::vector<pollfd> held;
  for (auto& line : lines_)
    if (line && line->Pending() > 0 && line->OutFd() >= 0)
      held.push_back(pollfd{line->OutFd(), POLLOUT, 0});
  if (held.empty()) {
    idle_.EmptyPoll();
  } else {
    ::poll(held.data(), held.size(), clock_->BeginIdleWait(Idle::kWaitMillis));
    WatchOutputWait();
  }
  Deliver();
}

void Machine::WirePort(int port, std::unique_ptr<Line> line, LineOptions options) {
  if (lines_.at(port)) {
    if (lines_[port]->Fd() >= 0) idle_.RemoveSource(lines_[port]->Fd());
    fossil_.Wire(port, nullptr);
    if (hardware_) hardware_->DetachUart(port);
  }
  const std::string name = "COM" + std::to_string(port + 1);
  // What a line finds out about the caller's terminal goes to the trace and the viewers.
  if (line)
    line->WatchTerminal({.note =
                             [this, name](std::string_view text) {
                               trace_.Note(TraceKind::Line, name + " " + std::string(text));
                             },
                         .found =
                             [this](std::string_view what) {
                               if (view_) view_->SetTerminal(what);
                             }});
  if (line && trace_.On(TraceKind::Line)) line = TracedLine(std::move(line), trace_, name);
  if (line && confinement_.Pending()) line = HeldLine(std::move(line), confinement_);
  lines_[port] = std::move(line);
  line_options_[port] = std::move(options);
  if (!lines_[port]) return;
  if (bus_trace_)
    hardware_->TraceUart(port,
                         bus_trace_->UartSink(PlacementFor(port, line_options_[port]).base, name));
  // A line is waited on for input only while it reads its descriptor and, under a UART, while
  // the UART takes the next byte: bytes held back (a full buffer, RTS low, the next character
  // time not come) would otherwise wake every wait at once.
  if (lines_[port]->Fd() >= 0)
    idle_.AddSource(lines_[port]->Fd(), [this, port] {
      return lines_[port] && lines_[port]->ReadsInput() &&
             (!hardware_ || hardware_->UartTakesInput(port));
    });
  if (!hardware_) {
    fossil_.Wire(port, lines_[port].get());
  } else if (Status attached =
                 AttachPortUart(*hardware_, port, line_options_[port], lines_[port].get());
             !attached) {
    ReportLine("COM" + std::to_string(port + 1) + ": " + attached.error().message);
    halt_.Exit(1);
  }
}

void Machine::AnswerLine(int port) {
  Line* line = lines_.at(port).get();
  if (!line) return;
  const std::string where = line->AwaitedAt();
  if (where.empty()) return;
  const std::string waiting = "waiting for a caller on " + where;
  console_->WriteText(waiting);
  console_->WriteText("\r\n");
  if (front_end_) front_end_->Refresh();
  // Standard error too, unless it is the terminal the local screen is drawn on.
  if (Headless() || isatty(STDERR_FILENO) == 0) {
    std::fprintf(stderr, "%s\n", waiting.c_str());
    std::fflush(stderr);
  }
  // A signal dispatched during start-up has left nothing in the pipe for the wait to see.
  DispatchSignals();
  const Status answered = end_signalled_
                              ? Error{"listen:" + where + ": a signal ended the wait for a caller"}
                              : line->Answer(signals_ ? signals_->Fd() : -1);
  if (line->Fd() >= 0) idle_.AddSource(line->Fd());
  if (!answered) {
    ReportLine("JOINDOOR_COM" + std::to_string(port + 1) + ": " + answered.error().message);
    halt_.Exit(1);
  }
}

void Machine::TellCallers(std::string_view text) {
  for (auto& line : lines_)
    if (line) line->TellAndEnd(text, kTellCallerMs);
}

void Machine::ReportLine(std::string_view line) {
  console_->WriteText(line);
  console_->WriteText("\r\n");
  if (Headless()) {
    // A log is read in a UTF-8 terminal: the code page's glyphs, not its bytes. A line end the
    // report holds (CR LF, between the lines of one message) stays; any other control, such as
    // a line feed in a setting's value quoted in the line, is shown as its glyph and cannot
    // start a line of its own.
    std::string text;
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (line[i] == '\r' && i + 1 < line.size() && line[i + 1] == '\n') {
        text += "\r\n";
        ++i;
        continue;
      }
      text += Cp437ToUtf8(line.substr(i, 1), Controls::AsGlyphs);
    }
    text += '\n';
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
  }
  if (front_end_) front_end_->Refresh();
}
