#pragma once
// CallLog: one line in the system log when a call starts and one when it ends (who called on
// which node, how the call ended, the conference joined, the time used, a run-time error and the
// file it was about), for the sysop who reads the journal, not the door's screen.
//
// Where the lines go (JOINDOOR_LOG): `syslog` (the default) sends each to the system logger's
// socket /dev/log as a datagram, tagged with the program's name, its process id and the node;
// a file name appends each line, with its date and time, to that file; `off` writes nothing. A
// log that is not there, or that takes nothing (a logger that stopped reading, a full disk), is
// passed over: nothing waits for it, and the call goes on as if it had been written.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct CallLogTarget {
  enum class Kind : std::uint8_t { Syslog, File, Off } kind = Kind::Syslog;
  std::string path;  // the file, for Kind::File
  std::string socket =
      "/dev/log";  // the logger's socket, for Kind::Syslog (tests point it elsewhere)
};

// JOINDOOR_LOG's value: empty or "syslog", "off", or a file name. Nothing for a value that
// names no file.
std::optional<CallLogTarget> ParseCallLogTarget(std::string_view value);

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
  CallLog() = default;  // writes nothing
  CallLog(CallLogTarget target, std::string program);
  ~CallLog();
  CallLog(const CallLog&) = delete;
  CallLog& operator=(const CallLog&) = delete;

  void Start(int node, std::string_view caller);
  void End(const CallEnd& end);
  bool Started() const { return started_; }

 private:
  void Write(const std::string& line);

  CallLogTarget target_{CallLogTarget::Kind::Off, {}, {}};
  std::string program_;
  int node_ = 0;
  std::string caller_;
  bool started_ = false;
  int fd_ = -1;
};
