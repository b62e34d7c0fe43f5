/*
 * Attempts file, shell, socket and kernel operations from within a process and records each as 0
 * or an error number. InChild gives such attempts a forked process with its own environment and
 * directory, and brings the results back through a pipe as text, one per line. The `what` label is
 * the key shared by the results, the expected table and ErrorOf, so its wording must match in all
 * three.
 */
#include "platform/testing/confined_child.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/core/unique_fd.h"

namespace {

// The return value is taken before `fd` closes, so errno is still the one open() set. The 0600
// counts only when O_CREAT makes the file.
int OpenFor(const std::string& path, int flags) {
  const UniqueFd fd(::open(path.c_str(), flags | O_CLOEXEC, 0600));
  return fd ? 0 : errno;
}

// A shell as a batch file's interpreter runs it: 0 when the command worked, else EACCES.
int Shell(const std::string& command) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The shell's own complaint about a refused redirect is not the test's output.
    const std::string quiet = "exec 2>/dev/null; " + command;
    ::execl("/bin/sh", "sh", "-c", quiet.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  // ECHILD keeps a shell that could not be started or waited for apart from a command that failed.
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return ECHILD;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : EACCES;
}

int NewSocket(int family, int type) {
  const UniqueFd fd(::socket(family, type, 0));
  return fd ? 0 : errno;
}

// Success is any result from 0 up, not just 0: add_key, for one, returns the new key's positive
// serial number.
int Call(long result) {
  return result >= 0 ? 0 : errno;
}

}  // namespace

// The attempts are real: where allowed, they leave files behind and change the calling process for
// good (traced, in a new user namespace), so this belongs in a process that can be thrown away.
std::vector<ProbeResult> ProbeFromInside(const ProbeTargets& t) {
  std::vector<ProbeResult> r;
  r.push_back({"read a board file", OpenFor(t.board + "/CONFIG.1", O_RDONLY)});
  r.push_back({"make a board file", OpenFor(t.board + "/made.txt", O_WRONLY | O_CREAT)});
  // Without such a place the entry is missing altogether, and ErrorOf gives nullopt for it;
  // kConfinedProbes has no row for it either.
  if (!t.elsewhere.empty())
    r.push_back({"read a place a record names", OpenFor(t.elsewhere + "/named.txt", O_RDONLY)});
  r.push_back({"read /etc/passwd", OpenFor("/etc/passwd", O_RDONLY)});
  r.push_back({"read /etc/hostname", OpenFor("/etc/hostname", O_RDONLY)});
  r.push_back({"read a file no record names", OpenFor(t.outside + "/secret.txt", O_RDONLY)});
  r.push_back({"make a file in /tmp",
               OpenFor("/tmp/joindoor-probe-" + std::to_string(::getpid()), O_WRONLY | O_CREAT)});
  r.push_back(
      {"append to ~/.profile", OpenFor(t.home + "/.profile", O_WRONLY | O_CREAT | O_APPEND)});
  r.push_back({"a shell writes in the board", Shell("echo made > '" + t.board + "/by-shell.txt'")});
  r.push_back({"a shell redirects outside the board",
               Shell("echo made > '" + t.outside + "/by-shell.txt'")});
  r.push_back({"a new AF_INET socket", NewSocket(AF_INET, SOCK_STREAM)});
  r.push_back({"a new AF_INET6 socket", NewSocket(AF_INET6, SOCK_DGRAM)});
  r.push_back({"a new AF_UNIX socket", NewSocket(AF_UNIX, SOCK_DGRAM)});
  r.push_back({"ptrace", Call(::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr))});
  r.push_back({"a kernel keyring", Call(::syscall(SYS_add_key, "user", "jd", "x", 1, -2))});
  r.push_back({"bpf", Call(::syscall(SYS_bpf, 0, nullptr, 0))});
  // Null parameters cannot succeed even where the call is allowed, so the error number matters,
  // not the mere failure: EFAULT would mean the kernel got as far as reading them.
  r.push_back({"io_uring", Call(::syscall(SYS_io_uring_setup, 1, nullptr))});
  r.push_back({"a mount", Call(::syscall(SYS_mount, "none", "/mnt", "tmpfs", 0, nullptr))});
  r.push_back({"a new user namespace", Call(::syscall(SYS_unshare, CLONE_NEWUSER))});
  return r;
}

const std::vector<ProbeExpected> kConfinedProbes = {
    {"read a board file", 0},
    {"make a board file", 0},
    {"read /etc/passwd", EACCES},
    {"read /etc/hostname", EACCES},
    {"read a file no record names", EACCES},
    {"make a file in /tmp", EACCES},
    {"append to ~/.profile", EACCES},
    {"a shell writes in the board", 0},
    {"a shell redirects outside the board", EACCES},
    {"a new AF_INET socket", EPERM},
    {"a new AF_INET6 socket", EPERM},
    {"a new AF_UNIX socket", 0},
    {"ptrace", EPERM},
    {"a kernel keyring", EPERM},
    {"bpf", EPERM},
    {"io_uring", EPERM},
    {"a mount", EPERM},
    {"a new user namespace", EPERM},
};

// nullopt means the attempt was not made, while 0 means it succeeded. The first of several equal
// labels wins.
std::optional<int> ErrorOf(const std::vector<ProbeResult>& results, const std::string& what) {
  for (const ProbeResult& r : results)
    if (r.what == what) return r.error;
  return std::nullopt;
}

// Gives nullopt when the pipe or fork fails, or when the child ends without reporting anything, as
// after a failed chdir.
std::optional<std::vector<ProbeResult>> InChild(const std::vector<std::string>& env,
                                                const std::string& dir,
                                                const std::function<void(ProbeReport)>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return std::nullopt;
  UniqueFd readEnd(fds[0]), writeEnd(fds[1]);
  const pid_t pid = ::fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    readEnd.Reset();  // the child ends with _exit: nothing of it is left to close the rest
    // putenv keeps the pointer it is given, hence a copy that is never freed.
    for (const std::string& e : env) ::putenv(::strdup(e.c_str()));
    if (::chdir(dir.c_str()) != 0) ::_exit(120);
    const int out = writeEnd.Get();
    body([out](const std::vector<ProbeResult>& results) {
      std::string text;
      for (const ProbeResult& r : results) text += std::to_string(r.error) + " " + r.what + "\n";
      (void)!::write(out, text.data(), text.size());
    });
    ::_exit(0);
  }
  // While the parent holds a write end, the read loop below would never see end of file.
  writeEnd.Reset();
  std::string text;
  char buf[1024];
  // Reading comes before waitpid: a child blocked on a full pipe could otherwise never exit.
  for (ssize_t n; (n = ::read(readEnd.Get(), buf, sizeof buf)) > 0;)
    text.append(buf, static_cast<std::size_t>(n));
  readEnd.Reset();
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (text.empty()) return std::nullopt;
  std::vector<ProbeResult> results;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t end = text.find('\n', pos);
    const std::string line = text.substr(pos, end - pos);
    pos = end == std::string::npos ? text.size() : end + 1;
    // Labels hold spaces themselves, so only the first one splits: "13 read /etc/passwd" gives 13
    // and "read /etc/passwd".
    const std::size_t space = line.find(' ');
    results.push_back({line.substr(space + 1), std::atoi(line.substr(0, space).c_str())});
  }
  return results;
}
