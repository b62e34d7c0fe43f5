#pragma once
// CallLog: one line in the system log when a call starts and one when it ends (who called on
// which node, how the call ended, the conference joined, the time used, a run-time error and the
// file it was about), for the sysop who reads the journal, not the door's screen.
//
// Where the lines go (JOINDOOR_LOG): `syslog` (the default) sends each to the system logger's
// socket /dev/log as a datagram, tagged with the program's name, its process id and the node;
// a file name appends each line, with its date and time, to that file; `off` writes nothing.
// Nothing waits for the log: the logger's socket is written without waiting. A log that is not
// there, or that does not take a line (no logger listening, a logger that stopped reading, a
// full disk), is said once on standard error, and that line and the call's later ones go to
// standard error (which the journal keeps under systemd), so that none is lost.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/core/unique_fd.h"

struct CallLogTarget {
  enum class Kind : std::uint8_t { Syslog, File, Off } kind = Kind::Syslog;
  std::string path;  // the file, for Kind::File
  std::string socket =
      "/dev/log";  // the logger's socket, for Kind::Syslog (tests point it elsewhere)
};

// JOINDOOR_LOG's value: empty or "syslog", "off", or a file name. Fails for a value that names
// no file, in words that follow the value.
Result<CallLogTarget> ParseCallLogTarget(std::string_view value);
// For a file: whether the door's user can append to it (made if it is not there); a failure says
// why not in words that follow the file's name. The other targets pass.
Status CheckCallLogFile(const CallLogTarget& target);

// How a call ended, as the end line tells it.
struct CallEnd {
  std::string how;         // "joined", "carrier lost", "time used up", ...
  std::string conference;  // the conference joined (code page 437); empty when none was
  std::int32_t secondsUsed = 0;
  int exitCode = 0;
  std::string error;  // a run-time error's report line, empty when there was none
  std::string note;   // and the line naming its file
};

// The lines, without the tag (UTF-8; control characters in the BBS's texts shown as glyphs, so
// that no line can be split or forged).
std::string CallStartLine(int node, std::string_view caller);
std::string CallEndLine(int node, std::string_view caller, const CallEnd& end);

class CallLog {
 public:
  // Where a line goes that the log did not take (and the notice that says so).
  using StandardError = std::function<void(std::string line)>;
  CallLog() = default;  // writes nothing
  // `standardError` empty: the process's standard error.
  CallLog(CallLogTarget target, std::string program, StandardError standardError = {});
  ~CallLog();
  CallLog(const CallLog&) = delete;
  CallLog& operator=(const CallLog&) = delete;

  void Start(int node, std::string_view caller);
  void End(const CallEnd& end);
  bool Started() const { return started_; }

 private:
  void Write(const std::string& line);
  // Fails, with the reason, when the target did not take the line.
  Status WriteToTarget(const std::string& line);

  CallLogTarget target_{CallLogTarget::Kind::Off, {}, {}};
  std::string program_;
  StandardError standard_error_;
  bool to_standard_error_ = false;  // the target took a line no more: the rest go there
  int node_ = 0;
  std::string caller_;
  bool started_ = false;
  UniqueFd fd_;
};
