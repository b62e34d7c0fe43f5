#pragma once
// Process: what DOS gives a program about itself. The command line (first argument and count),
// the environment (names compared upper-cased, at most 31 characters of a name; values cut to
// 255), the free heap, and running another program and waiting for it.
//
// Running a program never builds a shell command line from text: a DOS command tail
// "/c NAME.bat ARG" runs the interpreter named by COMSPEC (or /bin/sh) on that batch file with
// its argument, through exec, so no character of a name can change what runs.
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/short_str.h"

// What the machine lends a process for running programs: the DOS file layer, which turns a DOS
// path in a command tail into a host path (without it the path is used as it is), and what runs
// around a child (the terminal front-end gives the terminal to the child).
struct ExecHooks {
  std::function<std::string(const ShortStr&)> resolvePath = {};
  std::function<void()> before = {}, after = {};
};

class Process {
 public:
  // args[0] is the program name, as argv gives it; env holds NAME=value entries.
  Process(std::vector<std::string> args, std::vector<std::string> env, ExecHooks hooks = {});
  static Process FromHost(int argc, char** argv);

  // Number of arguments after the program name.
  int ArgCount() const;
  // Argument n (1-based) as typed, cut to 255; empty when there is none.
  ShortStr Arg(int n) const;
  const std::string& ProgramName() const { return args_.at(0); }
  // The program name and every argument, whole, as argv gave them.
  const std::vector<std::string>& Args() const { return args_; }

  ShortStr GetEnv(std::string_view name) const;
  // The full host value (for settings that may be longer than a DOS text); empty when unset.
  std::string GetEnvHost(std::string_view name) const;
  void SetEnv(std::string_view name, std::string_view value);
  // The environment as NAME=value entries, for a child program.
  std::vector<std::string> Environment() const;

  // Free memory of the program's heap, in bytes: what the allocator holds unused plus what the
  // process may still grow by within its data limit (RLIMIT_DATA), at most kFreeHeapCap. Linux
  // grows a heap far beyond what a DOS program could see, so with no data limit the figure is
  // the cap: 640 KB, the whole of conventional memory, which the status line shows as "655kb".
  static constexpr std::size_t kFreeHeapCap = 655360;
  std::size_t FreeHeap() const;

  // Runs `program` (the command interpreter; when empty, COMSPEC's value or /bin/sh) with a DOS
  // command tail and waits for it to end. The child gets the interpreter's path, then the
  // words of TailArguments, the first of them (the batch file) turned into its host path
  // through the hooks' resolvePath; the child inherits this environment. Returns 0 when it ran,
  // or a DOS error code when it could not be started (2 not found, 5 access denied, 8 no
  // memory). The hooks' before and after run around the child.
  [[nodiscard]] int Exec(const ShortStr& program, const ShortStr& tail);
  // Turns a command tail into an argument list without any shell: "/c NAME.bat ARG" becomes
  // {NAME.bat, ARG} (DOS names, as typed). Other tails are split at blanks. Exposed for tests.
  static std::vector<std::string> TailArguments(const ShortStr& tail);

 private:
  std::vector<std::string> args_;
  std::map<std::string, std::pair<std::string, std::string>> env_;  // key: upper-cased name
  ExecHooks hooks_;
};
