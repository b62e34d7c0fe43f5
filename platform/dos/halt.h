#pragma once
// Halt: every end of the program goes through here. Exit procedures form a chain that runs at
// each end (normal end, halt with a code, run-time error), most recently added first. A run-time
// error prints "Runtime error N at SSSS:OOOO." where the report sink says (the local screen, and
// standard error when the console is headless) and ends with exit code N. A note source (the
// file services) may add one line about what failed; it goes to standard error after the exit
// procedures have run, so the local screen keeps its picture and a terminal the front-end has
// left shows the line below it.
//
// The terminator is what finally leaves: the process exits, or, in tests, a HaltUnwind is thrown
// so that the test can look at what the program left behind.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Thrown by the test terminator; never thrown in the program's own flow.
struct HaltUnwind {
  int code;
};

// What a halt is made with; an empty one of either takes the default (the process exits; reports
// go to standard error).
struct HaltSetup {
  std::function<void(int code)> terminator = {};  // must not return
  std::function<void(std::string_view line)> report = {};
  // The one line a run-time error may add (the file services say which file and why; "" for no
  // line), and where it goes (standard error when empty).
  std::function<std::string(int code)> noteSource = {};
  std::function<void(std::string_view line)> noteSink = {};
};

class Halt {
 public:
  using ExitProc = std::function<void()>;
  using Terminator = decltype(HaltSetup::terminator);
  using ReportSink = decltype(HaltSetup::report);
  using NoteSource = decltype(HaltSetup::noteSource);

  explicit Halt(HaltSetup setup = {});

  void AddExitProc(ExitProc proc);
  // Runs the exit procedures (each once, most recent first) and ends with the code.
  [[noreturn]] void Exit(int code);
  // Exit, with one line that goes where a run-time error's note goes, after the exit procedures
  // (a start-up check that fails says there what to fix).
  [[noreturn]] void ExitNoted(int code, std::string note);
  // Reports run-time error `code` at the caller's address and ends with that exit code. Kept out
  // of line so that the return address names the failing call site.
  [[noreturn]] __attribute__((noinline)) void RunError(int code);
  [[noreturn]] void RunErrorAt(int code, const void* where);

  // A terminator for tests: throws HaltUnwind{code}.
  static Terminator Unwinding();

  // Formats the report line for an address (without the line end).
  static std::string FormatRunError(int code, const void* where);

  // While the exit procedures run: the code the program ends with, and the run-time error
  // report when it ends with one (empty otherwise), so that a procedure can say why it ended.
  int ExitCode() const { return exit_code_; }
  const std::string& ExitReport() const { return exit_report_; }
  // And the line that names what the error was about (a file, its host path and why), if any.
  const std::string& ExitNote() const { return note_; }

 private:
  std::vector<ExitProc> procs_;
  Terminator terminator_;
  ReportSink report_;
  NoteSource note_source_;
  ReportSink note_sink_;
  std::string note_;  // the pending note of a run-time error
  bool exiting_ = false;
  int exit_code_ = 0;
  std::string exit_report_;
};
