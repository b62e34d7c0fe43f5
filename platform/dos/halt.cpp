#include "platform/dos/halt.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

#include "base/cp437.h"

namespace {

void ExitProcess(int code) {
  // The exit procedures have run; nothing of the C++ run-time's own exit handling is wanted
  // after them.
  std::fflush(nullptr);
  _exit(code);
}

void ReportToStandardError(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fputs("\r\n", stderr);
  std::fflush(stderr);
}

// The note names host paths and settings' values, which may hold any byte: it stays one line.
void NoteToStandardError(std::string_view note) {
  const std::string line = HostTextAsLine(note);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

}  // namespace

Halt::Halt(HaltSetup setup)
    : terminator_(setup.terminator ? std::move(setup.terminator) : Terminator(ExitProcess)),
      report_(setup.report ? std::move(setup.report) : ReportSink(ReportToStandardError)),
      note_source_(std::move(setup.noteSource)),
      note_sink_(setup.noteSink ? std::move(setup.noteSink) : ReportSink(NoteToStandardError)) {}

void Halt::AddExitProc(ExitProc proc) {
  procs_.push_back(std::move(proc));
}

void Halt::Exit(int code) {
  exiting_ = true;
  exit_code_ = code;
  // Each procedure is taken off the chain before it runs, so one that ends the program itself
  // (a halt inside an exit procedure) goes on with the rest of the chain instead of running
  // itself again.
  while (!procs_.empty()) {
    ExitProc proc = std::move(procs_.back());
    procs_.pop_back();
    if (proc) proc();
  }
  if (!note_.empty()) {
    const std::string note = std::move(note_);
    note_.clear();
    if (note_sink_) note_sink_(note);
  }
  if (terminator_) terminator_(code);
  // A terminator must not return; if one does, leave anyway.
  std::fflush(nullptr);
  _exit(code);
}

void Halt::ExitNoted(int code, std::string note) {
  if (!exiting_) note_ = std::move(note);
  Exit(code);
}

void Halt::RunError(int code) {
  RunErrorAt(code, __builtin_return_address(0));
}

void Halt::RunErrorAt(int code, const void* where) {
  const std::string line = FormatRunError(code, where);
  // Taken before anything else runs, so it is about this error.
  note_ = note_source_ ? note_source_(code) : std::string();
  exit_report_ = line;
  if (report_) report_(line);
  Exit(code);
}

Halt::Terminator Halt::Unwinding() {
  return [](int code) { throw HaltUnwind{code}; };
}

std::string Halt::FormatRunError(int code, const void* where) {
  // The address is given as segment:offset of its distance from the start of the loaded image
  // that holds it (the program, or a shared library), so that it stays the same from run to run
  // whatever address the image was loaded at.
  auto addr = reinterpret_cast<std::uintptr_t>(where);
  std::uintptr_t base = 0;
  Dl_info info{};
  if (where != nullptr && dladdr(where, &info) != 0 && info.dli_fbase != nullptr) {
    base = reinterpret_cast<std::uintptr_t>(info.dli_fbase);
  }
  const std::uintptr_t distance = addr - base;
  const auto segment = static_cast<unsigned>((distance >> 16) & 0xFFFF);
  const auto offset = static_cast<unsigned>(distance & 0xFFFF);
  char text[64];
  std::snprintf(text, sizeof text, "Runtime error %d at %04X:%04X.", code, segment, offset);
  return text;
}
