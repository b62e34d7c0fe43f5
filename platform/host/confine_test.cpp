#include "platform/host/confine.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/testing/test_dir.h"

namespace {

// What one attempt made from inside the confined child gave: 0, or the errno it failed with.
struct Attempt {
  const char* what;
  int (*run)(const std::string& board, const std::string& outside);
  int expected;  // 0, or the errno a confined child gets
};

int Errno(bool ok) {
  return ok ? 0 : errno;
}

int OpenFor(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  ::close(fd);
  return 0;
}

// A shell run from inside, as a batch file's interpreter is: its exit status, 0 when the
// command worked.
int Shell(const std::string& command) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

const std::vector<Attempt>& Attempts() {
  static const std::vector<Attempt> attempts = {
      {"read a board file", [](const std::string& b, const std::string&) {
         return OpenFor(b + "/CONFIG.1", O_RDONLY);
       }, 0},
      {"make a board file", [](const std::string& b, const std::string&) {
         return OpenFor(b + "/new.txt", O_WRONLY | O_CREAT);
       }, 0},
      {"read /etc/passwd", [](const std::string&, const std::string&) {
         return OpenFor("/etc/passwd", O_RDONLY);
       }, EACCES},
      {"read /etc/hostname", [](const std::string&, const std::string&) {
         return OpenFor("/etc/hostname", O_RDONLY);
       }, EACCES},
      {"read a file no record names", [](const std::string&, const std::string& o) {
         return OpenFor(o + "/secret.txt", O_RDONLY);
       }, EACCES},
      {"write into a directory no record names", [](const std::string&, const std::string& o) {
         return OpenFor(o + "/.profile", O_WRONLY | O_CREAT | O_APPEND);
       }, EACCES},
      {"a shell writes inside the board", [](const std::string& b, const std::string&) {
         return Shell("echo made > '" + b + "/by-shell.txt'");
       }, 0},
      {"a shell redirects outside the board", [](const std::string&, const std::string& o) {
         return Shell("echo made > '" + o + "/by-shell.txt'") == 0 ? 0 : EACCES;
       }, EACCES},
      {"a new AF_INET socket", [](const std::string&, const std::string&) {
         const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
         return fd < 0 ? errno : (::close(fd), 0);
       }, EPERM},
      {"a new AF_INET6 socket", [](const std::string&, const std::string&) {
         const int fd = ::socket(AF_INET6, SOCK_DGRAM, 0);
         return fd < 0 ? errno : (::close(fd), 0);
       }, EPERM},
      {"a new AF_UNIX socket (viewers, the logger)", [](const std::string&, const std::string&) {
         const int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
         return fd < 0 ? errno : (::close(fd), 0);
       }, 0},
      {"ptrace", [](const std::string&, const std::string&) {
         return Errno(::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) == 0);
       }, EPERM},
      {"a kernel keyring", [](const std::string&, const std::string&) {
         return Errno(::syscall(SYS_add_key, "user", "jd", "x", 1, -2) >= 0);
       }, EPERM},
      {"bpf", [](const std::string&, const std::string&) {
         return Errno(::syscall(SYS_bpf, 0, nullptr, 0) >= 0);
       }, EPERM},
      {"io_uring", [](const std::string&, const std::string&) {
         return Errno(::syscall(SYS_io_uring_setup, 1, nullptr) >= 0);
       }, EPERM},
      {"a mount", [](const std::string&, const std::string&) {
         return Errno(::syscall(SYS_mount, "none", "/mnt", "tmpfs", 0, nullptr) == 0);
       }, EPERM},
      {"a new user namespace", [](const std::string&, const std::string&) {
         return Errno(::syscall(SYS_unshare, CLONE_NEWUSER) == 0);
       }, EPERM},
  };
  return attempts;
}

// Runs every attempt in a child confined by `rules`; the errno each gave, in order, or nothing
// when the child did not report.
std::vector<int> FromConfinedChild(const ConfineRules& rules, const std::string& board,
                                   const std::string& outside, ConfineOutcome* outcome) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    const ConfineOutcome got = ConfineThisProcess(rules);
    std::string report = std::to_string(got.landlockAbi) + " " + (got.seccomp ? "1" : "0") + " " +
                         (got.noNewPrivs ? "1" : "0") + "\n" + got.NotSetLine() + "\n";
    for (const Attempt& a : Attempts()) report += std::to_string(a.run(board, outside)) + "\n";
    (void)!::write(pipe_fds[1], report.data(), report.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string text;
  char buf[512];
  for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) text.append(buf, n);
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  std::vector<int> results;
  std::size_t pos = 0;
  const auto line = [&] {
    const std::size_t end = text.find('\n', pos);
    std::string l = text.substr(pos, end - pos);
    pos = end == std::string::npos ? text.size() : end + 1;
    return l;
  };
  const std::string head = line();
  if (outcome) {
    outcome->landlockAbi = std::atoi(head.c_str());
    outcome->seccomp = head.find(" 1 ") != std::string::npos;
    outcome->notSet.clear();
    if (std::string notSet = line(); !notSet.empty()) outcome->notSet.push_back(notSet);
  } else {
    line();
  }
  while (pos < text.size()) results.push_back(std::atoi(line().c_str()));
  return results;
}

class ConfineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    board_.WriteFile("board/CONFIG.1", "config");
    board_.WriteFile("outside/secret.txt", "not for the door");
  }
  std::string Board() const { return board_.Host("board"); }
  std::string Outside() const { return board_.Host("outside"); }
  // The rules a door on this board sets: the board, and what every door needs.
  ConfineRules Rules() const {
    ConfineRules rules;
    rules.places = SystemPlaces(false);
    rules.places.push_back({Board(), PlaceUse::ReadWrite});
    return rules;
  }
  TestDir board_;
};

TEST_F(ConfineTest, CodeInsideTheConfinedDoorReachesOnlyTheBoard) {
  if (KernelLandlockAbi() == 0) GTEST_SKIP() << "this kernel has no Landlock";
  ConfineOutcome outcome;
  const std::vector<int> results = FromConfinedChild(Rules(), Board(), Outside(), &outcome);
  EXPECT_EQ(outcome.landlockAbi, KernelLandlockAbi());
  EXPECT_TRUE(outcome.notSet.empty()) << outcome.notSet.front();
  ASSERT_EQ(results.size(), Attempts().size());
  for (std::size_t i = 0; i < results.size(); ++i)
    EXPECT_EQ(results[i], Attempts()[i].expected) << Attempts()[i].what;
  EXPECT_TRUE(board_.Exists("board/by-shell.txt"));
  EXPECT_FALSE(board_.Exists("outside/by-shell.txt"));
  EXPECT_FALSE(board_.Exists("outside/.profile"));
}

TEST_F(ConfineTest, WithoutLandlockTheSystemCallsAreStillFilteredAndTheLineSaysSo) {
  ConfineRules rules = Rules();
  rules.landlockAbiLimit = 0;  // as on a kernel without Landlock
  ConfineOutcome outcome;
  const std::vector<int> results = FromConfinedChild(rules, Board(), Outside(), &outcome);
  EXPECT_EQ(outcome.landlockAbi, 0);
  ASSERT_EQ(outcome.notSet.size(), 1u);
  EXPECT_NE(outcome.notSet[0].find("Landlock"), std::string::npos) << outcome.notSet[0];
  EXPECT_NE(outcome.notSet[0].find("JOINDOOR_CONFINE=off"), std::string::npos)
      << outcome.notSet[0];
  ASSERT_EQ(results.size(), Attempts().size());
  for (std::size_t i = 0; i < results.size(); ++i) {
    // The files are open to the door's user as unconfined; the system calls stay filtered.
    const int expected = Attempts()[i].expected == EACCES ? 0 : Attempts()[i].expected;
    if (std::string(Attempts()[i].what).find("/etc") != std::string::npos) continue;
    EXPECT_EQ(results[i], expected) << Attempts()[i].what;
  }
}

TEST(ConfineOutcomeTest, NotSetLineNamesEachPartAndTheSetting) {
  ConfineOutcome all;
  EXPECT_EQ(all.NotSetLine(), "");
  ConfineOutcome some;
  some.notSet = {"file access rules (Landlock): this kernel offers none", "seccomp: x"};
  const std::string line = some.NotSetLine();
  EXPECT_NE(line.find("Landlock): this kernel offers none; seccomp: x"), std::string::npos);
  EXPECT_NE(line.find("JOINDOOR_CONFINE=off"), std::string::npos);
}

TEST(ConfinementTest, OffGathersNothingAndAppliesNothing) {
  Confinement off(Confinement::Mode::Off, nullptr);
  off.Allow("/somewhere");
  off.Apply();
  EXPECT_FALSE(off.Pending());
  EXPECT_FALSE(off.Applied());
  EXPECT_TRUE(off.Rules().places.empty());
}

TEST(ConfinementTest, BoardPlacesAreResolvedAndMissingOnesPassedOver) {
  Confinement on(Confinement::Mode::On, [](const ShortStr& dos) -> std::optional<std::string> {
    if (dos == ShortStr("C:\\BBS")) return std::string("/srv/bbs");
    return std::nullopt;
  });
  on.AllowBoardPlace("C:\\BBS");
  on.AllowBoardPlace("C:\\MISSING");
  on.AllowBoardPlace("");
  ASSERT_EQ(on.Rules().places.size(), 1u);
  EXPECT_EQ(on.Rules().places[0].path, "/srv/bbs");
  EXPECT_EQ(on.Rules().places[0].use, PlaceUse::ReadWrite);
  EXPECT_TRUE(on.Pending());
}

}  // namespace
