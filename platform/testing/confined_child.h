#pragma once
// Tests of the door's confinement: a child process that is confined (by the code under test)
// and then tries, from inside, what code that got running inside the door would: read files
// outside the board, write outside it, run a shell that redirects outside it, open a network
// socket, call what a door has no use for. Each attempt gives 0 when it worked, else the errno.
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct ProbeTargets {
  std::string board;      // the board's directory: its CONFIG.1 is read, files are made there
  std::string outside;    // a directory no record names, holding secret.txt
  std::string home;       // $HOME: .profile is appended to there
  std::string elsewhere;  // a place a record names outside the board (a file in it is read);
                          // empty for none
};

struct ProbeResult {
  std::string what;
  int error = 0;  // 0, or the errno the attempt failed with
};

// Every attempt, made from this process, in a fixed order.
std::vector<ProbeResult> ProbeFromInside(const ProbeTargets& targets);

// What each attempt gives from inside a process under the door's rules: 0, or the errno (the
// place a record names outside the board is not among them: only a door's own rules name it).
struct ProbeExpected {
  const char* what;
  int error;
};
extern const std::vector<ProbeExpected> kConfinedProbes;

// The errno that `what` gave among `results`, or nothing when it is not there.
std::optional<int> ErrorOf(const std::vector<ProbeResult>& results, const std::string& what);

// Runs `body` in a child process whose environment has `env` added (NAME=VALUE) and whose working
// directory is `dir`. The body hands its results to `report` (once); the child ends when the
// body returns or the program it runs exits. What was reported, or nothing when the child
// reported nothing.
using ProbeReport = std::function<void(const std::vector<ProbeResult>&)>;
std::optional<std::vector<ProbeResult>> InChild(const std::vector<std::string>& env,
                                                const std::string& dir,
                                                const std::function<void(ProbeReport)>& body);
