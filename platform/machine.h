#pragma once
// Machine: the PC the program runs on. It owns one of each service and wires them together;
// modules receive the services they need from it, never the whole machine.
//
// It is made from a MachineSetup that is complete before construction: the clock, the local
// screen and the front-end that shows it, the signal handlers, what each serial port is wired
// to, how a halt finally leaves. main() has it made from the host (FromHost), tests from a
// setup of their own (a test clock, a headless console, in-memory lines) or with ForTest.
//
// Pending interrupts are delivered in one place, Deliver(), which runs the delivery hooks (the
// emulated hardware registers there). The machine calls it wherever a PC takes interrupts
// between the program's steps: on every clock reading, every keyboard test and every idle wait;
// the hardware's own bus accesses and interrupt-flag restores call it as well.
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/bios/bios_video.h"
#include "platform/bios/clock.h"
#include "platform/bios/system_bios.h"
#include "platform/console/console.h"
#include "platform/console/front_end.h"
#include "platform/core/hooks.h"
#include "platform/core/stall_watch.h"
#include "platform/core/trace.h"
#include "platform/dos/dos_files.h"
#include "platform/dos/halt.h"
#include "platform/dos/process.h"
#include "platform/dos/record_file.h"
#include "platform/dos/text_file.h"
#include "platform/fossil/fossil.h"
#include "platform/host/call_log.h"
#include "platform/host/confine.h"
#include "platform/host/idle.h"
#include "platform/host/signals.h"
#include "platform/hw/pc_hardware.h"
#include "platform/line/line.h"
#include "platform/line/line_wiring.h"
#include "platform/serial_hardware.h"
#include "platform/view/view_publisher.h"

class BusTrace;

inline constexpr int kSerialPorts = 8;

// What a caller reads when the door ends before serving them for any reason but a busy node.
inline constexpr std::string_view kCannotTakeCallsText =
    "This node cannot take calls right now, please call again later.\r\n";

// A serial port's wiring: the line on the host and the options its JOINDOOR_COMn value gave.
struct WiredPort {
  std::unique_ptr<Line> line;  // nullptr: not wired
  LineOptions options;
};

struct MachineSetup {
  std::vector<std::string> args{"joindoor"};
  std::vector<std::string> env;
  std::unique_ptr<Clock> clock;  // default: HostClock
  Halt::Terminator terminator;   // default: the process exits
  int rows = 25;                 // rows of the local screen when no console is given
  // The local screen and the front-end drawing it, made together, since a front-end is made on
  // the console it shows. Default: a screen of `rows` rows that nothing shows (headless).
  std::unique_ptr<LocalConsole> console;
  std::unique_ptr<FrontEnd> frontEnd;
  // Made before the terminal library starts, so that it leaves these signals alone. Default:
  // none; the signals keep what they had.
  std::unique_ptr<Signals> signals;
  std::array<WiredPort, kSerialPorts> ports;
  ViewPublisher::Listener view;  // where the local screen is published; none by default
  // The trace a sysop attaches to a report (JOINDOOR_TRACE); none by default. `openTrace` is
  // one the host's start-up already opened (and began), which the machine takes over; `trace`
  // one the machine opens itself.
  std::optional<TraceSetup> trace;
  Trace openTrace;
  std::string version;  // the program's version, for the trace's first lines
  // Where each call's start and end are logged (JOINDOOR_LOG); nowhere by default.
  CallLogTarget log{CallLogTarget::Kind::Off, {}, {}};
  SerialHardware serial = SerialHardware::Fossil;
  BiosModel bios;  // the model the BIOS reports: an AT unless a test says otherwise
  // A caller who has taken no byte of the output waiting for them this long is hung up
  // (JOINDOOR_STALL_SECS).
  int stallSecs = kDefaultStallSecs;
  static constexpr int kDefaultStallSecs = 60;
  static constexpr int kMaxStallSecs = 86400;
  // How long a UART's interrupt request may stay raised with nothing taking it (~2 s).
  static constexpr std::int32_t kUnansweredIrqTicks = 36;
  // How long an idle wait may block: until the earliest deadline, or never longer than a tick
  // (a seam for the benchmark that measures what the deadlines save; never set from the host).
  Idle::Bound idleBound = Idle::Bound::Deadlines;
  // The door's own confinement (JOINDOOR_CONFINE), applied once the call's places are known,
  // and the places the host's start-up knows (the view directory, the trace and log files, the
  // system's directories). Off unless the host's start-up turns it on: a test's process is never
  // confined.
  Confinement::Mode confine = Confinement::Mode::Off;
  std::vector<ConfinePlace> confinePlaces;
};

class Machine {
 public:
  explicit Machine(MachineSetup setup);
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // A machine for tests: headless, a TestClock, exits unwind as HaltUnwind.
  static std::unique_ptr<Machine> ForTest(std::vector<std::string> args = {"joindoor"},
                                          std::vector<std::string> env = {}, int rows = 25);
  // The program's machine: host clock, the environment, the front-end JOINDOOR_CONSOLE picks,
  // the lines JOINDOOR_COMn wire, signal handlers. On a setting that cannot be honoured it
  // prints one clear line on standard error and exits with code 1.
  static std::unique_ptr<Machine> FromHost(int argc, char** argv,
                                           SerialHardware serial = SerialHardware::Fossil,
                                           std::string_view version = {});
  // The setup FromHost makes its machine from (machine_wiring.cpp), for a program that changes
  // a seam before the machine is made.
  static MachineSetup SetupFromHost(int argc, char** argv, SerialHardware serial,
                                    std::string_view version = {});

  Clock& clock() { return *clock_; }
  Halt& halt() { return halt_; }
  // The trace, for those above the machine that note events of `kind` (the link, the call
  // clock); nullptr when that kind is not traced, so that they need not look again.
  Trace* trace(TraceKind kind) { return trace_.On(kind) ? &trace_ : nullptr; }
  // What the trace's last lines say, from the layers that know: the drop file written, or not
  // and why ("" while the door does not know its drop file yet), and how the call ended (""
  // before it started). Asked at the end; how the call ended is also what viewers are told.
  struct TraceEnding {
    std::function<std::string()> dropFile;
    std::function<std::string()> how;
  };
  void SetTraceEnding(TraceEnding ending) { trace_ending_ = std::move(ending); }
  Process& process() { return process_; }
  DosFiles& dos() { return dos_; }
  RecordFiles& recordFiles() { return record_files_; }
  TextFiles& textFiles() { return text_files_; }
  LocalConsole& console() { return *console_; }
  Keyboard& keyboard() { return console_->Keys(); }
  BiosVideo& video() { return video_; }
  Idle& idle() { return idle_; }
  FossilDriver& fossil() { return fossil_; }
  // The local screen's publisher for joindoor-view; nullptr when it is not published.
  ViewPublisher* viewPublisher() { return view_.get(); }
  // The line per call in the system log.
  CallLog& callLog() { return call_log_; }
  SystemBios& systemBios() { return system_bios_; }
  // The rules the door confines itself with: the kit and the door add the places their records
  // name, and the door applies them before it reads the caller's first byte. Until then the
  // caller's lines hold their input back (what the caller sends waits on the host).
  Confinement& confinement() { return confinement_; }
  // The PC hardware of the UART build; nullptr in the FOSSIL build.
  PcHardware* hardware() { return hardware_.get(); }

  // Serial port n (0-based) and what it is wired to; nullptr when not wired.
  Line* SerialLine(int port) const { return lines_.at(port).get(); }
  const LineOptions* SerialOptions(int port) const;
  // Wires a port (tests hand in in-memory lines; FromHost opens JOINDOOR_COMn): to the FOSSIL
  // driver, or to a UART placed as the options say (,base= ,irq= ,uart=, else the PC's).
  void WirePort(int port, std::unique_ptr<Line> line, LineOptions options = {});
  // The program waits for the serial hardware to move on (a driver draining its output queue):
  // while a line holds back output the host will not take yet, until it takes more or a tick
  // has passed; otherwise an idle wait. Delivers afterwards.
  void WaitForLines();

  // Delivers what is pending: runs the delivery hooks, in the order they were registered. A
  // delivery that reads the clock or tests the keyboard delivers nothing more meanwhile.
  void Deliver();
  HookHandle AddDeliveryHook(std::function<void()> hook) {
    return deliveries_.Add(std::move(hook));
  }

  // Output for a failure before anything else can show it: the local screen and, when
  // headless, standard error.
  void ReportLine(std::string_view line);

  // Serial port n's line answered, when its caller has not come yet (listen:): "waiting for a
  // caller on HOST:PORT" on the local screen and standard error, then the wait. An end signal
  // (one that came during start-up included) ends the wait, and the run with exit code 1 and
  // the line that says so, as a setting that cannot be honoured does.
  void AnswerLine(int port);
  // Start-up failed: `text` (ASCII) is sent on every line to the caller who is there (on a
  // listen: line, to each who has dialled and waits to be taken), and each line is ended gently
  // so that the caller reads it before the close (Line::TellAndEnd).
  void TellCallers(std::string_view text);
  // How long TellCallers lets a caller take the text and close their side.
  static constexpr int kTellCallerMs = 2000;

  // What every wait for the caller to take output runs each round (the FOSSIL driver's waits,
  // the final drain; the idle waiter's pump too): signals that came are acted on, a line whose
  // caller has taken no byte for the stall limit while output waits is hung up, and a UART
  // whose interrupt request nothing has taken for about two seconds ends the run (exit code
  // 1, one line on the local screen and standard error).
  void WatchOutputWait();
  std::int32_t StallTicks() const { return stall_ticks_; }

 private:
  bool Headless() const { return !front_end_ || front_end_->Headless(); }
  void DispatchSignals();

  // The wiring between the parts, in machine_wiring.cpp. The parts are made in the order of
  // the members below, each after what it uses; these then connect them.
  HaltSetup HaltHooks(Halt::Terminator terminator);
  ExecHooks ProcessHooks();
  Idle::ActivityCounter Activity();
  void ConnectSignals();
  void ConnectDeliveryPoints();
  void ConnectWaits();
  // The two hand-offs of the caller's output to the host, run from the delivery and the flush
  // hooks: the UARTs' shifted-out bytes to their lines, and the lines' batches to their host
  // endpoints.
  void PumpSerialHardware();
  void SendLineOutput();
  void AddFinalDrain();
  void PublishScreen(ViewPublisher::Listener listener);
  void StartTrace(const TraceSetup& setup, std::string_view version);
  void AdoptTrace(Trace trace);
  // The trace's last lines: the drop file, the exit code, what was lost.
  void EndTrace();
  // Why the run ended, in words, for the trace's last line and the viewers: how the call ended,
  // the run-time error's report and the line on what it was about (each when there is one).
  std::string EndReason() const;
  // A line for standard error: at once while no front-end draws on the terminal, otherwise
  // once the front-end has left it; never when standard error is the caller's line.
  void StandardErrorLine(std::string line);
  bool StandardErrorIsTheCallers() const;
  // The places every door of this machine reaches: the board (SYSTEM), the working directory,
  // each mapped drive, the command interpreter.
  void AllowMachinePlaces(std::vector<ConfinePlace> hostPlaces);
  // Once the rules are applied: each line wired through a hold (machine_confine.h) is wired
  // without it, to the driver or the UART as before.
  void TakeOffHolds();
  // The next tick, while something the waits cannot be woken by needs another look then.
  std::optional<std::int32_t> LookAgain(std::int32_t now);
  // Per line: a line whose caller has taken no byte for the stall limit while output waits is
  // hung up.
  void WatchStalls();
  // Per UART: an interrupt request that stays raised with nothing taking it (the driver
  // listens on another IRQ) ends the run with a line that says which settings to make agree.
  void WatchUnansweredIrqs();
  std::string UnansweredIrqLine(int port, const UartPlacement& where);

  // First of all, so that it outlives everything that writes to it.
  Trace trace_;
  std::unique_ptr<BusTrace> bus_trace_;
  TraceEnding trace_ending_;
  std::vector<std::string> held_stderr_;  // lines for standard error, held while a front-end draws
  bool held_until_end_ = true;
  std::unique_ptr<Clock> clock_;
  Halt halt_;
  Process process_;
  DosFiles dos_;
  RecordFiles record_files_;
  TextFiles text_files_;
  Confinement confinement_;  // before the lines, which hold their input until it is applied
  std::unique_ptr<LocalConsole> console_;
  BiosVideo video_;
  std::unique_ptr<Signals> signals_;
  SignalActions signal_actions_;
  std::unique_ptr<FrontEnd> front_end_;
  std::array<std::unique_ptr<Line>, kSerialPorts> lines_;
  std::array<LineOptions, kSerialPorts> line_options_;
  SystemBios system_bios_;
  HostHwTime hw_time_;
  std::unique_ptr<PcHardware> hardware_;  // after the lines: it goes first
  Idle idle_;                             // after the hardware, whose activity it counts
  FossilDriver fossil_;
  std::unique_ptr<ViewPublisher> view_;
  CallLog call_log_;
  HookList<void()> deliveries_;
  bool delivering_ = false;
  std::int32_t stall_ticks_ = 0;
  bool end_signalled_ = false;  // an end signal or a hang-up came (AnswerLine's wait ends at once)
  std::array<StallWatch, kSerialPorts> stalls_{};
  // Per UART: whether its IRQ line was high at the last look, the line's count of requests
  // then, and since when it has been high with no new request.
  struct Unanswered {
    bool high = false;
    std::uint64_t requests = 0;
    std::int32_t since = 0;
  };
  std::array<Unanswered, kSerialPorts> unanswered_{};
  // The machine's own registrations with its parts; declared last, so they go first.
  struct Connections {
    HookHandle clockRead, keyPoll, keyIdle, idlePump, idleFlush, viewFlush, viewPump, hwDelivery,
        fossilWait, lookAgain;
  } hooks_;
};
