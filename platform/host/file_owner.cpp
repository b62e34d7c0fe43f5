/*
 * Turns "USER" or "USER:GROUP" into numeric ids, tells whether this process may give files to
 * them, and changes a file's owner. Names are looked up in the system's databases first and read
 * as decimal ids only when that finds nothing.
 */
#include "platform/host/file_owner.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

// getpwnam_r and getgrnam_r with a buffer that grows until the entry fits.
template <class Entry, class Fn>
bool LookUp(Fn&& fn, Entry& entry) {
  std::vector<char> buf(1024);
  for (;;) {
    Entry* found = nullptr;
    const int rc = fn(&entry, buf.data(), buf.size(), &found);
    // Doubles from 1024 bytes up to 1 MiB; an entry too large even for that counts as not found.
    if (rc == ERANGE && buf.size() < (1u << 20)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    // The strings the entry points to live in `buf`: only the ids are used after this.
    return rc == 0 && found != nullptr;
  }
}

// A decimal id (digits only, below 2^31).
std::optional<unsigned> Number(std::string_view text) {
  // Ten digits hold the largest id allowed, 2147483647, and cannot overflow n. 4294967295 passes
  // here but fails the range check below; as an id it would be -1, which chown takes as "leave
  // unchanged".
  if (text.empty() || text.size() > 10) return std::nullopt;
  unsigned long long n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  if (n > 0x7fffffffULL) return std::nullopt;
  return static_cast<unsigned>(n);
}

}  // namespace

Result<FileOwner> LookUpFileOwner(std::string_view userAndGroup) {
  const std::size_t colon = userAndGroup.find(':');
  const std::string user(userAndGroup.substr(0, colon));
  // "USER:" gives an empty group name and is treated like "USER".
  const std::string group_name =
      colon == std::string_view::npos ? "" : std::string(userAndGroup.substr(colon + 1));
  if (user.empty())
    return Error{"no user named in \"" + std::string(userAndGroup) + "\" (USER or USER:GROUP)"};
  FileOwner owner;
  bool has_group = false;
  passwd pw{};
  if (LookUp([&](passwd* e, char* b, std::size_t n,
                 passwd** r) { return getpwnam_r(user.c_str(), e, b, n, r); },
             pw)) {
    owner.uid = pw.pw_uid;
    owner.gid = pw.pw_gid;
    has_group = true;
  } else if (auto n = Number(user)) {
    // A number is accepted without an entry; the entry only supplies the group. So "5000:100" can
    // work where "5000" alone fails below for want of a group.
    owner.uid = *n;
    if (LookUp([&](passwd* e, char* b, std::size_t len,
                   passwd** r) { return getpwuid_r(*n, e, b, len, r); },
               pw)) {
      owner.gid = pw.pw_gid;
      has_group = true;
    }
  } else {
    return Error{"no user " + user + " on this system"};
  }
  if (!group_name.empty()) {
    ::group gr{};
    if (LookUp([&](::group* e, char* b, std::size_t n,
                   ::group** r) { return getgrnam_r(group_name.c_str(), e, b, n, r); },
               gr)) {
      owner.gid = gr.gr_gid;
    } else if (auto n = Number(group_name)) {
      owner.gid = *n;
    } else {
      return Error{"no group " + group_name + " on this system"};
    }
    has_group = true;
  }
  if (!has_group)
    return Error{"user " + user + " has no entry to take a group from; name one (" + user +
                 ":GROUP)"};
  return owner;
}

bool MayGiveFilesTo(const FileOwner& owner) {
  if (geteuid() == 0) return true;
  // Without root, a file's owner cannot be changed, only its group, and that only to a group the
  // process belongs to.
  if (owner.uid != geteuid()) return false;
  // Checked apart from the list below, because getgroups need not include the effective group.
  if (owner.gid == getegid()) return true;
  const int n = getgroups(0, nullptr);
  if (n <= 0) return false;
  std::vector<gid_t> groups(static_cast<std::size_t>(n));
  const int got = getgroups(n, groups.data());
  for (int i = 0; i < got; ++i)
    if (groups[static_cast<std::size_t>(i)] == owner.gid) return true;
  return false;
}

Status GiveFileTo(const std::string& path, const FileOwner& owner) {
  // lchown changes a symbolic link itself, not the file it leads to.
  if (lchown(path.c_str(), owner.uid, owner.gid) == 0) return Ok();
  return Error{std::strerror(errno)};
}
