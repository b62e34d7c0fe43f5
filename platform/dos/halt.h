#pragma once
// Halt: every end of the program goes through here. Exit procedures form a chain that runs at
// each end (normal end, halt with a code, run-time error), most recently added first. A run-time
// error prints "Runtime error N at SSSS:OOOO." where the report sink says (the local screen, and
// standard error when the console is headless) and ends with exit code N.
//
// The terminator is what finally leaves: the process exits, or, in tests, a HaltUnwind is thrown
// so that the test can look at what the program left behind.
#include <cstdint>
#include <functional>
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
};

class Halt {
 public:
  using ExitProc = std::function<void()>;
  using Terminator = decltype(HaltSetup::terminator);
  using ReportSink = decltype(HaltSetup::report);

  explicit Halt(HaltSetup setup = {});

  void AddExitProc(ExitProc proc);
  // Runs the exit procedures (each once, most recent first) and ends with the code.
  [[noreturn]] void Exit(int code);
  // Reports run-time error `code` at the caller's address and ends with that exit code. Kept out
  // of line so that the return address names the failing call site.
  [[noreturn]] __attribute__((noinline)) void RunError(int code);
  [[noreturn]] void RunErrorAt(int code, const void* where);

  // A terminator for tests: throws HaltUnwind{code}.
  static Terminator Unwinding();

  // Formats the report line for an address (without the line end).
  static std::string FormatRunError(int code, const void* where);

 private:
  std::vector<ExitProc> procs_;
  Terminator terminator_;
  ReportSink report_;
  bool exiting_ = false;
};
