#pragma once
// DosFiles: the DOS file services on the host's file system.
//
// Paths are DOS paths: "\" and "/" both separate, a run of separators counts as one, a leading
// separator starts at the host's root, and "X:" starts at the host directory JOINDOOR_DRIVE_X
// names (an unmapped drive is error 15). Names are matched one component at a time without
// regard to case: an exact match wins, else the single entry that matches ignoring case (two or
// more such entries and no exact one: not found). A file that is created takes the spelling of
// an existing entry that matches, so KVDOOR.1 and kvdoor.1 are always the same file.
//
// Results carry a DOS error code (0 for success) mapped from errno.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/result.h"
#include "base/short_str.h"
#include "platform/core/trace.h"
#include "platform/core/unique_fd.h"

class Process;

namespace dos {
constexpr std::uint16_t kOk = 0;
constexpr std::uint16_t kFileNotFound = 2;
constexpr std::uint16_t kPathNotFound = 3;
constexpr std::uint16_t kTooManyOpenFiles = 4;
constexpr std::uint16_t kAccessDenied = 5;
constexpr std::uint16_t kInvalidHandle = 6;
constexpr std::uint16_t kNoMemory = 8;
constexpr std::uint16_t kInvalidDrive = 15;
constexpr std::uint16_t kWriteFault = 29;
constexpr std::uint16_t kReadFault = 30;
constexpr std::uint16_t kGeneralFailure = 31;  // any other host error
// Run-time library codes for records moved short.
constexpr std::uint16_t kReadPastEnd = 100;
constexpr std::uint16_t kDiskWrite = 101;
// Open-mode bytes: read/write compatibility, and read/write deny-none.
constexpr std::uint8_t kModeReadWrite = 0x02;
constexpr std::uint8_t kModeShared = 0x42;
// Which DOS call a host error is reported for: the file functions, or EXEC (4Bh), whose codes
// are fewer (a missing directory is "file not found", a process the host cannot make is "not
// enough memory", anything else "access denied").
enum class ErrnoUse : std::uint8_t { Files, Exec };
}  // namespace dos

// A result that must be looked at: a value, or the DOS error that kept it from being had.
template <class T>
struct [[nodiscard]] DosResult {
  T value{};
  std::uint16_t error = dos::kOk;
  bool ok() const { return error == dos::kOk; }
};

enum class SeekFrom { Start, Current, End };
enum class PathUse { Existing, Create };

// What an open accepts: any file the host opens, or only a regular file.
enum class OpenKind : std::uint8_t { AnyFile, RegularFile };

class DosFiles {
 public:
  // Drive mappings come from JOINDOOR_DRIVE_A..Z; relative paths start at the process's
  // current directory.
  explicit DosFiles(const Process& process);
  // Where every open and create is noted (the files kind); nullptr for nowhere.
  void SetTrace(Trace* trace) { trace_ = trace; }

  // The open-mode byte passed to every open of an existing file. Linux denies no opener, so 2
  // and 42h both share; the byte is kept because callers set and restore it.
  std::uint8_t FileMode = dos::kModeReadWrite;

  // Host path for a DOS path. For PathUse::Create the last component may be missing and takes
  // the spelling of a case-insensitive match when there is one (when two or more entries match
  // it ignoring case and none exactly, the name is created as it was given). Errors: 15 for an
  // unmapped drive, 3 for a directory on the way that does not exist, 2 for a missing or
  // ambiguous last component.
  DosResult<std::string> HostPath(const ShortStr& path, PathUse use) const;
  // Keeps the names on the way to `hostPath`, a path HostPath gave, so that a DOS path that
  // spells them in another case still finds them where the directories above may no longer be
  // listed (once the door has confined itself to its places, "/" or "/srv" among them).
  void KeepWayTo(const std::string& hostPath);
  // Find-first with attributes that exclude directories and volume labels: true when a regular
  // file matches. "*" and "?" in the last component match as DOS wildcards.
  bool FindFirst(const ShortStr& pattern) const;

  // DOS 3Dh. Access is the mode's low bits (0 read, 1 write, 2 read/write); a file the host
  // allows only reading is opened for reading when read/write was asked, since the program
  // only reads the files it opens that way. A directory is access denied; with
  // OpenKind::RegularFile so is anything but a regular file (a device, a pipe, a socket),
  // found without waiting for a pipe's writer.
  DosResult<int> Open(const ShortStr& path, std::uint8_t mode, OpenKind kind = OpenKind::AnyFile);
  DosResult<int> Create(const ShortStr& path);  // DOS 3Ch
  DosResult<std::size_t> Read(int handle, void* buf, std::size_t n);
  // A write of 0 bytes cuts the file at the current position, as DOS 40h does. A full disk is a
  // short write (the count tells), not an error.
  DosResult<std::size_t> Write(int handle, const void* buf, std::size_t n);
  DosResult<std::uint32_t> Seek(int handle, std::int32_t offset, SeekFrom from);
  [[nodiscard]] std::uint16_t Close(int handle);

  // Replaces a whole file atomically: the data goes to a temporary file in the same directory
  // (".NAME.tmp", one per file, locked while it is written, so that a door killed before the
  // rename leaves at most that one and the next replace takes it over), is flushed to disk and
  // renamed over the old file. On any failure the old file is untouched and the temporary is
  // removed. Temporaries that earlier builds left with random names go after a replace. The new
  // file keeps the old one's permissions, and its owner and group where the door's user may set
  // them. A file that may not be written (no write permission for anyone, or none for the door's
  // user) is access denied (5), as a read-only file is on DOS. Returns 0 or the DOS error; a full
  // disk is 101, the short record write it would be on DOS. When the directory does not let us make
  // the temporary but the file itself may be written, the file is overwritten in place instead (not
  // atomic, but it still works where DOS would have).
  [[nodiscard]] std::uint16_t ReplaceFile(const ShortStr& path, const void* data, std::size_t n);

  // The DOS error for a host errno, as the call `use` reports it.
  static std::uint16_t ErrnoToDos(int err, dos::ErrnoUse use = dos::ErrnoUse::Files);

  // What the last failed operation was about, for the line a run-time error adds: the DOS name
  // the program gave, the host path it came to (as far as it came) and the host's reason, as
  // one line of UTF-8 text. Empty when the last failure noted was not one of `code`, so an error
  // that did not come from a file operation here gets no line. A read that moved fewer bytes
  // than asked is noted as code 100, for the record read that needed them all.
  std::string FailureNote(std::uint16_t code) const;
  // The same line for a file the program looked for and did not find: where its DOS name led
  // on the host and why it is not there.
  std::string MissingNote(const ShortStr& path) const;

  // Whether the door's user will be able to write `path` the way the program does it, looked at
  // before anything is served. Replace: as ReplaceFile does, which makes a temporary beside the
  // file and renames it over it: the file, when it is there, must not be read-only (no write
  // permission for anyone, which root too is refused), nor closed to the door's user, and its
  // directory must let the user add and rename entries. Extend: as a text file opened for
  // appending, or made when it is not there: the file, when it is there, else its directory.
  enum class WriteUse { Replace, Extend };
  struct WriteCheck {
    bool ok = true;
    std::string hostPath;  // the file or directory that stops the write
    std::string reason;    // why (UTF-8, one line), naming the user
    std::string fix;       // the command that mends it; empty when there is none to give
  };
  // `boardDir`: the board's directory (SYSTEM), which the fix hands to the door's user as a whole
  // when what stops the write lies inside it.
  WriteCheck CheckWrite(const ShortStr& path, WriteUse use, const ShortStr& boardDir) const;
  // The user the door runs as (the effective user), by name where the host knows one.
  static std::string UserName();
  // Whether the DOS path names a directory that is there.
  bool IsDirectory(const ShortStr& path) const;

  // Takes an exclusive lock on an existing file for the rest of the process's life (the file is
  // kept open, and no program the door starts inherits it), so that a second process asking for
  // the same file's lock is refused. Fails, saying why, when another process holds it (then
  // `busy`, when given, is set) or the file could not be opened.
  Status HoldLock(const ShortStr& path, bool* busy = nullptr);

 private:
  struct Failure {
    std::uint16_t code = dos::kOk;
    ShortStr dosName;
    std::string hostPath;
    std::string reason;
  };
  struct OpenFile {
    ShortStr dosName;
    std::string hostPath;
  };
  // HostPath that notes why in `why` when it fails.
  DosResult<std::string> Resolve(const ShortStr& path, PathUse use, Failure* why) const;
  // A trace line for an open or create that gave `fd` (or failed, -1).
  void NoteOpen(const char* how, const ShortStr& path, const std::string& host, int fd);
  // Note a failure (with the host's errno) for a name or an open handle, and give back the code.
  std::uint16_t NoteFailure(std::uint16_t code, const ShortStr& name, const std::string& host,
                            int err);
  std::uint16_t NoteFailure(std::uint16_t code, const ShortStr& name, const std::string& host,
                            std::string reason);
  std::uint16_t NoteFailure(std::uint16_t code, int handle, int err);
  void NoteShort(std::uint16_t code, int handle, std::size_t moved, std::size_t asked, int err);
  // ReplaceFile's way for a file in a directory where no temporary can be made.
  [[nodiscard]] std::uint16_t OverwriteInPlace(const ShortStr& path, const std::string& host,
                                               const void* data, std::size_t n);
  const std::vector<std::string>* KeptIn(const std::string& dir) const;
  std::map<char, std::string> drives_;
  std::map<std::string, std::vector<std::string>> kept_;  // KeepWayTo: directory -> names
  std::map<int, OpenFile> open_;  // handles Open and Create gave, with their names
  Failure failure_;
  Trace* trace_ = nullptr;
  // The files whose locks are held: each lock goes with its descriptor.
  std::vector<UniqueFd> locks_;
};

// DosFiles::FileMode set for a stretch of code and put back as it was when the stretch ends:
//   { FileModeScope shared(dos, dos::kModeShared); records.ReadRecord(...); }
class [[nodiscard]] FileModeScope {
 public:
  FileModeScope(DosFiles& dos, std::uint8_t mode) : dos_(dos), saved_(dos.FileMode) {
    dos_.FileMode = mode;
  }
  ~FileModeScope() { dos_.FileMode = saved_; }
  FileModeScope(const FileModeScope&) = delete;
  FileModeScope& operator=(const FileModeScope&) = delete;

 private:
  DosFiles& dos_;
  std::uint8_t saved_;
};
