#include "platform/host/confine.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/landlock.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <stddef.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

#include "base/result.h"
#include "platform/core/trace.h"
#include "platform/core/unique_fd.h"

// Landlock rights of later ABIs than the system headers may know. The kernel's values are a
// stable interface.
#ifndef LANDLOCK_ACCESS_FS_REFER
#define LANDLOCK_ACCESS_FS_REFER (1ULL << 13)
#endif
#ifndef LANDLOCK_ACCESS_FS_TRUNCATE
#define LANDLOCK_ACCESS_FS_TRUNCATE (1ULL << 14)
#endif
#ifndef LANDLOCK_ACCESS_FS_IOCTL_DEV
#define LANDLOCK_ACCESS_FS_IOCTL_DEV (1ULL << 15)
#endif
#ifndef LANDLOCK_ACCESS_NET_BIND_TCP
#define LANDLOCK_ACCESS_NET_BIND_TCP (1ULL << 0)
#endif
#ifndef LANDLOCK_ACCESS_NET_CONNECT_TCP
#define LANDLOCK_ACCESS_NET_CONNECT_TCP (1ULL << 1)
#endif
#ifndef LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET
#define LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET (1ULL << 0)
#endif
#ifndef LANDLOCK_SCOPE_SIGNAL
#define LANDLOCK_SCOPE_SIGNAL (1ULL << 1)
#endif

namespace {

// ---- Landlock ------------------------------------------------------------------------------

// The ruleset's attributes as the kernel takes them: the file rights (ABI 1), the network
// rights (ABI 4) and the scopes (ABI 6); the size passed says how many of them are meant.
struct RulesetAttr {
  std::uint64_t handledAccessFs = 0;
  std::uint64_t handledAccessNet = 0;
  std::uint64_t scoped = 0;
};

// The rights that apply to a file that is not a directory.
constexpr std::uint64_t kFileRights = LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_WRITE_FILE |
                                      LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_TRUNCATE |
                                      LANDLOCK_ACCESS_FS_IOCTL_DEV;

std::uint64_t HandledFsRights(int abi) {
  std::uint64_t rights = (LANDLOCK_ACCESS_FS_MAKE_SYM << 1) - 1;  // ABI 1: execute .. make_sym
  if (abi >= 2) rights |= LANDLOCK_ACCESS_FS_REFER;
  if (abi >= 3) rights |= LANDLOCK_ACCESS_FS_TRUNCATE;
  if (abi >= 5) rights |= LANDLOCK_ACCESS_FS_IOCTL_DEV;
  return rights;
}

std::uint64_t RightsFor(PlaceUse use, std::uint64_t handled) {
  constexpr std::uint64_t kRead = LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR;
  switch (use) {
    case PlaceUse::ReadWrite:
      return handled;
    case PlaceUse::ReadExecute:
      return kRead | LANDLOCK_ACCESS_FS_EXECUTE;
    case PlaceUse::ReadOnly:
      return kRead;
    case PlaceUse::RemoveEntry:
      return LANDLOCK_ACCESS_FS_REMOVE_FILE;
    case PlaceUse::RemoveDir:
      return LANDLOCK_ACCESS_FS_READ_DIR | LANDLOCK_ACCESS_FS_REMOVE_DIR;
  }
  return 0;
}

int LandlockAbiRaw() {
  const long abi =
      ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  return abi > 0 ? static_cast<int>(abi) : 0;
}

// The ruleset's descriptor, or -1.
int MakeRuleset(int abi) {
  RulesetAttr attr;
  attr.handledAccessFs = HandledFsRights(abi);
  std::size_t size = sizeof attr.handledAccessFs;
  if (abi >= 4) {
    // No rule grants a TCP port: the door binds and connects nothing once it serves the call
    // (its lines are open, a listening line only accepts).
    attr.handledAccessNet = LANDLOCK_ACCESS_NET_BIND_TCP | LANDLOCK_ACCESS_NET_CONNECT_TCP;
    size = offsetof(RulesetAttr, scoped);
  }
  if (abi >= 6) {
    attr.scoped = LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET | LANDLOCK_SCOPE_SIGNAL;
    size = sizeof attr;
  }
  return static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attr, size, 0));
}

void AddPlace(int ruleset, const ConfinePlace& place, std::uint64_t handled) {
  // O_PATH follows a symbolic link: the rule is for what the place leads to.
  const UniqueFd fd(::open(place.path.c_str(), O_PATH | O_CLOEXEC));
  if (!fd) return;  // missing: it stays missing
  struct stat st {};
  std::uint64_t rights = RightsFor(place.use, handled);
  if (::fstat(fd.Get(), &st) == 0 && !S_ISDIR(st.st_mode)) rights &= kFileRights;
  if (rights != 0) {
    landlock_path_beneath_attr beneath{};
    beneath.allowed_access = rights;
    beneath.parent_fd = fd.Get();
    (void)::syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &beneath, 0);
  }
}

// Sets the Landlock rules; the ABI they were made for, or why none were set.
Result<int> SetLandlock(const ConfineRules& rules) {
  int abi = LandlockAbiRaw();
  if (rules.landlockAbiLimit && *rules.landlockAbiLimit < abi) abi = *rules.landlockAbiLimit;
  if (abi <= 0) return Error{"file access rules (Landlock): this kernel offers none"};
  const UniqueFd ruleset(MakeRuleset(abi));
  if (!ruleset) return Error{std::string("file access rules (Landlock): ") + std::strerror(errno)};
  const std::uint64_t handled = HandledFsRights(abi);
  for (const ConfinePlace& place : rules.places) AddPlace(ruleset.Get(), place, handled);
  const long restricted = ::syscall(SYS_landlock_restrict_self, ruleset.Get(), 0);
  const int err = errno;
  if (restricted != 0)
    return Error{std::string("file access rules (Landlock): ") + std::strerror(err)};
  return abi;
}

// ---- seccomp -------------------------------------------------------------------------------

#if defined(__x86_64__)
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_X86_64;
constexpr bool kKnownArch = true;
#elif defined(__aarch64__)
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_AARCH64;
constexpr bool kKnownArch = true;
#else
constexpr std::uint32_t kAuditArch = 0;
constexpr bool kKnownArch = false;
#endif

// What the door itself uses and what the ordinary programs a batch file runs (the command
// interpreter, cat, ls, cp, dd, a script language) need: files, memory, processes, signals,
// time, waits, local sockets. A name the architecture does not have is left out.
const long kAllowed[] = {
// Files and directories (where they may be opened is Landlock's to say).
#ifdef __NR_open
    __NR_open,
#endif
#ifdef __NR_creat
    __NR_creat,
#endif
#ifdef __NR_stat
    __NR_stat,
#endif
#ifdef __NR_lstat
    __NR_lstat,
#endif
#ifdef __NR_access
    __NR_access,
#endif
#ifdef __NR_readlink
    __NR_readlink,
#endif
#ifdef __NR_getdents
    __NR_getdents,
#endif
#ifdef __NR_mkdir
    __NR_mkdir,
#endif
#ifdef __NR_rmdir
    __NR_rmdir,
#endif
#ifdef __NR_unlink
    __NR_unlink,
#endif
#ifdef __NR_rename
    __NR_rename,
#endif
#ifdef __NR_link
    __NR_link,
#endif
#ifdef __NR_symlink
    __NR_symlink,
#endif
#ifdef __NR_chmod
    __NR_chmod,
#endif
#ifdef __NR_chown
    __NR_chown,
#endif
#ifdef __NR_lchown
    __NR_lchown,
#endif
#ifdef __NR_utime
    __NR_utime,
#endif
#ifdef __NR_utimes
    __NR_utimes,
#endif
#ifdef __NR_futimesat
    __NR_futimesat,
#endif
#ifdef __NR_mknod
    __NR_mknod,
#endif
#ifdef __NR_dup2
    __NR_dup2,
#endif
#ifdef __NR_pipe
    __NR_pipe,
#endif
#ifdef __NR_poll
    __NR_poll,
#endif
#ifdef __NR_select
    __NR_select,
#endif
#ifdef __NR_epoll_create
    __NR_epoll_create,
#endif
#ifdef __NR_epoll_wait
    __NR_epoll_wait,
#endif
#ifdef __NR_eventfd
    __NR_eventfd,
#endif
#ifdef __NR_signalfd
    __NR_signalfd,
#endif
#ifdef __NR_inotify_init
    __NR_inotify_init,
#endif
#ifdef __NR_fork
    __NR_fork,
#endif
#ifdef __NR_vfork
    __NR_vfork,
#endif
#ifdef __NR_pause
    __NR_pause,
#endif
#ifdef __NR_alarm
    __NR_alarm,
#endif
#ifdef __NR_time
    __NR_time,
#endif
#ifdef __NR_getpgrp
    __NR_getpgrp,
#endif
#ifdef __NR_arch_prctl
    __NR_arch_prctl,
#endif
#ifdef __NR_getrlimit
    __NR_getrlimit,
#endif
#ifdef __NR_setrlimit
    __NR_setrlimit,
#endif
#ifdef __NR_sendfile
    __NR_sendfile,
#endif
#ifdef __NR_fadvise64
    __NR_fadvise64,
#endif
    __NR_read,
    __NR_write,
    __NR_readv,
    __NR_writev,
    __NR_pread64,
    __NR_pwrite64,
    __NR_preadv,
    __NR_pwritev,
    __NR_preadv2,
    __NR_pwritev2,
    __NR_openat,
    __NR_openat2,
    __NR_close,
    __NR_close_range,
    __NR_lseek,
    __NR_fstat,
    __NR_newfstatat,
    __NR_statx,
    __NR_statfs,
    __NR_fstatfs,
    __NR_faccessat,
    __NR_faccessat2,
    __NR_readlinkat,
    __NR_getdents64,
    __NR_mkdirat,
    __NR_unlinkat,
#ifdef __NR_renameat
    __NR_renameat,
#endif
    __NR_renameat2,
    __NR_linkat,
    __NR_symlinkat,
    __NR_fchmod,
    __NR_fchmodat,
    __NR_fchown,
    __NR_fchownat,
    __NR_utimensat,
    __NR_mknodat,
    __NR_truncate,
    __NR_ftruncate,
    __NR_fsync,
    __NR_fdatasync,
    __NR_sync_file_range,
    __NR_fallocate,
    __NR_flock,
    __NR_fcntl,
    __NR_dup,
    __NR_dup3,
    __NR_pipe2,
    __NR_getcwd,
    __NR_chdir,
    __NR_fchdir,
    __NR_umask,
    __NR_copy_file_range,
    __NR_splice,
    __NR_tee,
    __NR_readahead,
    __NR_getxattr,
    __NR_lgetxattr,
    __NR_fgetxattr,
    __NR_listxattr,
    __NR_llistxattr,
    __NR_flistxattr,
    __NR_inotify_init1,
    __NR_inotify_add_watch,
    __NR_inotify_rm_watch,
    __NR_memfd_create,
    // Memory.
    __NR_brk,
    __NR_mmap,
    __NR_munmap,
    __NR_mprotect,
    __NR_mremap,
    __NR_madvise,
    __NR_msync,
    __NR_mincore,
    __NR_membarrier,
    // Processes (clone is looked at below: no new namespaces).
    __NR_execve,
    __NR_execveat,
    __NR_exit,
    __NR_exit_group,
    __NR_wait4,
    __NR_waitid,
    __NR_kill,
    __NR_tkill,
    __NR_tgkill,
    __NR_getpid,
    __NR_getppid,
    __NR_gettid,
    __NR_getuid,
    __NR_geteuid,
    __NR_getgid,
    __NR_getegid,
    __NR_getresuid,
    __NR_getresgid,
    __NR_getgroups,
    __NR_getpgid,
    __NR_setpgid,
    __NR_getsid,
    __NR_setsid,
    __NR_prctl,
    __NR_set_tid_address,
    __NR_set_robust_list,
    __NR_get_robust_list,
    __NR_rseq,
    __NR_futex,
    __NR_sched_yield,
    __NR_sched_getaffinity,
    __NR_sched_getparam,
    __NR_sched_getscheduler,
    __NR_prlimit64,
    __NR_getrusage,
    __NR_times,
    __NR_sysinfo,
    __NR_uname,
    __NR_getrandom,
    __NR_getpriority,
    __NR_getcpu,
    __NR_capget,
    // Signals.
    __NR_rt_sigaction,
    __NR_rt_sigprocmask,
    __NR_rt_sigreturn,
    __NR_rt_sigsuspend,
    __NR_rt_sigpending,
    __NR_rt_sigtimedwait,
    __NR_rt_sigqueueinfo,
    __NR_sigaltstack,
    __NR_signalfd4,
    __NR_restart_syscall,
    // Time and timers.
    __NR_clock_gettime,
    __NR_clock_getres,
    __NR_clock_nanosleep,
    __NR_nanosleep,
    __NR_gettimeofday,
    __NR_setitimer,
    __NR_getitimer,
    __NR_timer_create,
    __NR_timer_settime,
    __NR_timer_gettime,
    __NR_timer_getoverrun,
    __NR_timer_delete,
    __NR_timerfd_create,
    __NR_timerfd_settime,
    __NR_timerfd_gettime,
    // Waiting.
    __NR_ppoll,
    __NR_pselect6,
    __NR_epoll_create1,
    __NR_epoll_ctl,
    __NR_epoll_pwait,
    __NR_epoll_pwait2,
    __NR_eventfd2,
    // Sockets: the lines and the view socket are open already; socket() is looked at below.
    __NR_socketpair,
    __NR_connect,
    __NR_accept,
    __NR_accept4,
    __NR_bind,
    __NR_listen,
    __NR_getsockname,
    __NR_getpeername,
    __NR_sendto,
    __NR_recvfrom,
    __NR_sendmsg,
    __NR_recvmsg,
    __NR_sendmmsg,
    __NR_recvmmsg,
    __NR_shutdown,
    __NR_setsockopt,
    __NR_getsockopt,
};

// New namespaces are a way around the rules; a process the door starts makes none.
constexpr std::uint32_t kNamespaceFlags = CLONE_NEWNS | CLONE_NEWUTS | CLONE_NEWIPC |
                                          CLONE_NEWUSER | CLONE_NEWPID | CLONE_NEWNET |
                                          CLONE_NEWCGROUP;

class Filter {
 public:
  void Load(std::uint32_t offset) { Add(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offset)); }
  void Return(std::uint32_t action) { Add(BPF_STMT(BPF_RET | BPF_K, action)); }
  // When the loaded word equals `value`: return `action`; else go on.
  void ReturnIf(std::uint32_t value, std::uint32_t action) {
    Add(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, value, 0, 1));
    Return(action);
  }
  // When the loaded word has any of `bits`: return `action`; else go on.
  void ReturnIfAny(std::uint32_t bits, std::uint32_t action) {
    Add(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, bits, 0, 1));
    Return(action);
  }
  // When the loaded word is not `value`: return `action`; else go on.
  void ReturnUnless(std::uint32_t value, std::uint32_t action) {
    Add(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, value, 1, 0));
    Return(action);
  }
  // When the loaded word is not `value`: skip the next `count` instructions.
  void SkipUnless(std::uint32_t value, std::uint8_t count) {
    Add(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, value, 0, count));
  }
  // When the loaded word lies in [first, last]: return `action`; else go on.
  void ReturnIfIn(std::uint32_t first, std::uint32_t last, std::uint32_t action) {
    Add(BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, first, 0, 2));
    Add(BPF_JUMP(BPF_JMP | BPF_JGT | BPF_K, last, 1, 0));
    Return(action);
  }
  // When the loaded word is at least `value`: go to the place a later Land() marks; else go
  // on. Returns the jump to mark.
  std::size_t JumpIfAtLeast(std::uint32_t value) {
    Add(BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, value, 0, 1));
    Add(BPF_STMT(BPF_JMP | BPF_JA, 0));
    return code_.size() - 1;
  }
  // The jump `from` lands here.
  void Land(std::size_t from) {
    code_[from].k = static_cast<std::uint32_t>(code_.size() - from - 1);
  }
  std::vector<sock_filter>& code() { return code_; }

 private:
  void Add(sock_filter f) { code_.push_back(f); }
  std::vector<sock_filter> code_;
};

constexpr std::uint32_t kAllow = SECCOMP_RET_ALLOW;
constexpr std::uint32_t Errno(int err) {
  return SECCOMP_RET_ERRNO | (static_cast<std::uint32_t>(err) & SECCOMP_RET_DATA);
}
constexpr std::uint32_t kDeny = Errno(EPERM);

std::uint32_t ArgLow(int n) {
  return static_cast<std::uint32_t>(offsetof(seccomp_data, args) + 8 * n);
}

// The allowed calls as runs of consecutive numbers, in order.
const std::vector<std::pair<std::uint32_t, std::uint32_t>>& AllowedRuns() {
  static const std::vector<std::pair<std::uint32_t, std::uint32_t>> runs = [] {
    std::vector<std::uint32_t> numbers;
    for (long nr : kAllowed) numbers.push_back(static_cast<std::uint32_t>(nr));
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    std::vector<std::pair<std::uint32_t, std::uint32_t>> made;
    for (std::uint32_t nr : numbers) {
      if (!made.empty() && made.back().second + 1 == nr)
        made.back().second = nr;
      else
        made.emplace_back(nr, nr);
    }
    return made;
  }();
  return runs;
}

// The allow list as a search tree over the runs [lo, hi): a call is looked up in a few steps,
// not compared with every entry. That keeps the filter cheap to install too: the kernel runs it
// once for every call number when it is attached, to learn which calls it may let through
// without running it again.
void AllowTree(Filter& f, const std::vector<std::pair<std::uint32_t, std::uint32_t>>& runs,
               std::size_t lo, std::size_t hi) {
  if (hi - lo <= 2) {
    for (std::size_t i = lo; i < hi; ++i) f.ReturnIfIn(runs[i].first, runs[i].second, kAllow);
    f.Return(kDeny);
    return;
  }
  const std::size_t mid = lo + (hi - lo) / 2;
  const std::size_t upper = f.JumpIfAtLeast(runs[mid].first);
  AllowTree(f, runs, lo, mid);
  f.Land(upper);
  AllowTree(f, runs, mid, hi);
}

std::vector<sock_filter> BuildFilter() {
  Filter f;
  // A call made as another architecture's (a 32-bit program) is refused.
  f.Load(offsetof(seccomp_data, arch));
  f.ReturnUnless(kAuditArch, kDeny);
  f.Load(offsetof(seccomp_data, nr));
#if defined(__x86_64__)
  // The x32 calls of the same architecture carry this bit: none of them is allowed.
  f.ReturnIfAny(__X32_SYSCALL_BIT, kDeny);
#endif
  // socket(): only local ones, for the view socket's viewers and the system logger.
  f.SkipUnless(__NR_socket, 4);
  f.Load(ArgLow(0));
  f.ReturnIf(AF_UNIX, kAllow);
  f.Return(kDeny);
  f.Load(offsetof(seccomp_data, nr));
  // ioctl(): everything but pushing bytes into a terminal's input as if typed there.
  f.SkipUnless(__NR_ioctl, 6);
  f.Load(ArgLow(1));
  f.ReturnIf(TIOCSTI, kDeny);
  f.ReturnIf(TIOCLINUX, kDeny);
  f.Return(kAllow);
  f.Load(offsetof(seccomp_data, nr));
  // clone(): threads and processes, no new namespaces. clone3's flags lie in memory the filter
  // cannot read: it answers "not implemented", which sends the C library back to clone().
  f.SkipUnless(__NR_clone, 4);
  f.Load(ArgLow(0));
  f.ReturnIfAny(kNamespaceFlags, kDeny);
  f.Return(kAllow);
  f.Load(offsetof(seccomp_data, nr));
  f.ReturnIf(__NR_clone3, Errno(ENOSYS));
  AllowTree(f, AllowedRuns(), 0, AllowedRuns().size());
  return std::move(f.code());
}

Status SetSeccomp() {
  if (!kKnownArch) return Error{"the system call filter (seccomp): not made for this architecture"};
  std::vector<sock_filter> code = BuildFilter();
  sock_fprog prog{};
  prog.len = static_cast<unsigned short>(code.size());
  prog.filter = code.data();
  if (::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog, 0, 0) != 0)
    return Error{std::string("the system call filter (seccomp): ") + std::strerror(errno)};
  return Ok();
}

}  // namespace

int KernelLandlockAbi() {
  return LandlockAbiRaw();
}

std::string ConfineOutcome::NotSetLine() const {
  if (notSet.empty()) return {};
  std::string line = "the door runs less confined than it would: this system could not set ";
  for (std::size_t i = 0; i < notSet.size(); ++i) line += (i ? "; " : "") + notSet[i];
  return line + " (JOINDOOR_CONFINE=off turns the confinement off altogether)";
}

ConfineOutcome ConfineThisProcess(const ConfineRules& rules) {
  ConfineOutcome outcome;
  outcome.noNewPrivs = ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0;
  if (!outcome.noNewPrivs)
    outcome.notSet.push_back(std::string("no new privileges: ") + std::strerror(errno));
  // Landlock wants no new privileges (or a privilege the door should not have) first.
  if (outcome.noNewPrivs) {
    const Result<int> abi = SetLandlock(rules);
    if (!abi) {
      outcome.notSet.push_back(abi.error().message);
    } else {
      outcome.landlockAbi = *abi;
      if (*abi < 3)
        outcome.notSet.push_back(
            "the rule against truncating files outside the door's places (Landlock ABI 3; this "
            "kernel offers ABI " +
            std::to_string(*abi) + ")");
    }
  }
  const Status filtered = SetSeccomp();
  outcome.seccomp = filtered.ok();
  if (!filtered) outcome.notSet.push_back(filtered.error().message);
  return outcome;
}

std::vector<ConfinePlace> SystemPlaces(bool ttyConsole) {
  std::vector<ConfinePlace> places;
  // The command interpreter and what a batch file runs, with their libraries; terminfo lives
  // under /usr/share and /lib/terminfo.
  for (const char* dir : {"/usr", "/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32"})
    places.push_back({dir, PlaceUse::ReadExecute});
  for (const char* file : {"/etc/localtime", "/etc/ld.so.cache", "/etc/terminfo"})
    places.push_back({file, PlaceUse::ReadOnly});
  places.push_back({"/dev/null", PlaceUse::ReadWrite});
  places.push_back({"/dev/zero", PlaceUse::ReadOnly});
  places.push_back({"/dev/urandom", PlaceUse::ReadOnly});
  if (ttyConsole) places.push_back({"/dev/tty", PlaceUse::ReadWrite});
  return places;
}

Confinement::Confinement(Mode mode, Resolver resolve) : mode_(mode), resolve_(std::move(resolve)) {}

void Confinement::Allow(std::string hostPath, PlaceUse use) {
  if (mode_ == Mode::Off || applied_ || hostPath.empty()) return;
  rules_.places.push_back({std::move(hostPath), use});
}

void Confinement::AllowBoardPlace(const ShortStr& dosPath) {
  if (mode_ == Mode::Off || applied_ || dosPath.empty() || !resolve_) return;
  if (std::optional<std::string> host = resolve_(dosPath)) Allow(std::move(*host));
}

void Confinement::Apply() {
  if (!Pending()) return;
  applied_ = true;
  outcome_ = ConfineThisProcess(rules_);
  if (trace_ && trace_->On(TraceKind::Files)) {
    std::string places;
    for (const ConfinePlace& place : rules_.places)
      places += (places.empty() ? "" : ", ") + place.path;
    trace_->Note(TraceKind::Files, "confined (Landlock ABI " +
                                       std::to_string(outcome_.landlockAbi) + ", seccomp " +
                                       (outcome_.seccomp ? "on" : "off") + "): " + places);
  }
  if (const std::string line = outcome_.NotSetLine(); !line.empty()) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
  }
  if (when_applied_) when_applied_();
}
