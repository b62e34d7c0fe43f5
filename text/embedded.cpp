// The embedded commands of the macro scan: @TYPE: shows a text file in place of the line that
// holds it, @DOOR: runs a batch file through the command interpreter and then reads the unit's
// records again. Both are meant to stand at the start of a line and take their argument from
// the line's seventh character on, up to the next "@".
#include <array>
#include <string_view>

#include "base/str_utils.h"
#include "kit/core/kit_utils.h"
#include "kit/kit.h"
#include "platform/dos/dos_files.h"
#include "platform/dos/process.h"
#include "text/macro_scan.h"
#include "text/macro_unit.h"

namespace {

constexpr std::size_t kCommandLength = 6;  // "@TYPE:" and "@DOOR:"
// How deep files shown by @TYPE: may nest. A file that types itself, directly or through
// others, would otherwise recurse until the stack runs out.
constexpr int kMaxTypeDepth = 16;

// What lies before the first "@" (all of the text when there is none).
ShortStr BeforeAt(ShortStr text) {
  const std::size_t close = text.Find('@');
  if (close != std::string_view::npos) text.Truncate(close);
  return text;
}

// The file exists under exactly that name. A wildcard would let the existence test find some
// other file that the open then misses, which ends the program with a run-time error, so a name
// holding one names no file here.
bool FileNamed(const DosFiles& dos, const ShortStr& name) {
  if (name.Find('*') != std::string_view::npos || name.Find('?') != std::string_view::npos)
    return false;
  return FileExists(dos, name);
}

bool HoldsSeparator(const ShortStr& text) {
  return text.Find('\\') != std::string_view::npos || text.Find('/') != std::string_view::npos;
}

// Where the scan goes on: at the command's own closing "@", the first "@" after the six
// characters of the command at `pos`. With the command at the start of its line that is the "@"
// that ends the argument. A command with no closing "@" has taken the rest of the line as its
// argument, and the scan is carried past the text's end, as to a closing "@" one past it: the
// scan counts as cut short and a line end that would follow it is left out.
std::uint16_t ClosingPos(const ShortStr& line, std::uint16_t pos) {
  const std::size_t close = line.Find('@', pos - 1u + kCommandLength);
  return static_cast<std::uint16_t>(close != std::string_view::npos ? close + 1 : line.size() + 1);
}

}  // namespace

void MacroUnit::TypeCommand(Scan& s) {
  if (type_depth_ >= kMaxTypeDepth) {
    // Too deep: shown as a missing file would be, as nothing.
    s.ScanPos = ClosingPos(s.ScanLine, s.ScanPos);
    return;
  }
  struct Nesting {
    int& depth;
    explicit Nesting(int& d) : depth(d) { ++depth; }
    ~Nesting() { --depth; }
    Nesting(const Nesting&) = delete;
    Nesting& operator=(const Nesting&) = delete;
  } nesting(type_depth_);
  const DosFiles& dos = sys_.dos;
  ShortStr rest = s.ScanLine.Sub(kCommandLength);
  // A line that names no directory anywhere takes the caller's text set directory. Both "\" and
  // "/" separate directories in a DOS path here.
  if (!HoldsSeparator(rest)) {
    rest = MacroConfig.TextDir(MacroDoorInfo.TextSet()) + "\\" + rest;
  }
  const ShortStr path = BeforeAt(rest);

  if (path.Find('.') != std::string_view::npos) {
    if (FileNamed(dos, path)) ShowTextFile(path, PageCount::Counted);
  } else {
    const auto exists = [&](std::string_view ext) { return FileNamed(dos, path + ext); };
    if (exists(".PCB")) {
      ShowTextFile(path + ".PCB", PageCount::Counted);
    } else if (exists(".ANS")) {
      // A caller without ANSI sees the plain twin, or nothing: the .TXT and .DOC files are not
      // tried once an .ANS file stands there.
      if (MacroDoorInfo.Graphics() == "ANS") {
        kit_.display().DisplayFile(path + ".ANS", Paging::Pause);
      } else if (exists(".ASC")) {
        kit_.display().DisplayFile(path + ".ASC", Paging::Pause);
      }
    } else if (exists(".ASC")) {
      kit_.display().DisplayFile(path + ".ASC", Paging::Pause);
    } else if (exists(".TXT")) {
      kit_.display().DisplayFile(path + ".TXT", Paging::Pause);
    } else if (exists(".DOC")) {
      kit_.display().DisplayFile(path + ".DOC", Paging::Pause);
    }
  }
  s.ScanPos = ClosingPos(s.ScanLine, s.ScanPos);
}

void MacroUnit::DoorCommand(Scan& s) {
  Process& process = sys_.process;
  const ShortStr name = BeforeAt(s.ScanLine.Sub(kCommandLength));
  const ShortStr batch = name + ".bat";
  // A DOS name holds no blank; one here would make the tail name another file than the one
  // found, so such a name runs nothing.
  if (name.Find(' ') == std::string_view::npos && FileNamed(sys_.dos, batch)) {
    const ShortStr tail = ShortStr(" /c ") + batch + " " + kit_.state().Node.Typed;
    ShortStr interpreter = process.GetEnv("COMSPEC");
    if (interpreter.empty()) interpreter = "/bin/sh";
    // The interpreter's exit code is not looked at, and a failure to start it is not reported:
    // the door goes on either way.
    (void)process.Exec(interpreter, tail);
    ReadRecords();
  }
  s.ScanPos = ClosingPos(s.ScanLine, s.ScanPos);
}
