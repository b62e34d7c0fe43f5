#include "platform/view/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/core/unique_fd.h"

namespace {

Error Errno(const std::string& what) {
  return Error{what + ": " + std::strerror(errno)};
}

}  // namespace

Status EnsurePrivateDirectory(const std::string& dir) {
  std::string prefix;
  std::size_t pos = 0;
  while (pos <= dir.size()) {
    std::size_t slash = dir.find('/', pos);
    if (slash == std::string::npos) slash = dir.size();
    prefix = dir.substr(0, slash);
    pos = slash + 1;
    if (prefix.empty()) continue;
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST)
      return Errno("cannot make " + prefix);
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return Errno("cannot use " + dir);
  if (!S_ISDIR(st.st_mode)) return Error{dir + " is not a directory"};
  return Ok();
}

Status WritePrivateFile(const std::string& path, std::string_view text) {
  const std::string temp = path + ".new";
  ::unlink(temp.c_str());
  UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return Errno("cannot write " + temp);
  std::size_t off = 0;
  while (off < text.size()) {
    ssize_t n = ::write(fd.Get(), text.data() + off, text.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      Error e = Errno("cannot write " + temp);
      fd.Reset();
      ::unlink(temp.c_str());
      return e;
    }
    off += static_cast<std::size_t>(n);
  }
  // The mode asked for at open is cut by the umask; what a secret's file needs is exact. The
  // close is made here, not by the owner, because its failure means the text may not be on disk.
  if (::fchmod(fd.Get(), 0600) != 0 || ::close(fd.Release()) != 0) {
    Error e = Errno("cannot write " + temp);
    ::unlink(temp.c_str());
    return e;
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    Error e = Errno("cannot write " + path);
    ::unlink(temp.c_str());
    return e;
  }
  return Ok();
}
