#include "platform/dos/dos_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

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
// there is one, else the single entry equal to it ignoring case.
Match Lookup(const std::string& dir, const std::string& name, std::string& found) {
  if (name == "." || name == "..") {
    found = name;
    return Match::Found;
  }
  struct stat st {};
  if (lstat(Join(dir, name).c_str(), &st) == 0) {
    found = name;
    return Match::Found;
  }
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return Match::NoDirectory;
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

}  // namespace

DosFiles::DosFiles(const Process& process) {
  for (char drive = 'A'; drive <= 'Z'; ++drive) {
    std::string dir = process.GetEnvHost(std::string("JOINDOOR_DRIVE_") + drive);
    if (!dir.empty()) drives_[drive] = dir;
  }
}

DosResult<std::string> DosFiles::HostPath(const ShortStr& path, PathUse use) const {
  std::string_view text = AsciiZ(path);
  std::string dir;
  if (text.size() >= 2 && text[1] == ':' &&
      ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'))) {
    const char drive = static_cast<char>(text[0] & ~0x20);
    auto it = drives_.find(drive);
    if (it == drives_.end()) return {{}, dos::kInvalidDrive};
    dir = it->second;
    text.remove_prefix(2);
  } else if (!text.empty() && IsSeparator(text[0])) {
    dir = "/";
  }
  const std::vector<std::string> parts = Components(text);
  if (parts.empty()) {
    if (dir.empty() && text.empty()) return {{}, dos::kFileNotFound};
    return {dir.empty() ? std::string(".") : dir, dos::kOk};
  }
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    std::string found;
    if (Lookup(dir, parts[i], found) != Match::Found) return {{}, dos::kPathNotFound};
    dir = Join(dir, found);
    if (!IsDirectory(dir)) return {{}, dos::kPathNotFound};
  }
  std::string found;
  switch (Lookup(dir, parts.back(), found)) {
    case Match::Found:
      return {Join(dir, found), dos::kOk};
    case Match::NoDirectory:
      return {{}, dos::kPathNotFound};
    case Match::Missing:
    case Match::Ambiguous:
      if (use == PathUse::Create) return {Join(dir, parts.back()), dos::kOk};
      return {{}, dos::kFileNotFound};
  }
  return {{}, dos::kFileNotFound};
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

DosResult<int> DosFiles::Open(const ShortStr& path, std::uint8_t mode) {
  auto host = HostPath(path, PathUse::Existing);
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
  int fd = open(host.value.c_str(), flags);
  // A file the host lets us read but not write (a sysop's read-only display file) still opens
  // for reading when read and write were asked for: every opener in the program reads.
  if (fd < 0 && (errno == EACCES || errno == EROFS) && (flags & O_ACCMODE) == O_RDWR) {
    fd = open(host.value.c_str(), O_RDONLY | O_CLOEXEC);
  }
  if (fd < 0) return {-1, ErrnoToDos(errno)};
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    (void)close(fd);  // nothing was read or written; the directory is the error
    return {-1, dos::kAccessDenied};
  }
  return {fd, dos::kOk};
}

DosResult<int> DosFiles::Create(const ShortStr& path) {
  auto host = HostPath(path, PathUse::Create);
  if (!host.ok()) return {-1, host.error};
  int fd = open(host.value.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return {-1, ErrnoToDos(errno)};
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
      return {0, ErrnoToDos(errno)};
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return {done, dos::kOk};
}

DosResult<std::size_t> DosFiles::Write(int handle, const void* buf, std::size_t n) {
  if (n == 0) {
    off_t here = lseek(handle, 0, SEEK_CUR);
    if (here < 0 || ftruncate(handle, here) != 0) return {0, ErrnoToDos(errno)};
    return {0, dos::kOk};
  }
  const auto* p = static_cast<const std::uint8_t*>(buf);
  std::size_t done = 0;
  while (done < n) {
    ssize_t put = write(handle, p + done, n - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      // A full disk is a short write, as on DOS: the count tells the caller.
      if (done > 0 || errno == ENOSPC || errno == EFBIG || errno == EDQUOT) break;
      return {0, ErrnoToDos(errno)};
    }
    done += static_cast<std::size_t>(put);
  }
  return {done, dos::kOk};
}

DosResult<std::uint32_t> DosFiles::Seek(int handle, std::int32_t offset, SeekFrom from) {
  int whence = from == SeekFrom::Start ? SEEK_SET : from == SeekFrom::Current ? SEEK_CUR : SEEK_END;
  off_t pos = lseek(handle, offset, whence);
  if (pos < 0) return {0, ErrnoToDos(errno)};
  return {static_cast<std::uint32_t>(pos), dos::kOk};
}

std::uint16_t DosFiles::Close(int handle) {
  if (handle < 0) return dos::kInvalidHandle;
  if (close(handle) != 0 && errno != EINTR) return ErrnoToDos(errno);
  return dos::kOk;
}

std::uint16_t DosFiles::OverwriteInPlace(const std::string& host, const void* data, std::size_t n) {
  int fd = open(host.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return ErrnoToDos(errno);
  auto written = Write(fd, data, n);
  std::uint16_t error = dos::kOk;
  if (!written.ok()) {
    error = written.error;
  } else if (written.value < n) {
    error = dos::kDiskWrite;
  } else if (ftruncate(fd, static_cast<off_t>(n)) != 0 || fsync(fd) != 0) {
    error = ErrnoToDos(errno);
  }
  // The close can still report that the data did not reach the file; an earlier error is the
  // one to report.
  if (close(fd) != 0 && error == dos::kOk && errno != EINTR) error = ErrnoToDos(errno);
  return error;
}

std::uint16_t DosFiles::ReplaceFile(const ShortStr& path, const void* data, std::size_t n) {
  auto host = HostPath(path, PathUse::Create);
  if (!host.ok()) return host.error;
  std::string target = host.value;
  // Replacing a symbolic link replaces the file it names, not the link.
  struct stat old {};
  bool existed = lstat(target.c_str(), &old) == 0;
  if (existed && S_ISLNK(old.st_mode)) {
    char* real = realpath(target.c_str(), nullptr);
    if (real != nullptr) {
      target = real;
      std::free(real);
    }
    existed = stat(target.c_str(), &old) == 0;
  }
  if (existed && S_ISDIR(old.st_mode)) return dos::kAccessDenied;
  const std::size_t slash = target.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  std::string temp = dir + "." + base + ".XXXXXX";
  int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    // A directory we may not add to, holding a file we may write (a drop file the BBS made
    // writable for the door alone): the file is overwritten in place, as a DOS program would,
    // and only then cut to the new length, so a full disk still finds the old bytes there.
    if ((errno == EACCES || errno == EPERM) && existed) return OverwriteInPlace(target, data, n);
    return ErrnoToDos(errno);
  }

  auto fail = [&](std::uint16_t code) {
    (void)close(fd);  // the temporary goes; `code` is the error to report
    unlink(temp.c_str());
    return code;
  };
  // The new file gets the old one's permissions, or those a created file would have.
  mode_t mode = 0;
  if (existed) {
    mode = old.st_mode & 07777;
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  if (fchmod(fd, mode) != 0) return fail(ErrnoToDos(errno));
  auto written = Write(fd, data, n);
  if (!written.ok()) return fail(written.error);
  if (written.value < n) return fail(dos::kDiskWrite);
  if (fsync(fd) != 0) return fail(ErrnoToDos(errno));
  if (close(fd) != 0) {
    const int err = errno;
    unlink(temp.c_str());
    return ErrnoToDos(err);
  }
  if (rename(temp.c_str(), target.c_str()) != 0) {
    const int err = errno;
    unlink(temp.c_str());
    return ErrnoToDos(err);
  }
  // The rename itself reaches the disk with the directory.
  int dfd = open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    (void)fsync(dfd);
    (void)close(dfd);  // the file is in place; the directory was only opened to sync it
  }
  return dos::kOk;
}

std::uint16_t DosFiles::ErrnoToDos(int err) {
  switch (err) {
    case 0:
      return dos::kOk;
    case ENOENT:
      return dos::kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return dos::kPathNotFound;
    case EMFILE:
    case ENFILE:
      return dos::kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
    case EEXIST:
      return dos::kAccessDenied;
    case EBADF:
      return dos::kInvalidHandle;
    case ENOMEM:
      return dos::kNoMemory;
    case ENOSPC:
    case EFBIG:
    case EDQUOT:
    case EIO:
      return dos::kWriteFault;
    default:
      return dos::kGeneralFailure;
  }
}
