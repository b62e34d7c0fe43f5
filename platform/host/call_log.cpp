/*
 * Builds one line of text for a call's start and one for its end, and delivers each to a file, to
 * the system logger's socket or to nobody. Start and End hand their text to Write, which tries
 * WriteToTarget until it first fails; from then on the object sends its lines to the standard
 * error callback. End writes only after a Start, whose node and caller it reuses.
 * ParseCallLogTarget and CheckCallLogFile work on the setting alone and need no CallLog.
 */
#include "platform/host/call_log.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "base/cp437.h"

namespace {

// LOG_USER | LOG_INFO, as syslog(3) would give it.
constexpr int kPriority = 8 + 6;

std::string Quoted(std::string_view cp437) {
  return "\"" + Cp437ToUtf8(cp437, Controls::AsGlyphs) + "\"";
}

// Gives an empty string when strftime returns 0, as it does for text that does not fit in the 64
// bytes.
std::string LocalTime(const char* format) {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char text[64];
  return std::strftime(text, sizeof text, format, &tm) ? text : "";
}

// The user the door runs as, by name where the system has one.
std::string DoorUser() {
  // The effective id, because that is the one the system judges file access by.
  const uid_t uid = ::geteuid();
  if (const passwd* pw = ::getpwuid(uid)) return pw->pw_name;
  return "uid " + std::to_string(uid);
}

// O_APPEND puts each write at the file's current end, so several processes can share it.
// O_NONBLOCK keeps the open from waiting when the path is a FIFO without a reader. The mode counts
// only when the file is made, and the umask narrows it.
int OpenLogFile(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0644);
}

void ToProcessStandardError(std::string line) {
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

// Opens the file with the same flags as WriteToTarget will, so a passing check leaves an empty
// file where there was none.
Status CheckCallLogFile(const CallLogTarget& target) {
  if (target.kind != CallLogTarget::Kind::File) return Ok();
  if (UniqueFd fd(OpenLogFile(target.path)); fd) return Ok();
  // Copied at once, since the calls in DoorUser may change errno.
  const int err = errno;
  const std::string user = DoorUser();
  // With O_CREAT a missing file is no error, so ENOENT points to a missing directory on the way to
  // it.
  if (err == ENOENT)
    return Error{
        "cannot be made: its directory is not there (make the directory, or name a file "
        "in one that is)"};
  if (err == EACCES || err == EPERM)
    return Error{"cannot be written by user " + user + ": " + std::strerror(err) +
                 " (let that user write the file or make it in its directory, or name another "
                 "file)"};
  return Error{std::string("cannot be written: ") + std::strerror(err)};
}

Result<CallLogTarget> ParseCallLogTarget(std::string_view value) {
  CallLogTarget t;
  if (value.empty() || value == "syslog") return t;
  if (value == "off") {
    t.kind = CallLogTarget::Kind::Off;
    return t;
  }
  // A trailing slash can only name a directory. The value is not empty here, so back() is defined.
  if (value.back() == '/') return Error{"is not syslog, off or a file name"};
  t.kind = CallLogTarget::Kind::File;
  t.path = std::string(value);
  return t;
}

std::string CallStartLine(int node, std::string_view caller) {
  return "node " + std::to_string(node) + " call start: caller " + Quoted(caller);
}

std::string CallEndLine(int node, std::string_view caller, const CallEnd& end) {
  std::string line =
      "node " + std::to_string(node) + " call end: caller " + Quoted(caller) + ", " + end.how;
  line +=
      end.conference.empty() ? ", no conference joined" : ", conference " + Quoted(end.conference);
  // A negative count shows as 0:00. Minutes are not folded into hours: 3725 seconds give 62:05.
  const std::int32_t used = end.secondsUsed < 0 ? 0 : end.secondsUsed;
  char clock[32];
  std::snprintf(clock, sizeof clock, "%d:%02d", used / 60, used % 60);
  line += std::string(", time used ") + clock + ", exit code " + std::to_string(end.exitCode);
  if (!end.error.empty()) line += ", " + Cp437ToUtf8(end.error, Controls::AsGlyphs);
  if (!end.note.empty()) {
    // The note is UTF-8 already, but a host path may hold any byte but NUL and '/'.
    std::string note = end.note;
    // The cast matters where char is signed: the bytes of a non-ASCII UTF-8 character would be
    // negative there, count as below 0x20 and turn into question marks.
    for (char& c : note)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    line += " (" + note + ")";
  }
  return line;
}

CallLog::CallLog(CallLogTarget target, std::string program, StandardError standardError)
    : target_(std::move(target)),
      program_(std::move(program)),
      standard_error_(standardError ? std::move(standardError)
                                    : StandardError(ToProcessStandardError)) {}

CallLog::~CallLog() = default;

void CallLog::Start(int node, std::string_view caller) {
  node_ = node;
  caller_ = std::string(caller);
  started_ = true;
  Write(CallStartLine(node_, caller_));
}

void CallLog::End(const CallEnd& end) {
  if (!started_) return;
  // Cleared before the write, so a second End for the same call returns at the check above.
  started_ = false;
  Write(CallEndLine(node_, caller_, end));
}

void CallLog::Write(const std::string& line) {
  // An Off target does not fail, so a default-constructed log, whose standard_error_ is empty,
  // does not reach the callback.
  if (!to_standard_error_) {
    const Status written = WriteToTarget(line);
    if (written) return;
    to_standard_error_ = true;
    standard_error_("call log: " + written.error().message +
                    "; the call's log lines go to standard error");
  }
  standard_error_("call log: " + line);
}

Status CallLog::WriteToTarget(const std::string& line) {
  switch (target_.kind) {
    case CallLogTarget::Kind::Off:
      return Ok();
    case CallLogTarget::Kind::File: {
      const std::string file = "the file " + QuotedHostText(target_.path);
      // Opened at the first line, not in the constructor, and kept open for the later ones.
      if (!fd_) fd_.Reset(OpenLogFile(target_.path));
      if (!fd_) return Error{file + " cannot be opened (" + std::strerror(errno) + ")"};
      const std::string text = LocalTime("%Y-%m-%d %H:%M:%S ") + program_ + "[" +
                               std::to_string(::getpid()) + "]: " + line + "\n";
      // One write, so that lines of several nodes do not interleave.
      const ssize_t n = ::write(fd_.Get(), text.data(), text.size());
      // A short count fails too, and Write then repeats the whole line on standard error. It sets
      // no errno, hence its own wording below.
      if (n == static_cast<ssize_t>(text.size())) return Ok();
      return Error{file + " takes no line (" +
                   (n < 0 ? std::strerror(errno) : "it took part of one: the disk is full") + ")"};
    }
    case CallLogTarget::Kind::Syslog: {
      // The logger's socket directly, without waiting: syslog(3) would block on a logger that
      // stopped reading.
      const std::string at = "syslog listener at " + HostTextAsLine(target_.socket);
      if (!fd_) {
        fd_.Reset(::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (!fd_) return Error{"no socket for the " + at + " (" + std::strerror(errno) + ")"};
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // Strictly less, so that the zeroed sun_path keeps a NUL after the name.
        const bool fits = target_.socket.size() < sizeof addr.sun_path;
        if (fits) std::memcpy(addr.sun_path, target_.socket.data(), target_.socket.size());
        if (!fits ||
            ::connect(fd_.Get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
          // The message is made before the Reset, because closing the socket may change errno.
          Error none{"no " + at + " (" + (fits ? std::strerror(errno) : "the name is too long") +
                     ")"};
          fd_.Reset();
          return none;
        }
      }
      const std::string text = "<" + std::to_string(kPriority) + ">" +
                               LocalTime("%b %e %H:%M:%S ") + program_ + "[" +
                               std::to_string(::getpid()) + "]: " + line;
      // A datagram goes whole or not at all, so any count from 0 up is success. MSG_NOSIGNAL turns
      // a SIGPIPE into an error return.
      if (::send(fd_.Get(), text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL) >= 0)
        return Ok();
      return Error{errno == EAGAIN || errno == EWOULDBLOCK
                       ? "the " + at + " is not reading"
                       : "the " + at + " takes no line (" + std::strerror(errno) + ")"};
    }
  }
  return Error{"no place for the log's lines"};
}
