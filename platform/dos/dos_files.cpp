#include "platform/dos/dos_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/cp437.h"
#include "platform/core/sigpipe.h"
#include "platform/core/unique_fd.h"
#include "platform/dos/process.h"

namespace {

// DOS takes a path as a zero-terminated string: a zero byte ends it.
std::string_view AsciiZ(const ShortStr& path) {
  const std::string_view text = path.view();
  return text.substr(0, text.find('\0'));
}

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

char LowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

std::string Join(const std::string& dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  if (dir.back() == '/') return dir + std::string(name);
  return dir + "/" + std::string(name);
}

std::vector<std::string> Components(std::string_view rest) {
  std::vector<std::string> parts;
  std::size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && IsSeparator(rest[i])) ++i;
    std::size_t start = i;
    while (i < rest.size() && !IsSeparator(rest[i])) ++i;
    if (i > start) parts.emplace_back(rest.substr(start, i - start));
  }
  return parts;
}

enum class Match { Found, Missing, Ambiguous, NoDirectory };

// Looks `name` up in `dir` (host path, "" for the current directory): the exact entry when
// there is one, else the single entry equal to it ignoring case. `err` gets the host's reason
// when the host refused to look (permissions), else ENOENT.
// `kept`: names known to lie in `dir` (DosFiles::KeepWayTo), matched when the directory may not
// be listed.
Match Lookup(const std::string& dir, const std::string& name, std::string& found, int& err,
             const std::vector<std::string>* kept) {
  err = ENOENT;
  if (name == "." || name == "..") {
    found = name;
    return Match::Found;
  }
  struct stat st {};
  if (lstat(Join(dir, name).c_str(), &st) == 0) {
    found = name;
    return Match::Found;
  }
  if (errno != ENOENT) err = errno;
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) {
    err = errno;
    if (kept != nullptr)
      for (const std::string& entry : *kept)
        if (SameIgnoringCase(entry, name)) {
          found = entry;
          return Match::Found;
        }
    return Match::NoDirectory;
  }
  int matches = 0;
  while (dirent* e = readdir(d)) {
    if (SameIgnoringCase(e->d_name, name)) {
      if (matches++ == 0) found = e->d_name;
    }
  }
  closedir(d);
  if (matches == 0) return Match::Missing;
  return matches == 1 ? Match::Found : Match::Ambiguous;
}

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return stat(path.empty() ? "." : path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// DOS wildcards on one name, without regard to case: "?" is any one character, "*" any run.
// "NAME.*" also matches NAME without an extension, as it does on DOS.
bool WildMatch(std::string_view pattern, std::string_view name) {
  std::size_t p = 0, n = 0, star = std::string_view::npos, mark = 0;
  while (n < name.size()) {
    if (p < pattern.size() &&
        (pattern[p] == '?' || LowerAscii(pattern[p]) == LowerAscii(name[n]))) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  if (p == pattern.size()) return true;
  return pattern.substr(p) == ".*";
}

// Opens (creating when missing) a file's one temporary, locked against another writer of the
// same file, and cut to nothing. What stands at the name and is not a plain file of one link
// (a symbolic link or a hard link someone made there) is removed, never written through.
// Returns the descriptor, or -1 with errno set.
int OpenTemporary(const std::string& temp) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    UniqueFd fd(open(temp.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) {
      // A leftover of another user, or a symbolic link: it goes if the directory lets us.
      const int err = errno;
      if ((err == EACCES || err == EPERM || err == ELOOP) && attempt == 0 &&
          unlink(temp.c_str()) == 0)
        continue;
      errno = err;
      return -1;
    }
    struct stat held {
    }, named{};
    // The lock's or the stat's error is the one to report: closing keeps errno.
    if (flock(fd.Get(), LOCK_EX) != 0 || fstat(fd.Get(), &held) != 0) return -1;
    const bool same = lstat(temp.c_str(), &named) == 0 && named.st_ino == held.st_ino &&
                      named.st_dev == held.st_dev;
    if (same && S_ISREG(held.st_mode) && held.st_nlink == 1) {
      if (ftruncate(fd.Get(), 0) == 0) return fd.Release();
      return -1;
    }
    // Renamed into place by another writer while we waited for the lock (then the name is free
    // or a new temporary), or not ours to write: look again.
    if (same) unlink(temp.c_str());
  }
  errno = EBUSY;
  return -1;
}

// Temporaries that earlier builds named with a random suffix (".NAME.XXXXXX") and left behind
// when they were killed before the rename; nothing else removed them.
void RemoveOldTemporaries(const std::string& dir, const std::string& base) {
  const std::string prefix = "." + base + ".";
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return;
  std::vector<std::string> stale;
  while (dirent* e = readdir(d)) {
    const std::string_view name = e->d_name;
    if (name.size() != prefix.size() + 6 || name.substr(0, prefix.size()) != prefix) continue;
    const std::string_view suffix = name.substr(prefix.size());
    const bool random = std::all_of(suffix.begin(), suffix.end(), [](char c) {
      return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    });
    if (random) stale.emplace_back(name);
  }
  closedir(d);
  for (const std::string& name : stale) {
    const std::string path = Join(dir, name);
    if (IsRegularFile(path)) unlink(path.c_str());
  }
}

// The file a replace writes: the one a path names, or the one a symbolic link there names
// (replacing a link replaces the file it names, not the link), and what stood there before.
struct ReplaceTarget {
  std::string path;
  bool existed = false;
  struct stat old {};
};

ReplaceTarget FollowLink(std::string host) {
  ReplaceTarget t{std::move(host)};
  t.existed = lstat(t.path.c_str(), &t.old) == 0;
  if (t.existed && S_ISLNK(t.old.st_mode)) {
    char* real = realpath(t.path.c_str(), nullptr);
    if (real != nullptr) {
      t.path = real;
      std::free(real);
    }
    t.existed = stat(t.path.c_str(), &t.old) == 0;
  }
  return t;
}

// The new file keeps the old one's owner and group where the door's user may set them: root
// may, an ordinary user may keep a group it belongs to and never give a file away. What may not
// be kept (EPERM, or an id the system cannot give, EINVAL) leaves the door's own. It gets the
// old one's permissions, or those a created file would have (after the owner, since a change of
// owner clears the set-id bits). 0, or the errno of what failed.
int KeepOwnerAndMode(int fd, const ReplaceTarget& t) {
  if (t.existed && fchown(fd, t.old.st_uid, t.old.st_gid) != 0) {
    if (errno != EPERM && errno != EINVAL) return errno;
    if (fchown(fd, static_cast<uid_t>(-1), t.old.st_gid) != 0 && errno != EPERM && errno != EINVAL)
      return errno;
  }
  mode_t mode = 0;
  if (t.existed) {
    mode = t.old.st_mode & 07777;
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  return fchmod(fd, mode) != 0 ? errno : 0;
}

// A rename reaches the disk with its directory.
void SyncDirectory(const std::string& dir) {
  // The file is in place; the directory is only opened to sync it.
  const UniqueFd dfd(open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dfd) (void)fsync(dfd.Get());
}

}  // namespace

DosFiles::DosFiles(const Process& process) {
  // A write past the host's file-size limit must come back as a short write (run-time error
  // 101), as a full disk does. sigaction refuses only a signal number it does not know.
  (void)QuietSigXfsz();
  for (char drive = 'A'; drive <= 'Z'; ++drive) {
    std::string dir = process.GetEnvHost(std::string("JOINDOOR_DRIVE_") + drive);
    if (!dir.empty()) drives_[drive] = dir;
  }
}

DosResult<std::string> DosFiles::HostPath(const ShortStr& path, PathUse use) const {
  return Resolve(path, use, nullptr);
}

DosResult<std::string> DosFiles::Resolve(const ShortStr& path, PathUse use, Failure* why) const {
  std::string_view text = AsciiZ(path);
  std::string dir;
  // A failure names the host path as far as it came, the rest of the DOS name as given.
  std::vector<std::string> parts;
  auto failed = [&](std::uint16_t code, std::size_t from, std::string reason) {
    if (why != nullptr) {
      std::string host = dir;
      for (std::size_t j = from; j < parts.size(); ++j) host = Join(host, parts[j]);
      *why = {code, path, host, std::move(reason)};
    }
    return DosResult<std::string>{{}, code};
  };
  if (text.size() >= 2 && text[1] == ':' &&
      ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'))) {
    const char drive = static_cast<char>(text[0] & ~0x20);
    auto it = drives_.find(drive);
    if (it == drives_.end()) {
      const std::string letter(1, drive);
      return failed(
          dos::kInvalidDrive, 0,
          "drive " + letter + ": is not mapped (JOINDOOR_DRIVE_" + letter + " is not set)");
    }
    dir = it->second;
    text.remove_prefix(2);
  } else if (!text.empty() && IsSeparator(text[0])) {
    dir = "/";
  }
  parts = Components(text);
  if (parts.empty()) {
    if (dir.empty() && text.empty()) return failed(dos::kFileNotFound, 0, "the name is empty");
    return {dir.empty() ? std::string(".") : dir, dos::kOk};
  }
  const auto ambiguous = [&](std::size_t i) {
    return "more than one entry is named \"" + parts[i] + "\" without regard to case";
  };
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    std::string found;
    int err = ENOENT;
    const Match match = Lookup(dir, parts[i], found, err, KeptIn(dir));
    if (match == Match::Ambiguous) return failed(dos::kPathNotFound, i, ambiguous(i));
    if (match != Match::Found) return failed(dos::kPathNotFound, i, std::strerror(err));
    dir = Join(dir, found);
    if (!IsDirectory(dir)) return failed(dos::kPathNotFound, i + 1, std::strerror(ENOTDIR));
  }
  std::string found;
  int err = ENOENT;
  const std::size_t last = parts.size() - 1;
  switch (Lookup(dir, parts.back(), found, err, KeptIn(dir))) {
    case Match::Found:
      return {Join(dir, found), dos::kOk};
    case Match::NoDirectory:
      return failed(dos::kPathNotFound, last, std::strerror(err));
    case Match::Missing:
      if (use == PathUse::Create) return {Join(dir, parts.back()), dos::kOk};
      return failed(dos::kFileNotFound, last, std::strerror(err));
    case Match::Ambiguous:
      if (use == PathUse::Create) return {Join(dir, parts.back()), dos::kOk};
      return failed(dos::kFileNotFound, last, ambiguous(last));
  }
  return failed(dos::kFileNotFound, last, std::strerror(err));
}

void DosFiles::KeepWayTo(const std::string& hostPath) {
  std::string dir = !hostPath.empty() && hostPath[0] == '/' ? "/" : "";
  for (const std::string& part : Components(hostPath)) {
    std::vector<std::string>& names = kept_[dir];
    if (part != "." && part != ".." && std::find(names.begin(), names.end(), part) == names.end())
      names.push_back(part);
    dir = Join(dir, part);
  }
}

const std::vector<std::string>* DosFiles::KeptIn(const std::string& dir) const {
  auto it = kept_.find(dir);
  return it == kept_.end() ? nullptr : &it->second;
}

bool DosFiles::FindFirst(const ShortStr& pattern) const {
  const std::string_view text = AsciiZ(pattern);
  std::size_t cut = text.find_last_of("\\/");
  if (cut == std::string_view::npos && text.size() >= 2 && text[1] == ':') cut = 1;
  const std::string_view last = cut == std::string_view::npos ? text : text.substr(cut + 1);
  if (last.empty()) return false;
  if (last.find_first_of("*?") == std::string_view::npos) {
    auto host = HostPath(pattern, PathUse::Existing);
    return host.ok() && IsRegularFile(host.value);
  }
  std::string dir;
  if (cut != std::string_view::npos) {
    // The directory part keeps its drive and a leading separator ("C:", "\").
    auto host = HostPath(ShortStr(text.substr(0, cut + 1)), PathUse::Existing);
    if (!host.ok()) return false;
    dir = host.value;
  }
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return false;
  bool found = false;
  while (dirent* e = readdir(d)) {
    if (WildMatch(last, e->d_name) && IsRegularFile(Join(dir, e->d_name))) {
      found = true;
      break;
    }
  }
  closedir(d);
  return found;
}

DosResult<int> DosFiles::Open(const ShortStr& path, std::uint8_t mode, OpenKind kind) {
  auto host = Resolve(path, PathUse::Existing, &failure_);
  if (!host.ok()) return {-1, host.error};
  int flags = O_CLOEXEC;
  switch (mode & 0x07) {
    case 0:
      flags |= O_RDONLY;
      break;
    case 1:
      flags |= O_WRONLY;
      break;
    default:
      flags |= O_RDWR;
      break;
  }
  // A pipe opened for reading would wait for a writer; only a regular file is wanted then.
  if (kind == OpenKind::RegularFile) flags |= O_NONBLOCK;
  UniqueFd fd(open(host.value.c_str(), flags));
  // A file the host lets us read but not write (a sysop's read-only display file) still opens
  // for reading when read and write were asked for: every opener in the program reads.
  if (!fd && (errno == EACCES || errno == EROFS) && (flags & O_ACCMODE) == O_RDWR) {
    fd.Reset(open(host.value.c_str(), (flags & ~O_ACCMODE) | O_RDONLY));
  }
  if (!fd) {
    const std::uint16_t code = NoteFailure(ErrnoToDos(errno), path, host.value, errno);
    NoteOpen("open", path, host.value, -1);
    return {-1, code};
  }
  struct stat st {};
  const bool statted = fstat(fd.Get(), &st) == 0;
  // Nothing was read or written: the descriptor goes, the directory is the error.
  if (statted && S_ISDIR(st.st_mode))
    return {-1, NoteFailure(dos::kAccessDenied, path, host.value, EISDIR)};
  if (kind == OpenKind::RegularFile) {
    if (!statted || !S_ISREG(st.st_mode))
      return {-1, NoteFailure(dos::kAccessDenied, path, host.value,
                              std::string("not a regular file (a device, a pipe or a socket)"))};
    (void)fcntl(fd.Get(), F_SETFL, fcntl(fd.Get(), F_GETFL) & ~O_NONBLOCK);
  }
  // From here the descriptor is the DOS handle, closed by the program's Close.
  const int handle = fd.Release();
  open_[handle] = {path, host.value};
  NoteOpen("open", path, host.value, handle);
  return {handle, dos::kOk};
}

void DosFiles::NoteOpen(const char* how, const ShortStr& path, const std::string& host, int fd) {
  if (trace_ == nullptr || !trace_->On(TraceKind::Files)) return;
  trace_->Note(TraceKind::Files,
               std::string(how) + " \"" + Cp437ToUtf8(path.view()) + "\" = \"" + host +
                   "\": " + (fd >= 0 ? "handle " + std::to_string(fd) : failure_.reason));
}

DosResult<int> DosFiles::Create(const ShortStr& path) {
  auto host = Resolve(path, PathUse::Create, &failure_);
  if (!host.ok()) return {-1, host.error};
  int fd = open(host.value.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    const std::uint16_t code = NoteFailure(ErrnoToDos(errno), path, host.value, errno);
    NoteOpen("create", path, host.value, -1);
    return {-1, code};
  }
  open_[fd] = {path, host.value};
  NoteOpen("create", path, host.value, fd);
  return {fd, dos::kOk};
}

DosResult<std::size_t> DosFiles::Read(int handle, void* buf, std::size_t n) {
  auto* p = static_cast<std::uint8_t*>(buf);
  std::size_t done = 0;
  while (done < n) {
    ssize_t got = read(handle, p + done, n - done);
    if (got < 0) {
      if (errno == EINTR) continue;
      if (done > 0) break;
      return {0, NoteFailure(ErrnoToDos(errno), handle, errno)};
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  // Fewer bytes than asked for is no error here (a text file's end); it is noted for the case
  // that the caller wanted a whole record.
  if (done < n) NoteShort(dos::kReadPastEnd, handle, done, n, 0);
  return {done, dos::kOk};
}

DosResult<std::size_t> DosFiles::Write(int handle, const void* buf, std::size_t n) {
  if (n == 0) {
    off_t here = lseek(handle, 0, SEEK_CUR);
    if (here < 0 || ftruncate(handle, here) != 0)
      return {0, NoteFailure(ErrnoToDos(errno), handle, errno)};
    return {0, dos::kOk};
  }
  const auto* p = static_cast<const std::uint8_t*>(buf);
  std::size_t done = 0;
  while (done < n) {
    ssize_t put = write(handle, p + done, n - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      // A full disk is a short write, as on DOS: the count tells the caller.
      if (done > 0 || errno == ENOSPC || errno == EFBIG || errno == EDQUOT) {
        NoteShort(dos::kDiskWrite, handle, done, n, errno);
        break;
      }
      return {0, NoteFailure(ErrnoToDos(errno), handle, errno)};
    }
    done += static_cast<std::size_t>(put);
  }
  return {done, dos::kOk};
}

DosResult<std::uint32_t> DosFiles::Seek(int handle, std::int32_t offset, SeekFrom from) {
  int whence = from == SeekFrom::Start ? SEEK_SET : from == SeekFrom::Current ? SEEK_CUR : SEEK_END;
  off_t pos = lseek(handle, offset, whence);
  if (pos < 0) return {0, NoteFailure(ErrnoToDos(errno), handle, errno)};
  return {static_cast<std::uint32_t>(pos), dos::kOk};
}

std::uint16_t DosFiles::Close(int handle) {
  if (handle < 0) return NoteFailure(dos::kInvalidHandle, handle, EBADF);
  std::uint16_t error = dos::kOk;
  if (close(handle) != 0 && errno != EINTR) error = NoteFailure(ErrnoToDos(errno), handle, errno);
  open_.erase(handle);
  return error;
}

std::uint16_t DosFiles::OverwriteInPlace(const ShortStr& path, const std::string& host,
                                         const void* data, std::size_t n) {
  int fd = open(host.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return NoteFailure(ErrnoToDos(errno), path, host, errno);
  auto written = Write(fd, data, n);
  std::uint16_t error = dos::kOk;
  if (!written.ok()) {
    error = written.error;
  } else if (written.value < n) {
    error = dos::kDiskWrite;
  } else if (ftruncate(fd, static_cast<off_t>(n)) != 0 || fsync(fd) != 0) {
    error = NoteFailure(ErrnoToDos(errno), path, host, errno);
  }
  // The close can still report that the data did not reach the file; an earlier error is the
  // one to report.
  if (close(fd) != 0 && error == dos::kOk && errno != EINTR)
    error = NoteFailure(ErrnoToDos(errno), path, host, errno);
  // What Write noted about the handle is about this file.
  failure_.dosName = path;
  failure_.hostPath = host;
  return error;
}

std::uint16_t DosFiles::ReplaceFile(const ShortStr& path, const void* data, std::size_t n) {
  auto host = Resolve(path, PathUse::Create, &failure_);
  if (!host.ok()) return host.error;
  const ReplaceTarget t = FollowLink(host.value);
  const std::string& target = t.path;
  if (t.existed && S_ISDIR(t.old.st_mode))
    return NoteFailure(dos::kAccessDenied, path, target, EISDIR);
  // A file that may not be written is not replaced, as DOS refuses to write a read-only file
  // (the BBS or the sysop made it so): one that no one may write by its permissions, the
  // read-only attribute as chmod a-w sets it (root too is refused), or one that the host does
  // not let the door's user write although its directory would let a rename replace it.
  if (t.existed && (t.old.st_mode & 0222) == 0) {
    failure_ = {dos::kAccessDenied, path, target, "the file is read-only (no one may write it)"};
    return dos::kAccessDenied;
  }
  if (t.existed && faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
    return NoteFailure(dos::kAccessDenied, path, target, errno);
  const std::size_t slash = target.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  // One temporary name per file, so that a door killed between writing it and the rename
  // leaves at most one, which the next replace takes over.
  const std::string temp = dir + "." + base + ".tmp";
  UniqueFd fd(OpenTemporary(temp));
  if (!fd) {
    // A directory we may not add to, holding a file we may write (a drop file the BBS made
    // writable for the door alone): the file is overwritten in place, as a DOS program would,
    // and only then cut to the new length, so a full disk still finds the old bytes there.
    if ((errno == EACCES || errno == EPERM) && t.existed)
      return OverwriteInPlace(path, target, data, n);
    return NoteFailure(ErrnoToDos(errno), path, target, errno);
  }

  // A failure is noted for the file being replaced, not for the temporary.
  auto fail = [&](std::uint16_t code, int err) {
    if (err != 0) NoteFailure(code, path, target, err);
    failure_.dosName = path;
    failure_.hostPath = target;
    fd.Reset();  // the temporary goes; `code` is the error to report
    unlink(temp.c_str());
    return code;
  };
  if (const int err = KeepOwnerAndMode(fd.Get(), t); err != 0) return fail(ErrnoToDos(err), err);
  auto written = Write(fd.Get(), data, n);
  // Write has noted what went wrong.
  if (!written.ok()) return fail(written.error, 0);
  if (written.value < n) return fail(dos::kDiskWrite, 0);
  if (fsync(fd.Get()) != 0) return fail(ErrnoToDos(errno), errno);
  // Renamed while it is still open and locked: another writer of the same file cannot take the
  // temporary over between our last write and the rename.
  if (rename(temp.c_str(), target.c_str()) != 0) return fail(ErrnoToDos(errno), errno);
  fd.Reset();  // the data reached the disk before the rename
  RemoveOldTemporaries(dir, base);
  SyncDirectory(dir);
  return dos::kOk;
}

std::uint16_t DosFiles::NoteFailure(std::uint16_t code, const ShortStr& name,
                                    const std::string& host, int err) {
  failure_ = {code, name, host, std::strerror(err)};
  return code;
}

std::uint16_t DosFiles::NoteFailure(std::uint16_t code, const ShortStr& name,
                                    const std::string& host, std::string reason) {
  failure_ = {code, name, host, std::move(reason)};
  return code;
}

std::uint16_t DosFiles::NoteFailure(std::uint16_t code, int handle, int err) {
  auto it = open_.find(handle);
  failure_ = {code, it == open_.end() ? ShortStr() : it->second.dosName,
              it == open_.end() ? std::string() : it->second.hostPath, std::strerror(err)};
  if (it == open_.end()) failure_.reason += " (handle " + std::to_string(handle) + ")";
  return code;
}

void DosFiles::NoteShort(std::uint16_t code, int handle, std::size_t moved, std::size_t asked,
                         int err) {
  NoteFailure(code, handle, err);
  const std::string counts = std::to_string(moved) + " of " + std::to_string(asked) + " bytes";
  if (code == dos::kReadPastEnd)
    failure_.reason = "the file ended after " + counts + " (shorter than its record)";
  else
    failure_.reason += ": " + counts + " written";
}

namespace {

std::string FormatNote(const ShortStr& dosName, std::string host, const std::string& reason) {
  std::string note;
  if (!dosName.empty()) note += "DOS name \"" + Cp437ToUtf8(dosName.view()) + "\"";
  if (!host.empty()) {
    // A relative host path is given from the current directory, so the sysop sees where.
    if (host.front() != '/') {
      char cwd[PATH_MAX];
      if (getcwd(cwd, sizeof cwd) != nullptr) host = Join(cwd, host);
    }
    note += std::string(note.empty() ? "" : ", ") + "host path \"" + host + "\"";
  }
  return note + (note.empty() ? "" : ": ") + reason;
}

}  // namespace

std::string DosFiles::FailureNote(std::uint16_t code) const {
  if (code == dos::kOk || failure_.code != code) return {};
  return FormatNote(failure_.dosName, failure_.hostPath, failure_.reason);
}

std::string DosFiles::UserName() {
  const uid_t uid = geteuid();
  std::vector<char> buf(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(uid, &entry, buf.data(), buf.size(), &found) == 0 && found != nullptr)
    return found->pw_name;
  return std::to_string(uid);
}

bool DosFiles::IsDirectory(const ShortStr& path) const {
  const DosResult<std::string> host = Resolve(path, PathUse::Existing, nullptr);
  return host.ok() && ::IsDirectory(host.value);
}

namespace {

std::string Absolute(std::string host) {
  if (!host.empty() && host.front() != '/') {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) != nullptr) host = Join(cwd, host);
  }
  return host;
}

std::string ParentOf(const std::string& host) {
  const std::size_t slash = host.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : host.substr(0, slash);
}

// The path with its links resolved, or as it is when it cannot be.
std::string Real(const std::string& path) {
  char* real = realpath(path.c_str(), nullptr);
  if (real == nullptr) return path;
  std::string out = real;
  std::free(real);
  return out;
}

bool Inside(const std::string& path, const std::string& dir) {
  if (dir.empty()) return false;
  if (dir == "/") return true;
  return path == dir || (path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 &&
                         path[dir.size()] == '/');
}

}  // namespace

DosFiles::WriteCheck DosFiles::CheckWrite(const ShortStr& path, WriteUse use,
                                          const ShortStr& boardDir) const {
  const std::string user = UserName();
  std::string board;
  if (const DosResult<std::string> b = Resolve(boardDir, PathUse::Existing, nullptr); b.ok())
    board = Real(Absolute(b.value));
  // What stops the write, why, and the fix: a read-only entry of the user's own wants its write
  // permission back; anything else inside the board wants the board handed to the user.
  auto refused = [&](const std::string& host, const std::string& why, const struct stat* st,
                     int err) {
    WriteCheck c;
    c.ok = false;
    c.hostPath = Absolute(host);
    c.reason = "user " + user + " may not write " + c.hostPath + ": " + why;
    const bool ownsIt = st != nullptr && st->st_uid == geteuid();
    const bool noWriteBit = st != nullptr && (st->st_mode & 0200) == 0;
    if (err == EROFS)
      c.fix.clear();  // the file system itself is mounted read-only
    else if (ownsIt && noWriteBit)
      c.fix = "chmod u+w " + c.hostPath;
    else
      c.fix = (Inside(Real(c.hostPath), board) ? "chown -R " + user + ": " + board
                                               : "chown " + user + ": " + c.hostPath) +
              (noWriteBit ? " && chmod u+w " + c.hostPath : std::string());
    return c;
  };
  Failure why;
  const DosResult<std::string> host = Resolve(path, PathUse::Create, &why);
  if (!host.ok()) {
    WriteCheck c;
    c.ok = false;
    c.hostPath = Absolute(why.hostPath);
    c.reason = "user " + user + " may not write " + c.hostPath + ": " + why.reason;
    if (why.code == dos::kPathNotFound) c.fix = "mkdir -p " + ParentOf(c.hostPath);
    return c;
  }
  const ReplaceTarget t = FollowLink(host.value);
  if (t.existed) {
    if (S_ISDIR(t.old.st_mode)) return refused(t.path, "it is a directory", nullptr, EISDIR);
    if ((t.old.st_mode & 0222) == 0)
      return refused(t.path, "the file is read-only (no one may write it)", &t.old, EACCES);
    if (faccessat(AT_FDCWD, t.path.c_str(), W_OK, AT_EACCESS) != 0) {
      const int err = errno;
      return refused(t.path, std::strerror(err), &t.old, err);
    }
    if (use == WriteUse::Extend) return {};
  }
  // The directory takes the new file (or, for a replace, the temporary and the rename).
  const std::string dir = ParentOf(t.path);
  struct stat st {};
  if (stat(dir.c_str(), &st) != 0) {
    const int err = errno;
    WriteCheck c = refused(dir, std::strerror(err), nullptr, err);
    if (err == ENOENT) c.fix = "mkdir -p " + Absolute(dir);
    return c;
  }
  if (faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    const int err = errno;
    return refused(dir,
                   std::string(use == WriteUse::Replace
                                   ? "the directory takes no new entry, so the file cannot be "
                                     "replaced ("
                                   : "the directory takes no new file (") +
                       std::strerror(err) + ")",
                   &st, err);
  }
  return {};
}

std::string DosFiles::MissingNote(const ShortStr& path) const {
  Failure why;
  DosResult<std::string> host = Resolve(path, PathUse::Existing, &why);
  if (host.ok()) return FormatNote(path, host.value, "not a file");
  return FormatNote(path, why.hostPath, why.reason);
}

Status DosFiles::HoldLock(const ShortStr& path, bool* busy) {
  if (busy) *busy = false;
  Failure failure;
  DosResult<std::string> host = Resolve(path, PathUse::Existing, &failure);
  if (!host.ok()) return Error{FormatNote(path, failure.hostPath, failure.reason)};
  // Read access is all a lock needs, so a door that may only read the file can lock it too.
  UniqueFd fd(::open(host.value.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return Error{FormatNote(path, host.value, std::strerror(errno))};
  if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    if (err == EWOULDBLOCK) {
      if (busy) *busy = true;
      return Error{FormatNote(path, host.value, "another process holds its lock")};
    }
    return Error{FormatNote(path, host.value, std::strerror(err))};
  }
  locks_.push_back(std::move(fd));
  return Ok();
}

std::uint16_t DosFiles::ErrnoToDos(int err, dos::ErrnoUse use) {
  // One row per host error: its code for the file functions, and for EXEC.
  struct Row {
    int err;
    std::uint16_t files, exec;
  };
  using namespace dos;
  static constexpr Row kRows[] = {
      {0, kOk, kOk},
      {ENOENT, kFileNotFound, kFileNotFound},
      {ENOTDIR, kPathNotFound, kFileNotFound},
      {ENAMETOOLONG, kPathNotFound, kAccessDenied},
      {ELOOP, kPathNotFound, kAccessDenied},
      {EMFILE, kTooManyOpenFiles, kAccessDenied},
      {ENFILE, kTooManyOpenFiles, kAccessDenied},
      {EACCES, kAccessDenied, kAccessDenied},
      {EPERM, kAccessDenied, kAccessDenied},
      {EROFS, kAccessDenied, kAccessDenied},
      {EISDIR, kAccessDenied, kAccessDenied},
      {ETXTBSY, kAccessDenied, kAccessDenied},
      {EEXIST, kAccessDenied, kAccessDenied},
      {EBADF, kInvalidHandle, kAccessDenied},
      {ENOMEM, kNoMemory, kNoMemory},
      {EAGAIN, kGeneralFailure, kNoMemory},
      {ENOSPC, kWriteFault, kAccessDenied},
      {EFBIG, kWriteFault, kAccessDenied},
      {EDQUOT, kWriteFault, kAccessDenied},
      {EIO, kWriteFault, kAccessDenied},
  };
  for (const Row& row : kRows)
    if (row.err == err) return use == ErrnoUse::Exec ? row.exec : row.files;
  return use == ErrnoUse::Exec ? kAccessDenied : kGeneralFailure;
}
