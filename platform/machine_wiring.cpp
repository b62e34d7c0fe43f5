// The machine's wiring: the hooks that connect its parts once they are made, and its start-up
// from the host (the settings read in the order the host's resources are taken).
#include "platform/machine_wiring.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "base/cp437.h"
#include "base/node_arg.h"
#include "base/pc_keys.h"
#include "platform/core/unique_fd.h"
#include "platform/line/open_line.h"
#include "platform/machine.h"
#include "platform/machine_trace.h"
#include "platform/view/view_dir.h"

namespace {

// How long the program's end waits for batched caller output to leave, in ticks (~5 s).
constexpr std::int32_t kFinalDrainTicks = 91;

}  // namespace

UartPlacement PlacementFor(int port, const LineOptions& options) {
  UartPlacement where = PcHardware::DefaultPlacement(port);
  if (options.base) where.base = *options.base;
  if (options.irq) where.irq = *options.irq;
  if (auto type = UartTypeNamed(options.uart)) where.type = *type;
  return where;
}

Status AttachPortUart(PcHardware& hardware, int port, const LineOptions& options, Line* line) {
  return hardware.AttachUart(port, PlacementFor(port, options), line);
}

// ---- The hooks between the parts ----------------------------------------------------------

HaltSetup Machine::HaltHooks(Halt::Terminator terminator) {
  return {.terminator = std::move(terminator),
          .report = [this](std::string_view line) { ReportLine(line); },
          // A run-time error's line on standard error: which file, where on the host, and why.
          .noteSource =
              [this](int code) { return dos_.FailureNote(static_cast<std::uint16_t>(code)); }};
}

ExecHooks Machine::ProcessHooks() {
  return {.resolvePath =
              [this](const ShortStr& path) {
                auto host = dos_.HostPath(path, PathUse::Existing);
                return host.ok() ? host.value : path.str();
              },
          .before =
              [this] {
                idle_.Flush();
                if (front_end_) front_end_->Suspend();
              },
          .after =
              [this] {
                if (front_end_) front_end_->Resume();
              }};
}

Idle::ActivityCounter Machine::Activity() {
  // Whatever the program shows reaches the local screen, so a screen that changed since the
  // last key test means the program is busy, not waiting; so does a key that came (a viewer's,
  // pushed by the flush before a wait, must not be slept on), a byte or a modem signal that
  // moved or an interrupt taken on the hardware.
  return [this] {
    return console_->Generation() + console_->Keys().Pushed() +
           (hardware_ ? hardware_->Activity() : 0);
  };
}

void Machine::ConnectSignals() {
  // A hang-up drops every line's carrier; the Alt-H ends a call in local mode, where no carrier
  // is watched (in remote mode the carrier check comes first and wins).
  signal_actions_.onHangup = [this] {
    end_signalled_ = true;
    for (auto& line : lines_)
      if (line) line->DropCarrier();
    console_->Keys().PushExtended(Scan::AltH);
  };
  // An end signal ends the call at once, as the sysop's hang-up key does, without waiting for
  // the caller to take what is still on its way: a caller who stopped reading must not keep
  // the node (and the drop file) waiting.
  signal_actions_.onTerminate = [this] {
    end_signalled_ = true;
    for (auto& line : lines_)
      if (line) line->StopOutput();
    console_->Keys().PushExtended(Scan::AltH);
  };
}

// The caller's output, first hand-off: the emulated UARTs give their lines what they have
// shifted out. A byte the driver writes to THR waits in the chip's FIFO until a pump at the end
// of the outermost platform call moves it on (PcHardware::PumpUarts, Uart::PumpTransmit, then
// Line::Write); a delivery point asks every UART for such a pump.
void Machine::PumpSerialHardware() {
  hardware_->Deliver();
}

// The caller's output, second hand-off: what every line has batched (from the UARTs, or written
// by the FOSSIL driver's send functions) goes to its host endpoint, send() on a socket and
// write() on any other descriptor (HostLine::Flush). It runs at the flush before every idle
// wait; a line also sends by itself when a batch is full.
void Machine::SendLineOutput() {
  for (auto& line : lines_)
    if (line) line->Flush();
}

void Machine::ConnectDeliveryPoints() {
  if (hardware_) hooks_.hwDelivery = AddDeliveryHook([this] { PumpSerialHardware(); });
  hooks_.clockRead = clock_->AddReadHook([this] { Deliver(); });
  hooks_.keyPoll = console_->Keys().AddPollHook([this] { Deliver(); });
}

void Machine::ConnectWaits() {
  hooks_.keyIdle = console_->Keys().AddIdleHook([this] {
    DispatchSignals();
    idle_.EmptyPoll();
  });
  hooks_.idlePump = idle_.AddPumpHook([this] {
    WatchOutputWait();
    if (front_end_) front_end_->PumpInput();
    Deliver();
  });
  hooks_.idleFlush = idle_.AddFlushHook([this] {
    SendLineOutput();
    if (front_end_) front_end_->Refresh();
  });
  hooks_.fossilWait = fossil_.AddOutputWaitHook([this] { WatchOutputWait(); });
  hooks_.lookAgain = clock_->deadlines().Add([this](std::int32_t now) { return LookAgain(now); });
  // A UART's paced bytes are due within a tick: the wait ends when the next one is.
  if (hardware_) idle_.SetWakeHint([this] { return hardware_->ReceiveWakeMillis(); });
  if (signals_) idle_.AddSource(signals_->Fd());
  if (front_end_ && front_end_->InputFd() >= 0) idle_.AddSource(front_end_->InputFd());
}

void Machine::AddFinalDrain() {
  // Runs last at every end: what was batched for the caller and the sysop goes out.
  halt_.AddExitProc([this] {
    // A door that ends before it confined itself (a start-up check failed) does so now: the
    // drain below reads what the caller sent, to notice a hang-up.
    confinement_.Apply();
    idle_.Flush();
    for (auto& line : lines_) {
      if (!line) continue;
      std::int32_t until = clock_->Ticks() + kFinalDrainTicks;
      while (line->Pending() > 0 && line->Carrier() && clock_->Ticks() < until) {
        line->Flush();
        if (line->Pending() > 0) ::usleep(10000);
        WatchOutputWait();
      }
      // What the line took on the host goes back: a terminal's settings, a pty's symlink.
      line->Release();
    }
    if (front_end_) front_end_->Finish();
    // The terminal is standard error's again: what was held for it goes out.
    held_until_end_ = false;
    for (std::string& line : held_stderr_) StandardErrorLine(std::move(line));
    held_stderr_.clear();
  });
}

// Viewers are served before every wait and, while the program is busy, from the pump; their keys
// wake a wait. At the end, which runs before the final flush above, they learn why.
void Machine::PublishScreen(ViewPublisher::Listener listener) {
  view_ = std::make_unique<ViewPublisher>(*console_, std::move(listener));
  ViewPublisher* view = view_.get();
  // The program's own name, without the directory it was started from.
  const std::string& started = process_.ProgramName();
  view->SetProgram(std::string_view(started).substr(started.find_last_of('/') + 1));
  idle_.AddSource(view->Fd());
  hooks_.viewFlush = idle_.AddFlushHook([view] { view->Publish(); });
  hooks_.viewPump = idle_.AddPumpHook([this, view] { view->Pump(idle_.Waits()); });
  halt_.AddExitProc([this, view] { view->End(halt_.ExitCode(), EndReason()); });
}

// ---- Start-up from the host ---------------------------------------------------------------

namespace {

std::vector<std::string> HostEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  return env;
}

// JOINDOOR_CONSOLE; a failure says what is wrong in words that follow the value.
Result<ConsoleMode> ParseConsoleMode(const std::string& value) {
  if (value.empty() || value == "auto") return ConsoleMode::Auto;
  if (value == "tty") return ConsoleMode::Tty;
  if (value == "none") return ConsoleMode::None;
  return Error{"is not one of tty, none, auto"};
}

// JOINDOOR_STALL_SECS: decimal digits only, 1 to a day; a failure as above.
Result<int> ParseStallSecs(const std::string& value) {
  const Error bad{"is not a whole number of seconds from 1 to " +
                  std::to_string(MachineSetup::kMaxStallSecs)};
  if (value.empty() || value.size() > 5) return bad;
  int secs = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return bad;
    secs = secs * 10 + (c - '0');
  }
  if (secs < 1 || secs > MachineSetup::kMaxStallSecs) return bad;
  return secs;
}

// A setting that cannot be honoured: one clear line on standard error and exit code 1, with no
// view socket left behind.
class HostStartUp {
 public:
  HostStartUp(int argc, char** argv)
      : argc_(argc), argv_(argv), probe_(Process::FromHost(argc, argv)) {}

  // The line is one line whatever the values quoted in it hold: a control character in a
  // setting shows as its glyph and cannot start a line of its own.
  [[noreturn]] void Fail(const std::string& line) {
    view_ = ViewPublisher::Listener();
    // A caller already on a line that opened is not cut off without a word.
    for (Line* opened : opened_) opened->TellAndEnd(kCannotTakeCallsText, Machine::kTellCallerMs);
    const std::string shown = HostTextAsLine(line);
    if (trace_.IsOpen()) {
      trace_.Mark("end", "drop file not written: a setting could not be honoured");
      trace_.Mark("end", "exit code 1, " + shown);
      (void)trace_.Finish();
    }
    std::fprintf(stderr, "%s\n", shown.c_str());
    std::fflush(stderr);
    ::_exit(1);
  }
  std::string Env(const char* name) { return probe_.GetEnvHost(name); }

  // The view socket before the lines, so that a viewer can watch a door that waits for its caller
  // (a listen: line). Published only for a node number. A place the sysop set that cannot be
  // used ends the run like any setting; the default place costs a line and the door goes on.
  void OpenView() {
    ViewHost viewHost = ViewHost::FromProcess();
    viewHost.env = [this](const std::string& name) { return probe_.GetEnvHost(name); };
    const ViewDirChoice choice = ChooseViewDir(viewHost);
    if (choice.kind == ViewDirChoice::Kind::Off) return;
    const NodeArg node = NodeArg::FromArgument(argc_ > 1 ? argv_[1] : "");
    if (!node.Named()) return;
    // The board's directory is made and listened in under its root's lock, so that a door of
    // the board that ends meanwhile cannot take the directory away under this one.
    ViewRootLock lock;
    Status listening = PrepareViewDir(choice, viewHost, &lock);
    bool taken = false;
    if (listening) {
      ViewPublisher::Listened listened = ViewPublisher::Listen(choice.dir, node.Number, &taken);
      if (listened)
        view_ = std::move(*listened);
      else
        listening = listened.error();
      if (view_.Ok() && choice.kind == ViewDirChoice::Kind::Default)
        view_.RemoveDirectoryWhenLast();
    }
    // A board's directory made for nothing goes again (one in use by a running door stays).
    if (!view_.Ok() && choice.kind == ViewDirChoice::Kind::Default && lock.Held())
      RemoveUnusedBoardDir(choice.dir);
    if (!view_.Ok() && choice.kind == ViewDirChoice::Kind::Setting)
      Fail("JOINDOOR_VIEW_DIR: " + listening.error().message);
    // A door that answers in this board's own place runs on this node: the node's lock at
    // start-up refuses this one with its own line.
    if (view_.Ok()) view_dir_ = choice.dir;
    if (view_.Ok() && choice.kind == ViewDirChoice::Kind::Default)
      view_root_ = ViewRootOf(choice.dir);
    if (!view_.Ok() && !taken)
      std::fprintf(stderr,
                   "the local screen is not published: %s (JOINDOOR_VIEW_DIR=DIR publishes it "
                   "in DIR, JOINDOOR_VIEW_DIR=off not at all)\n",
                   HostTextAsLine(listening.error().message).c_str());
  }

  // The lines next: a setting that cannot be honoured ends the run before anything is shown.
  // Notes the descriptors that reach the caller, which a terminal front-end must not take.
  void OpenLines(MachineSetup& setup, int signalFd) {
    for (int n = 1; n <= kSerialPorts; ++n) {
      std::string name = "JOINDOOR_COM" + std::to_string(n);
      std::string value = Env(name.c_str());
      if (value.empty()) continue;
      Result<LineSpec> wiring = ParseLineSpec(value);
      if (!wiring) Fail(name + ": " + wiring.error().message);
      OpenedLine opened = OpenLine(*wiring, signalFd);
      if (!opened) Fail(name + ": " + opened.error().message);
      std::unique_ptr<Line>& line = *opened;
      if (line->Fd() >= 0) caller_fds_.push_back(line->Fd());
      opened_.push_back(line.get());
      // A pty line's symlink is removed at the end.
      if (wiring->kind == LineSpec::Kind::Pty) pty_links_.push_back(wiring->path);
      if (wiring->kind == LineSpec::Kind::Stdio) {
        caller_fds_.push_back(0);
        caller_fds_.push_back(1);
      }
      setup.ports.at(n - 1) = {std::move(line), wiring->options};
    }
  }

  // The UARTs of the UART build where their options place them, checked as the machine's
  // hardware will attach them, before anything is shown.
  void CheckUartPlacements(const MachineSetup& setup) {
    HostHwTime time;
    PcHardware trial(time);
    for (int port = 0; port < kSerialPorts; ++port) {
      const WiredPort& wired = setup.ports.at(port);
      if (!wired.line) continue;
      if (Status attached = AttachPortUart(trial, port, wired.options, nullptr); !attached)
        Fail("JOINDOOR_COM" + std::to_string(port + 1) + ": " + attached.error().message);
    }
  }

  int StallSecs() {
    std::string value = Env("JOINDOOR_STALL_SECS");
    if (value.empty()) return MachineSetup::kDefaultStallSecs;
    const Result<int> secs = ParseStallSecs(value);
    if (!secs) Fail("JOINDOOR_STALL_SECS: " + QuotedHostText(value) + " " + secs.error().message);
    return *secs;
  }

  // The trace opened first of the settings that take something of the host, so that it
  // covers the whole run, a later setting that cannot be honoured included. A trace that
  // cannot be used (a FIFO nobody reads, a device, a file others could read and the door
  // cannot make its owner's alone) ends the run here, before a caller is taken.
  void OpenTrace(std::string_view version) {
    const std::string value = Env("JOINDOOR_TRACE");
    if (value.empty()) return;
    Result<TraceSetup> setup = ParseTraceSetting(value);
    if (!setup) Fail("JOINDOOR_TRACE: " + QuotedHostText(value) + " " + setup.error().message);
    if (Status opened = trace_.Open(*setup); !opened)
      Fail(TraceRefusedLine(setup->path, opened.error().message));
    TraceRunStart(trace_, probe_.Args(), HostEnvironment(), version);
  }
  Trace TakeTrace() { return std::move(trace_); }

  // The call log's file, when it is one, must take lines before the caller is served: a file
  // the door's user cannot write is a setting that cannot be honoured.
  CallLogTarget Log() {
    const std::string value = Env("JOINDOOR_LOG");
    const Result<CallLogTarget> target = ParseCallLogTarget(value);
    if (!target) Fail("JOINDOOR_LOG: " + QuotedHostText(value) + " " + target.error().message);
    if (Status usable = CheckCallLogFile(*target); !usable)
      Fail("JOINDOOR_LOG: " + QuotedHostText(target->path) + " " + usable.error().message);
    return *target;
  }

  ConsoleMode Console() {
    const std::string value = Env("JOINDOOR_CONSOLE");
    const Result<ConsoleMode> mode = ParseConsoleMode(value);
    if (!mode) Fail("JOINDOOR_CONSOLE: " + QuotedHostText(value) + " " + mode.error().message);
    return *mode;
  }

  // The local screen, as tall as the terminal that shows it, and its front-end.
  void OpenConsole(MachineSetup& setup, ConsoleMode mode) {
    int rows = TerminalRows(mode, caller_fds_);
    setup.console = std::make_unique<LocalConsole>(rows > 0 ? rows : 25);
    FrontEndResult fe = OpenFrontEnd(mode, *setup.console, caller_fds_);
    if (!fe.ok()) Fail("JOINDOOR_CONSOLE=tty: " + fe.error().message);
    setup.frontEnd = std::move(*fe);
  }

  ViewPublisher::Listener TakeView() { return std::move(view_); }

  Confinement::Mode Confine() {
    const std::string value = Env("JOINDOOR_CONFINE");
    if (value.empty() || value == "on") return Confinement::Mode::On;
    if (value == "off") return Confinement::Mode::Off;
    Fail("JOINDOOR_CONFINE: \"" + value + "\" is not on or off");
  }

  // The places of the host's settings that the door reaches after it confined itself.
  std::vector<ConfinePlace> ConfinePlaces(const MachineSetup& setup) {
    std::vector<ConfinePlace> places =
        SystemPlaces(setup.frontEnd != nullptr && !setup.frontEnd->Headless());
    if (!view_dir_.empty()) places.push_back({view_dir_, PlaceUse::ReadWrite});
    if (!view_root_.empty()) places.push_back({view_root_, PlaceUse::RemoveDir});
    if (setup.openTrace.IsOpen())
      places.push_back({setup.openTrace.Path(), PlaceUse::ReadWrite});
    else if (setup.trace)
      places.push_back({setup.trace->path, PlaceUse::ReadWrite});
    if (setup.log.kind == CallLogTarget::Kind::File) {
      // The log is opened when the call starts, after the door confined itself; it is made now
      // (as that open would make it), so that the file alone is allowed, not its directory.
      EnsureFile(setup.log.path);
      places.push_back({setup.log.path, PlaceUse::ReadWrite});
    }
    for (const std::string& link : pty_links_) {
      const std::size_t slash = link.find_last_of('/');
      places.push_back(
          {slash == std::string::npos ? "." : link.substr(0, slash + 1), PlaceUse::RemoveEntry});
    }
    return places;
  }

 private:
  static void EnsureFile(const std::string& path) {
    const UniqueFd made(
        ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0644));
  }

  int argc_;
  char** argv_;
  Process probe_;
  ViewPublisher::Listener view_;
  std::string view_dir_;
  std::string view_root_;  // where the board's view directory is removed with its last door
  std::vector<std::string> pty_links_;
  std::vector<int> caller_fds_;
  std::vector<Line*> opened_;  // the lines opened so far (owned by the setup)
  Trace trace_;
};

}  // namespace

MachineSetup Machine::SetupFromHost(int argc, char** argv, SerialHardware serial,
                                    std::string_view version) {
  // The signal handlers before anything else: a signal that comes while the lines open or a
  // listen: line waits for its caller is noted, never the end of the program. They also go in
  // before the terminal library starts, which then keeps its hands off them.
  auto signals = std::make_unique<Signals>();
  HostStartUp host(argc, argv);
  MachineSetup setup;
  host.OpenTrace(version);
  setup.log = host.Log();
  host.OpenView();
  host.OpenLines(setup, signals->Fd());
  if (serial == SerialHardware::PcUarts) host.CheckUartPlacements(setup);
  const ConsoleMode mode = host.Console();
  setup.stallSecs = host.StallSecs();
  setup.confine = host.Confine();
  setup.signals = std::move(signals);
  host.OpenConsole(setup, mode);
  setup.args.assign(argv, argv + argc);
  setup.env = HostEnvironment();
  setup.view = host.TakeView();
  setup.openTrace = host.TakeTrace();
  setup.version = std::string(version);
  setup.serial = serial;
  if (setup.confine == Confinement::Mode::On) setup.confinePlaces = host.ConfinePlaces(setup);
  return setup;
}
