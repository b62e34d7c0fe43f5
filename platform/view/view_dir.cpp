#include "platform/view/view_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

namespace {

constexpr char kBoardLink[] = "board";
constexpr std::size_t kMaxNameStem = 24;

Error Errno(const std::string& what) {
  return Error{what + ": " + std::strerror(errno)};
}

// Whether the user's runtime directory is there and theirs.
bool OwnedDirectory(const std::string& path, unsigned uid) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid;
}

// A default place must be the user's alone: otherwise another user could read the screens, or
// answer in the door's stead and take the sysop's keys.
Status CheckPrivate(const std::string& path, unsigned uid) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return Errno("cannot use " + path);
  if (S_ISLNK(st.st_mode)) return Error{path + " is a symbolic link"};
  if (!S_ISDIR(st.st_mode)) return Error{path + " is not a directory"};
  if (st.st_uid != uid) return Error{path + " belongs to another user"};
  if ((st.st_mode & 077) != 0)
    return Error{path + " is open to other users (its mode is not 0700)"};
  return Ok();
}

Status MakePrivate(const std::string& path, unsigned uid) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return Errno("cannot make " + path);
  return CheckPrivate(path, uid);
}

std::string Collapse(std::string path) {
  std::string out;
  for (char c : path) {
    if (c == '\\') c = '/';
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out += c;
  }
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

std::uint32_t Fnv1a(const std::string& text) {
  std::uint32_t h = 2166136261u;
  for (unsigned char c : text) {
    h ^= c;
    h *= 16777619u;
  }
  return h;
}

std::string ReadLink(const std::string& path) {
  char buf[4096];
  ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace

ViewHost ViewHost::FromProcess() {
  ViewHost host;
  host.env = [](const std::string& name) {
    const char* v = std::getenv(name.c_str());
    return std::string(v ? v : "");
  };
  host.uid = ::getuid();
  if (const char* tmp = std::getenv("TMPDIR"); tmp != nullptr && tmp[0] == '/') host.tmp = tmp;
  return host;
}

std::string BoardPath(const ViewHost& host) {
  std::string system = host.env("SYSTEM");
  if (system.empty()) return "";
  if (system.size() >= 2 && system[1] == ':' &&
      std::isalpha(static_cast<unsigned char>(system[0]))) {
    const char drive = static_cast<char>(std::toupper(static_cast<unsigned char>(system[0])));
    if (std::string mapped = host.env(std::string("JOINDOOR_DRIVE_") + drive); !mapped.empty())
      system = mapped + "/" + system.substr(2);
  }
  std::string path = Collapse(system);
  if (char* real = ::realpath(path.c_str(), nullptr)) {
    path = real;
    std::free(real);
  }
  return path;
}

std::string BoardDirName(const std::string& boardPath) {
  std::string stem = boardPath.substr(boardPath.find_last_of('/') + 1);
  for (char& c : stem)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-') c = '_';
  if (stem.size() > kMaxNameStem) stem.resize(kMaxNameStem);
  if (stem.empty() || stem[0] == '.') stem = "board" + stem;
  char hash[9];
  std::snprintf(hash, sizeof hash, "%08x", Fnv1a(boardPath));
  return stem + "-" + hash;
}

namespace {

// The places a door's view root may be, in the order they are preferred: the runtime directory
// a service manager made for the door (empty when there is none), under the session's runtime
// directory (empty when there is none), under the user's runtime directory, in /tmp.
std::string RuntimeDirectory(const ViewHost& host) {
  // A unit with several runtime directories gets them all, separated by colons: the first.
  std::string dir = host.env("RUNTIME_DIRECTORY");
  dir = dir.substr(0, dir.find(':'));
  return !dir.empty() && dir[0] == '/' ? Collapse(dir) : std::string();
}
std::string XdgRoot(const ViewHost& host) {
  const std::string xdg = host.env("XDG_RUNTIME_DIR");
  return !xdg.empty() && xdg[0] == '/' ? Collapse(xdg) + "/joindoor" : std::string();
}
std::string RunUserDir(const ViewHost& host, unsigned uid) {
  return Collapse(host.runUser) + "/" + std::to_string(uid);
}
std::string TmpRoot(const ViewHost& host, unsigned uid) {
  return Collapse(host.tmp) + "/joindoor-" + std::to_string(uid);
}
// Where a viewer finds the doors of a service: its own runtime directory, or the units'.
std::string ServiceRoot(const ViewHost& host) {
  std::string dir = RuntimeDirectory(host);
  return dir.empty() ? Collapse(host.service) : dir;
}

// A views root and the user whose doors publish in it.
struct Root {
  std::string path;
  unsigned uid;
};

// A number of a user, as the name of a directory gives it.
bool UidOfName(const std::string& text, unsigned& uid) {
  if (text.empty() || text.size() > 9) return false;
  uid = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    uid = uid * 10 + static_cast<unsigned>(c - '0');
  }
  return true;
}

std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return names;
  while (dirent* e = ::readdir(d))
    if (e->d_name[0] != '.') names.emplace_back(e->d_name);
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

// The roots a viewer looks in that are there and private to the user whose doors publish in
// them: the viewer's own, and for root every user's.
std::vector<Root> ViewerRootsOf(const ViewHost& host) {
  std::vector<Root> roots;
  auto add = [&roots](const std::string& path, unsigned uid) {
    for (const Root& r : roots)
      if (r.path == path) return;
    if (CheckPrivate(path, uid).ok()) roots.push_back({path, uid});
  };
  for (const std::string& root : ViewerCandidateRoots(host)) add(root, host.uid);
  if (host.uid != 0) return roots;
  // Root sees every user's doors: the service's, whoever runs it, and each user's own places.
  struct stat st {};
  const std::string service = ServiceRoot(host);
  if (::lstat(service.c_str(), &st) == 0) add(service, st.st_uid);
  for (const std::string& name : Entries(host.runUser)) {
    unsigned uid = 0;
    if (UidOfName(name, uid)) add(RunUserDir(host, uid) + "/joindoor", uid);
  }
  constexpr std::string_view kTmpPrefix = "joindoor-";
  for (const std::string& name : Entries(host.tmp)) {
    unsigned uid = 0;
    if (name.compare(0, kTmpPrefix.size(), kTmpPrefix) == 0 &&
        UidOfName(name.substr(kTmpPrefix.size()), uid))
      add(TmpRoot(host, uid), uid);
  }
  return roots;
}

}  // namespace

std::string DoorViewRoot(const ViewHost& host) {
  if (std::string service = RuntimeDirectory(host); !service.empty()) return service;
  if (std::string xdg = XdgRoot(host); !xdg.empty()) return xdg;
  // A service started without a login session has no XDG_RUNTIME_DIR, though the user may
  // have the directory; the door goes there, so that the sysop's shell finds it.
  const std::string runUser = RunUserDir(host, host.uid);
  if (OwnedDirectory(runUser, host.uid)) return runUser + "/joindoor";
  return TmpRoot(host, host.uid);
}

std::vector<std::string> ViewerCandidateRoots(const ViewHost& host) {
  std::vector<std::string> roots;
  auto add = [&roots](const std::string& root) {
    if (!root.empty() && std::find(roots.begin(), roots.end(), root) == roots.end())
      roots.push_back(root);
  };
  add(DoorViewRoot(host));
  add(ServiceRoot(host));
  add(XdgRoot(host));
  add(RunUserDir(host, host.uid) + "/joindoor");
  add(TmpRoot(host, host.uid));
  return roots;
}

std::vector<std::string> ViewerRoots(const ViewHost& host) {
  std::vector<std::string> roots;
  for (const Root& r : ViewerRootsOf(host)) roots.push_back(r.path);
  return roots;
}

std::string UserName(unsigned uid) {
  passwd pw{};
  passwd* found = nullptr;
  char buf[4096];
  if (::getpwuid_r(static_cast<uid_t>(uid), &pw, buf, sizeof buf, &found) == 0 && found &&
      found->pw_name && found->pw_name[0] != '\0')
    return found->pw_name;
  return std::to_string(uid);
}

ViewDirChoice ChooseViewDir(const ViewHost& host) {
  ViewDirChoice choice;
  const std::string setting = host.env("JOINDOOR_VIEW_DIR");
  if (setting == "off") return choice;
  if (!setting.empty()) {
    choice.kind = ViewDirChoice::Kind::Setting;
    choice.dir = setting;
    return choice;
  }
  choice.kind = ViewDirChoice::Kind::Default;
  choice.board = BoardPath(host);
  choice.dir = DoorViewRoot(host) + "/" + BoardDirName(choice.board);
  return choice;
}

std::string ViewRootOf(const std::string& boardDir) {
  const std::size_t slash = boardDir.find_last_of('/');
  return slash == std::string::npos ? std::string(".") : boardDir.substr(0, slash ? slash : 1);
}

ViewRootLock::ViewRootLock(const std::string& root) {
  UniqueFd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return;
  // The doors hold the lock for a few system calls: a lock not had in this time is held by a
  // process that hangs, and the door goes on without it rather than wait with its caller.
  const timespec pause{0, 2'000'000};
  for (int waited = 0; waited < kWaitMillis; waited += 2) {
    if (::flock(fd.Get(), LOCK_EX | LOCK_NB) == 0) {
      fd_ = std::move(fd);
      return;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) break;
    ::nanosleep(&pause, nullptr);
  }
}

Status PrepareViewDir(const ViewDirChoice& choice, const ViewHost& host, ViewRootLock* lock) {
  if (choice.kind != ViewDirChoice::Kind::Default) return Ok();
  const std::string root = ViewRootOf(choice.dir);
  if (Status made = MakePrivate(root, host.uid); !made) return made;
  if (lock) *lock = ViewRootLock(root);
  if (Status made = MakePrivate(choice.dir, host.uid); !made) return made;
  const std::string link = choice.dir + "/" + kBoardLink;
  if (!choice.board.empty() && ::symlink(choice.board.c_str(), link.c_str()) != 0 &&
      errno != EEXIST)
    return Errno("cannot make " + link);
  return Ok();
}

namespace {

// Whether a process listens on the socket at `path`: a socket nobody answers on was left by a
// door that is gone. Anything that cannot be told counts as answered, and is kept.
bool SocketAnswers(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return true;
  std::memcpy(addr.sun_path, path.data(), path.size());
  const UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd) return true;
  int r = ::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  int err = errno;
  return r == 0 || (err != ECONNREFUSED && err != ENOENT);
}

}  // namespace

bool RemoveUnusedBoardDir(const std::string& dir) {
  std::vector<std::string> stale;
  bool link = false;
  for (const std::string& name : Entries(dir)) {
    const std::string path = dir + "/" + name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) continue;
    if (name == kBoardLink && S_ISLNK(st.st_mode)) {
      link = true;
      continue;
    }
    const bool nodeSocket = S_ISSOCK(st.st_mode) && name.rfind("node", 0) == 0 && name.size() > 9 &&
                            name.compare(name.size() - 5, 5, ".sock") == 0;
    if (!nodeSocket || SocketAnswers(path)) return false;  // a door, or something not ours
    stale.push_back(path);
  }
  for (const std::string& path : stale) ::unlink(path.c_str());
  if (link) ::unlink((dir + "/" + kBoardLink).c_str());
  return ::rmdir(dir.c_str()) == 0;
}

Result<std::vector<ViewPlace>> ViewerPlaces(const ViewHost& host) {
  std::vector<ViewPlace> places;
  const std::string setting = host.env("JOINDOOR_VIEW_DIR");
  if (setting == "off") return Error{"JOINDOOR_VIEW_DIR is off: the doors publish no screen"};
  if (!setting.empty()) {
    places.push_back({setting, "", ""});
    return places;
  }
  const std::string board = BoardPath(host);
  for (const Root& root : ViewerRootsOf(host)) {
    const std::string user = host.uid == 0 ? UserName(root.uid) : std::string();
    if (!board.empty()) {
      const std::string dir = root.path + "/" + BoardDirName(board);
      if (CheckPrivate(dir, root.uid).ok()) places.push_back({dir, board, user});
      continue;
    }
    for (const std::string& name : Entries(root.path)) {
      const std::string dir = root.path + "/" + name;
      if (CheckPrivate(dir, root.uid).ok())
        places.push_back({dir, ReadLink(dir + "/" + kBoardLink), user});
    }
  }
  return places;
}
