#pragma once
// Trace: a record of what the machine did, one line per event, for a sysop to attach to a
// report of a problem (JOINDOOR_TRACE). Each line has the seconds since the trace began, what
// kind of event it is and the event in words, with the names of ports, registers and calls:
//
//   0.004117 files  open "C:\BBS\a.nfo" = "/bbs/a.nfo": handle 5
//   0.051002 uart   COM1 3F8 out THR 7A
//   0.051010 pic    20 out OCW2 20
//   0.051020 irq    vector 0C (IRQ 4)
//   0.052000 link   PortReceiveChar = 1 byte: 32  "2"
//   0.060000 clock  time warning shown: 120 s left
//
// The kinds: line (the caller's bytes in and out), keys (the sysop's keys), fossil (FOSSIL
// driver calls), uart (UART register accesses), pic (interrupt controller accesses), irq
// (interrupts taken), files (opens), link (the link operations the kit calls, and the first
// sequence of each kind in their output that the local ANSI interpreter ignores), clock (the call
// clock's events: the time warning, time used up, the inactivity limit, the sysop's changes to
// the time left). The file is bounded: when it reaches its cap, named in its
// first line, a line says so and no more events are written. A trace that is off is a null
// pointer to those who would write to it, and costs them one test.
//
// The run's own course is written whatever kinds are traced and past the cap: after the first
// line, how the run began ("start": the program, its arguments, the working directory, the
// settings), and at the end how it ended ("end": the drop file, the exit code).
//
// The trace never holds the door up. It is a regular file or a FIFO, opened without waiting (a
// FIFO with no reader is refused at once), and written without waiting: what a full disk or a
// reader that does not keep up does not take is lost, counted, and the trace's last line says
// how much. A file that others could read is made readable by its owner only before anything
// is written to it.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/core/unique_fd.h"

enum class TraceKind : std::uint16_t {
  Line = 1,
  Keys = 2,
  Fossil = 4,
  Uart = 8,
  Pic = 16,
  Irq = 32,
  Files = 64,
  Link = 128,
  Clock = 256,
};

struct TraceSetup {
  std::string path;
  std::uint16_t kinds = 0x1FF;  // every kind
  std::size_t cap = 16u << 20;
};

// JOINDOOR_TRACE: FILE, or FILE:KIND,KIND,... with the kinds above. Fails, saying why, for a
// value that names no file or an unknown kind.
Result<TraceSetup> ParseTraceSetting(std::string_view value);

class Trace {
 public:
  Trace() = default;
  Trace(Trace&& other) noexcept;
  Trace& operator=(Trace&& other) noexcept;
  ~Trace();

  // The file is made (or emptied, and made readable by its owner only), or the FIFO opened for
  // its reader; fails, with the reason, when it cannot be: a FIFO that nobody reads, something
  // that is neither a file nor a FIFO, a symbolic link, a file of another user that others may
  // read and the door cannot make its owner's alone.
  Status Open(const TraceSetup& setup);
  bool IsOpen() const { return fd_.Valid(); }

  bool On(TraceKind kind) const {
    return fd_.Valid() && (kinds_ & static_cast<std::uint16_t>(kind));
  }
  // One line of `kind`; nothing when that kind is not traced or the cap was reached.
  void Note(TraceKind kind, std::string_view text);
  // One line of the run's course (`label` is "start" or "end"), traced kinds and cap aside.
  void Mark(std::string_view label, std::string_view text);
  // The last line when bytes were lost: "N bytes of trace lost ...". Fails when that line
  // itself could not be written, so that the loss is told elsewhere.
  Status Finish();
  std::size_t Written() const { return written_; }
  std::size_t Lost() const { return lost_; }
  const std::string& Path() const { return path_; }

  // Bytes as the trace shows them: hexadecimal, then the printable ones as text.
  static std::string Bytes(const std::uint8_t* data, std::size_t count);
  static std::string Bytes(std::string_view text) {
    return Bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  }

 private:
  std::string Stamped(std::string_view label, std::string_view text) const;
  void Put(const std::string& line);

  UniqueFd fd_;
  std::string path_;
  std::uint16_t kinds_ = 0;
  std::size_t cap_ = 0, written_ = 0, lost_ = 0;
  bool full_ = false;
  std::int64_t start_ns_ = 0;
};
