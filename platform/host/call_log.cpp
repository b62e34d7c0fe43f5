/*
 * Builds the start and end lines of a call and writes them to the logger's socket or to a file.
 * Start keeps the node and the caller, and End takes them from there, so a call's Start has to
 * come first. Both pass through Write, which opens its descriptor at the first line and keeps it
 * for later ones until the destructor closes it. A failure is not reported to the caller: the line
 * is dropped.
 */
#include "platform/host/call_log.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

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

// strftime returns 0 when the text does not fit, and the buffer's contents are then unspecified,
// so the answer is an empty string.
std::string LocalTime(const char* format) {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char text[64];
  return std::strftime(text, sizeof text, format, &tm) ? text : "";
}

}  // namespace

// The words match exactly, so "Off" would be a file name. Whether the file can be opened shows
// only when the first line is written.
std::optional<CallLogTarget> ParseCallLogTarget(std::string_view value) {
  CallLogTarget t;
  if (value.empty() || value == "syslog") return t;
  if (value == "off") {
    t.kind = CallLogTarget::Kind::Off;
    return t;
  }
  if (value.back() == '/') return std::nullopt;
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
  // A negative time would print a minus sign inside the clock, so it counts as 0. Minutes are not
  // split into hours: 125 seconds give 2:05, 3725 give 62:05.
  const std::int32_t used = end.secondsUsed < 0 ? 0 : end.secondsUsed;
  char clock[32];
  std::snprintf(clock, sizeof clock, "%d:%02d", used / 60, used % 60);
  line += std::string(", time used ") + clock + ", exit code " + std::to_string(end.exitCode);
  if (!end.error.empty()) line += ", " + Cp437ToUtf8(end.error, Controls::AsGlyphs);
  if (!end.note.empty()) {
    // The note is UTF-8 already, but a host path may hold any byte but NUL and '/'.
    std::string note = end.note;
    // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative there and
    // turn into '?'.
    for (char& c : note)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    line += " (" + note + ")";
  }
  return line;
}

CallLog::CallLog(CallLogTarget target, std::string program)
    : target_(std::move(target)), program_(std::move(program)) {}

CallLog::~CallLog() {
  if (fd_ >= 0) ::close(fd_);
}

void CallLog::Start(int node, std::string_view caller) {
  node_ = node;
  caller_ = std::string(caller);
  started_ = true;
  Write(CallStartLine(node_, caller_));
}

void CallLog::End(const CallEnd& end) {
  // An End without a Start, or a second End for the same call, writes nothing.
  if (!started_) return;
  started_ = false;
  Write(CallEndLine(node_, caller_, end));
}

void CallLog::Write(const std::string& line) {
  switch (target_.kind) {
    case CallLogTarget::Kind::Off:
      return;
    case CallLogTarget::Kind::File: {
      // After a failed open fd_ stays -1, so the next line tries again. O_APPEND puts each write
      // at the file's current end, also when other processes write to it; O_NONBLOCK makes opening
      // a FIFO without a reader fail instead of wait.
      if (fd_ < 0)
        fd_ = ::open(target_.path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC,
                     0644);
      if (fd_ < 0) return;
      const std::string text = LocalTime("%Y-%m-%d %H:%M:%S ") + program_ + "[" +
                               std::to_string(::getpid()) + "]: " + line + "\n";
      // One write, so that lines of several nodes do not interleave; what is not taken is lost.
      (void)!::write(fd_, text.data(), text.size());
      return;
    }
    case CallLogTarget::Kind::Syslog: {
      // The logger's socket directly, without waiting: syslog(3) would block on a logger that
      // stopped reading.
      if (fd_ < 0) {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd_ < 0) return;
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // The length is tested before the copy runs. A path as long as sun_path is refused too,
        // because the zeroed structure must keep one byte for the closing NUL.
        if (target_.socket.size() >= sizeof addr.sun_path ||
            (std::memcpy(addr.sun_path, target_.socket.data(), target_.socket.size()),
             ::connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)) {
          ::close(fd_);
          // Back to -1, so that the next line starts with a new socket and the destructor does not
          // close this number again.
          fd_ = -1;
          return;
        }
      }
      const std::string text = "<" + std::to_string(kPriority) + ">" +
                               LocalTime("%b %e %H:%M:%S ") + program_ + "[" +
                               std::to_string(::getpid()) + "]: " + line;
      (void)::send(fd_, text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      return;
    }
  }
}
