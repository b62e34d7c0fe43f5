#include "platform/core/trace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/core/sigpipe.h"

namespace {

struct KindName {
  TraceKind kind;
  const char* name;
};
// Parsing, the first line of the file and the line stamps share this table. The error text in
// ParseTraceSetting spells the names out again, so a new kind has to be added there too.
constexpr KindName kKinds[] = {
    {TraceKind::Line, "line"},   {TraceKind::Keys, "keys"}, {TraceKind::Fossil, "fossil"},
    {TraceKind::Uart, "uart"},   {TraceKind::Pic, "pic"},   {TraceKind::Irq, "irq"},
    {TraceKind::Files, "files"}, {TraceKind::Link, "link"}, {TraceKind::Clock, "clock"},
};

const char* NameOf(TraceKind kind) {
  for (const auto& k : kKinds)
    if (k.kind == kind) return k.name;
  return "?";
}

std::int64_t MonotonicNanos() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// What a trace cannot be written to, in words; nullptr for a file or a FIFO.
const char* Unusable(mode_t mode) {
  if (S_ISREG(mode) || S_ISFIFO(mode)) return nullptr;
  if (S_ISLNK(mode)) return "is a symbolic link (name the file it points to)";
  if (S_ISDIR(mode)) return "is a directory, not a file or a FIFO";
  if (S_ISCHR(mode)) return "is a character device, not a file or a FIFO";
  if (S_ISBLK(mode)) return "is a block device, not a file or a FIFO";
  if (S_ISSOCK(mode)) return "is a socket, not a file or a FIFO";
  return "is not a file or a FIFO";
}

std::string Octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

}  // namespace

Result<TraceSetup> ParseTraceSetting(std::string_view value) {
  TraceSetup setup;
  const std::size_t colon = value.rfind(':');
  std::string_view path = value, list;
  if (colon != std::string_view::npos) {
    path = value.substr(0, colon);
    list = value.substr(colon + 1);
  }
  if (path.empty() || path.back() == '/') return Error{"names no file"};
  setup.path = std::string(path);
  if (colon == std::string_view::npos) return setup;
  setup.kinds = 0;
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    const std::string_view word = list.substr(0, comma);
    bool known = false;
    for (const auto& k : kKinds) {
      if (word == k.name) {
        setup.kinds |= static_cast<std::uint16_t>(k.kind);
        known = true;
      }
    }
    if (!known)
      return Error{"\"" + std::string(word) +
                   "\" is not one of line, keys, fossil, uart, pic, irq, files, link, clock"};
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
  }
  return setup;
}

Trace::Trace(Trace&& other) noexcept {
  *this = std::move(other);
}

Trace& Trace::operator=(Trace&& other) noexcept {
  if (this == &other) return *this;
  fd_ = std::move(other.fd_);
  path_ = std::move(other.path_);
  kinds_ = std::exchange(other.kinds_, 0);
  cap_ = other.cap_;
  written_ = other.written_;
  lost_ = other.lost_;
  full_ = other.full_;
  start_ns_ = other.start_ns_;
  return *this;
}

Trace::~Trace() = default;

Status Trace::Open(const TraceSetup& setup) {
  const char* path = setup.path.c_str();
  // Looked at before it is opened: opening a device may do something (a serial port's open
  // raises its DTR), and a FIFO's open must not wait for a reader.
  struct stat st {};
  if (::lstat(path, &st) == 0) {
    if (const char* why = Unusable(st.st_mode)) return Error{why};
  }
  UniqueFd fd(::open(path, O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) {
    if (errno == ENXIO) return Error{"is a FIFO that nobody reads (start its reader first)"};
    if (errno == ELOOP) return Error{Unusable(S_IFLNK)};
    return Error{std::string("cannot be opened: ") + std::strerror(errno)};
  }
  if (::fstat(fd.Get(), &st) != 0)
    return Error{std::string("cannot be opened: ") + std::strerror(errno)};
  if (const char* why = Unusable(st.st_mode)) return Error{why};
  if (S_ISREG(st.st_mode)) {
    // The caller's keys and the files opened are for the owner's eyes: a file left readable by
    // others is made its owner's alone before the new trace goes into it.
    if ((st.st_mode & 077) != 0 && ::fchmod(fd.Get(), 0600) != 0)
      return Error{"others may read it (mode " + Octal(st.st_mode) +
                   ") and the door's user may not change that: " + std::strerror(errno) +
                   " (remove the file, or make it readable by its owner only)"};
    if (::ftruncate(fd.Get(), 0) != 0)
      return Error{std::string("cannot be emptied: ") + std::strerror(errno)};
    // A write past the host's file-size limit then fails as on a full disk, instead of ending
    // the door.
    (void)QuietSigXfsz();
  } else {
    // A reader that goes away must not end the door: its writes then fail with EPIPE.
    (void)QuietSigPipe();
  }
  fd_ = std::move(fd);
  path_ = setup.path;
  kinds_ = setup.kinds;
  cap_ = setup.cap;
  written_ = lost_ = 0;
  full_ = false;
  start_ns_ = MonotonicNanos();
  std::string what;
  for (const auto& k : kKinds)
    if (kinds_ & static_cast<std::uint16_t>(k.kind))
      what += std::string(what.empty() ? "" : ",") + k.name;
  Put("joindoor trace of " + what + "; at most " + std::to_string(cap_) + " bytes\n");
  return Ok();
}

std::string Trace::Stamped(std::string_view label, std::string_view text) const {
  const std::int64_t ns = MonotonicNanos() - start_ns_;
  char stamp[48];
  std::snprintf(stamp, sizeof stamp, "%lld.%06lld %-6.*s ",
                static_cast<long long>(ns / 1'000'000'000),
                static_cast<long long>(ns % 1'000'000'000 / 1000), static_cast<int>(label.size()),
                label.data());
  std::string line = stamp;
  line += text;
  line += '\n';
  return line;
}

void Trace::Note(TraceKind kind, std::string_view text) {
  if (!On(kind) || full_) return;
  const std::string line = Stamped(NameOf(kind), text);
  if (written_ + lost_ + line.size() > cap_) {
    full_ = true;
    Put("trace stopped: it reached its cap of " + std::to_string(cap_) + " bytes\n");
    return;
  }
  Put(line);
}

void Trace::Mark(std::string_view label, std::string_view text) {
  if (!fd_) return;
  Put(Stamped(label, text));
}

Status Trace::Finish() {
  if (!fd_ || lost_ == 0) return Ok();
  const std::size_t lost = lost_;
  Put(Stamped("end", std::to_string(lost) + (lost == 1 ? " byte" : " bytes") +
                         " of trace lost (a full disk, or a reader that did not keep up)"));
  if (lost_ == lost) return Ok();
  return Error{std::to_string(lost_) +
               " bytes of the trace were lost, its end among them (a full disk, or a reader that "
               "did not keep up)"};
}

void Trace::Put(const std::string& line) {
  // What the disk or the reader does not take now is lost: the trace must never hold the door
  // up. Lines are shorter than a pipe's atomic write, so a reader gets each whole or not at all.
  const ssize_t n = ::write(fd_.Get(), line.data(), line.size());
  const std::size_t took = n > 0 ? static_cast<std::size_t>(n) : 0;
  written_ += took;
  lost_ += line.size() - took;
}

std::string Trace::Bytes(const std::uint8_t* data, std::size_t count) {
  constexpr std::size_t kShown = 32;
  std::string hex, text;
  char two[4];
  for (std::size_t i = 0; i < count && i < kShown; ++i) {
    std::snprintf(two, sizeof two, "%02X", data[i]);
    if (!hex.empty()) hex += ' ';
    hex += two;
    text += data[i] >= 0x20 && data[i] < 0x7F ? static_cast<char>(data[i]) : '.';
  }
  std::string out = std::to_string(count) + (count == 1 ? " byte: " : " bytes: ") + hex;
  if (count > kShown) out += " ...";
  return out + "  \"" + text + "\"";
}
