/*
 * Works out the directory where a door publishes its screen and the directories where a viewer
 * looks. Both sides go through BoardPath and BoardDirName, so they reach the same name without
 * talking to each other. A door calls ChooseViewDir and then PrepareViewDir, which makes and
 * checks the directories; a viewer calls ViewerPlaces, which makes nothing and passes over default
 * places that fail the same check. What is read of the environment and user comes through
 * ViewHost.
 */
#include "platform/console/view_dir.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr char kBoardLink[] = "board";
// The longest directory name is 5 + 24 + 1 + 8 = 38 characters: the `board` prefix, the stem, a
// dash and the hash. It counts towards the limited length of a socket path.
constexpr std::size_t kMaxNameStem = 24;

std::string Errno(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

// Whether the user's runtime directory is there and theirs.
bool OwnedDirectory(const std::string& path, unsigned uid) {
  struct stat st {};
  // lstat does not follow links, so a symbolic link here counts as no directory.
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid;
}

// A default place must be the user's alone: otherwise another user could read the screens, or
// answer in the door's stead and take the sysop's keys.
std::string CheckPrivate(const std::string& path, unsigned uid) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return Errno("cannot use " + path);
  if (S_ISLNK(st.st_mode)) return path + " is a symbolic link";
  if (!S_ISDIR(st.st_mode)) return path + " is not a directory";
  if (st.st_uid != uid) return path + " belongs to another user";
  // The mask takes the group and other bits: 0755 leaves 055 and is refused, 0700 leaves nothing.
  if ((st.st_mode & 077) != 0) return path + " is open to other users (its mode is not 0700)";
  return "";
}

std::string MakePrivate(const std::string& path, unsigned uid) {
  // A directory that already exists is not changed, only checked, so one with a wider mode is
  // refused rather than narrowed.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return Errno("cannot make " + path);
  return CheckPrivate(path, uid);
}

std::string Collapse(std::string path) {
  std::string out;
  for (char c : path) {
    // Converted before the test for a run, so a mixed `\/` also becomes one separator.
    if (c == '\\') c = '/';
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out += c;
  }
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

// Door and viewer are separate processes that must get the same value, so this has to stay a fixed
// function; std::hash promises no such thing. The unsigned char makes bytes above 127 count alike
// whether char is signed or not.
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
  // readlink writes no terminating zero, so the length comes from `n`. A failure gives "", which
  // callers show as an unknown board.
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
    // With SYSTEM `c:\bbs` and JOINDOOR_DRIVE_C `/x`, this makes `/x/\bbs`, which Collapse turns
    // into `/x/bbs`. The mapping therefore has to come before Collapse. A letter without a mapping
    // stays in the path.
    const char drive = static_cast<char>(std::toupper(static_cast<unsigned char>(system[0])));
    if (std::string mapped = host.env(std::string("JOINDOOR_DRIVE_") + drive); !mapped.empty())
      system = mapped + "/" + system.substr(2);
  }
  std::string path = Collapse(system);
  // realpath fails for a path that does not exist, and the collapsed text is then the board's
  // path. Its result is allocated with malloc, hence the free.
  if (char* real = ::realpath(path.c_str(), nullptr)) {
    path = real;
    std::free(real);
  }
  return path;
}

std::string BoardDirName(const std::string& boardPath) {
  // Without a slash find_last_of gives npos, and adding 1 wraps to 0, so the whole string is the
  // stem.
  std::string stem = boardPath.substr(boardPath.find_last_of('/') + 1);
  for (char& c : stem)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-') c = '_';
  if (stem.size() > kMaxNameStem) stem.resize(kMaxNameStem);
  // ViewerPlaces skips entries that start with a dot, so such a name would never be listed.
  // `.hidden dir` becomes `board.hidden_dir`.
  if (stem.empty() || stem[0] == '.') stem = "board" + stem;
  char hash[9];
  // Hashes the whole path, not the stem: /a/bbs and /b/bbs share a stem and differ here. Eight
  // digits and the zero fill `hash`.
  std::snprintf(hash, sizeof hash, "%08x", Fnv1a(boardPath));
  return stem + "-" + hash;
}

namespace {

// The places a door's view root may be, in the order they are preferred: under the session's
// runtime directory (empty when there is none), under the user's runtime directory, in /tmp.
std::string XdgRoot(const ViewHost& host) {
  const std::string xdg = host.env("XDG_RUNTIME_DIR");
  return !xdg.empty() && xdg[0] == '/' ? Collapse(xdg) + "/joindoor" : std::string();
}
std::string RunUserDir(const ViewHost& host) {
  return Collapse(host.runUser) + "/" + std::to_string(host.uid);
}
std::string TmpRoot(const ViewHost& host) {
  return Collapse(host.tmp) + "/joindoor-" + std::to_string(host.uid);
}

}  // namespace

std::string DoorViewRoot(const ViewHost& host) {
  if (std::string xdg = XdgRoot(host); !xdg.empty()) return xdg;
  // A service started without a login session has no XDG_RUNTIME_DIR, though the user may
  // have the directory; the door goes there, so that the sysop's shell finds it.
  const std::string runUser = RunUserDir(host);
  if (OwnedDirectory(runUser, host.uid)) return runUser + "/joindoor";
  return TmpRoot(host);
}

std::vector<std::string> ViewerRoots(const ViewHost& host) {
  std::vector<std::string> roots;
  // XDG_RUNTIME_DIR is often /run/user/UID itself, and without the search for duplicates its
  // boards would be listed twice. A root that does not exist fails CheckPrivate and is left out.
  auto add = [&roots, &host](const std::string& root) {
    if (std::find(roots.begin(), roots.end(), root) == roots.end() &&
        CheckPrivate(root, host.uid).empty())
      roots.push_back(root);
  };
  if (std::string xdg = XdgRoot(host); !xdg.empty()) add(xdg);
  add(RunUserDir(host) + "/joindoor");
  add(TmpRoot(host));
  return roots;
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

std::string PrepareViewDir(const ViewDirChoice& choice, const ViewHost& host) {
  // A directory from the setting is neither made nor checked here.
  if (choice.kind != ViewDirChoice::Kind::Default) return "";
  const std::string root = choice.dir.substr(0, choice.dir.find_last_of('/'));
  // The root comes first because mkdir makes one level only, and nothing is put into a root that
  // fails the check.
  if (std::string e = MakePrivate(root, host.uid); !e.empty()) return e;
  if (std::string e = MakePrivate(choice.dir, host.uid); !e.empty()) return e;
  const std::string link = choice.dir + "/" + kBoardLink;
  if (!choice.board.empty() && ::symlink(choice.board.c_str(), link.c_str()) != 0 &&
      errno != EEXIST)
    return Errno("cannot make " + link);
  return "";
}

std::vector<ViewPlace> ViewerPlaces(const ViewHost& host, std::string& error) {
  std::vector<ViewPlace> places;
  const std::string setting = host.env("JOINDOOR_VIEW_DIR");
  if (setting == "off") {
    error = "JOINDOOR_VIEW_DIR is off: the doors publish no screen";
    return places;
  }
  if (!setting.empty()) {
    places.push_back({setting, ""});
    return places;
  }
  const std::string board = BoardPath(host);
  for (const std::string& root : ViewerRoots(host)) {
    if (!board.empty()) {
      const std::string dir = root + "/" + BoardDirName(board);
      if (CheckPrivate(dir, host.uid).empty()) places.push_back({dir, board});
      continue;
    }
    DIR* d = ::opendir(root.c_str());
    if (!d) continue;
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') names.emplace_back(e->d_name);
    ::closedir(d);
    // readdir gives no useful order; sorting keeps the list the same from run to run, within each
    // root.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      const std::string dir = root + "/" + name;
      if (CheckPrivate(dir, host.uid).empty())
        places.push_back({dir, ReadLink(dir + "/" + kBoardLink)});
    }
  }
  return places;
}
