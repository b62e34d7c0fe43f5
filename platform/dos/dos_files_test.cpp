#include "platform/dos/dos_files.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include "platform/dos/process.h"
#include "platform/testing/test_dir.h"

namespace {

struct DosFilesFixture : ::testing::Test {
  TestDir dir;
  Process process{{"joindoor"},
                  {"JOINDOOR_DRIVE_C=" + dir.Path(), "joindoor_drive_d=" + dir.Host("BBS")}};
  DosFiles dos{process};

  void SetUp() override {
    dir.WriteFile("BBS/Config.1", "config");
    dir.WriteFile("BBS/Node1/KVDOOR.1", "door");
    dir.WriteFile("amb/Data.txt", "mixed");
    dir.WriteFile("amb/DATA.TXT", "upper");
    dir.WriteFile("amb/Only.one", "one");
  }
  // A host path with its separators turned into DOS ones.
  std::string Backslashed(const std::string& host) {
    std::string out = host;
    for (char& c : out)
      if (c == '/') c = '\\';
    return out;
  }
};

TEST_F(DosFilesFixture, PathResolver) {
  struct Case {
    std::string path;
    PathUse use;
    std::uint16_t error;
    std::string host;  // inside the test directory
  };
  const Case cases[] = {
      {"C:\\BBS\\NODE1\\kvdoor.1", PathUse::Existing, 0, "BBS/Node1/KVDOOR.1"},
      {"c:/bbs//node1\\\\KVDOOR.1", PathUse::Existing, 0, "BBS/Node1/KVDOOR.1"},
      {"C:\\\\BBS\\/CONFIG.1", PathUse::Existing, 0, "BBS/Config.1"},
      {"D:CONFIG.1", PathUse::Existing, 0, "BBS/Config.1"},
      {"d:\\config.1", PathUse::Existing, 0, "BBS/Config.1"},
      {"E:\\CONFIG.1", PathUse::Existing, dos::kInvalidDrive, ""},
      {"E:\\CONFIG.1", PathUse::Create, dos::kInvalidDrive, ""},
      {"C:\\NOPE\\X", PathUse::Existing, dos::kPathNotFound, ""},
      {"C:\\NOPE\\X", PathUse::Create, dos::kPathNotFound, ""},
      {"C:\\BBS\\CONFIG.1\\X", PathUse::Existing, dos::kPathNotFound, ""},
      {"C:\\BBS\\MISSING", PathUse::Existing, dos::kFileNotFound, ""},
      {"C:\\BBS\\MISSING", PathUse::Create, 0, "BBS/MISSING"},
      {"C:\\bbs\\node1\\kvdoor.1", PathUse::Create, 0, "BBS/Node1/KVDOOR.1"},
      {"C:\\AMB\\Data.txt", PathUse::Existing, 0, "amb/Data.txt"},
      {"C:\\AMB\\DATA.TXT", PathUse::Existing, 0, "amb/DATA.TXT"},
      {"C:\\AMB\\data.txt", PathUse::Existing, dos::kFileNotFound, ""},
      {"C:\\AMB\\data.txt", PathUse::Create, 0, "amb/data.txt"},
      {"C:\\AMB\\ONLY.ONE", PathUse::Existing, 0, "amb/Only.one"},
      {"C:\\BBS\\.\\NODE1\\..\\CONFIG.1", PathUse::Existing, 0, "BBS/./Node1/../Config.1"},
      {"", PathUse::Existing, dos::kFileNotFound, ""},
      {std::string("C:\\BBS\\CONFIG.1\0\\..\\X", 20), PathUse::Existing, 0, "BBS/Config.1"},
      {Backslashed(dir.Host("BBS/CONFIG.1")), PathUse::Existing, 0, "BBS/Config.1"},
      {"/" + dir.Host("bbs//config.1"), PathUse::Existing, 0, "BBS/Config.1"},
  };
  for (const Case& c : cases) {
    auto r = dos.HostPath(ShortStr(c.path), c.use);
    EXPECT_EQ(r.error, c.error) << c.path;
    if (c.error == 0) {
      // A leading run of separators on a host path starts at the root all the same.
      std::string got = r.value;
      while (got.rfind("//", 0) == 0) got.erase(0, 1);
      EXPECT_EQ(got, dir.Host(c.host)) << c.path;
    }
  }
}

TEST_F(DosFilesFixture, RelativePathsStartAtTheCurrentDirectory) {
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(dir.Host("BBS").c_str()), 0);
  auto r = dos.HostPath("node1\\KVDOOR.1", PathUse::Existing);
  auto missing = dos.HostPath("nope\\x", PathUse::Existing);
  ASSERT_EQ(chdir(old), 0);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(r.value, "Node1/KVDOOR.1");
  EXPECT_EQ(missing.error, dos::kPathNotFound);
}

TEST_F(DosFilesFixture, FindFirstSeesRegularFilesOnly) {
  struct Case {
    const char* pattern;
    bool found;
  };
  const Case cases[] = {
      {"C:\\BBS\\CONFIG.1", true},
      {"C:\\BBS\\config.1", true},
      {"C:\\BBS", false},
      {"C:\\BBS\\NODE1", false},
      {"C:\\BBS\\*.1", true},
      {"C:\\BBS\\*.2", false},
      {"C:\\BBS\\C?NFIG.1", true},
      {"C:\\BBS\\C?NFIG.", false},
      {"C:\\BBS\\NODE1\\*.*", true},
      {"C:\\*.*", false},
      {"C:\\*", false},
      {"C:\\AMB\\data.txt", false},
      {"C:\\AMB\\d*", true},
      {"C:\\AMB\\only.*", true},
      {"C:\\NOPE\\*.*", false},
      {"Q:\\CONFIG.1", false},
      {"D:*.1", true},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(dos.FindFirst(c.pattern), c.found) << c.pattern;
}

TEST_F(DosFilesFixture, OpenReadWriteSeekAndCut) {
  auto h = dos.Open("C:\\BBS\\config.1", dos::kModeShared);
  ASSERT_TRUE(h.ok());
  char buf[16] = {};
  auto got = dos.Read(h.value, buf, sizeof buf);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(std::string(buf, got.value), "config");
  EXPECT_EQ(dos.Seek(h.value, 3, SeekFrom::Start).value, 3u);
  EXPECT_EQ(dos.Write(h.value, "FIG!", 4).value, 4u);
  EXPECT_EQ(dos.Seek(h.value, -2, SeekFrom::End).value, 5u);
  auto cut = dos.Write(h.value, nullptr, 0);
  EXPECT_TRUE(cut.ok());
  EXPECT_EQ(dos.Close(h.value), 0);
  EXPECT_EQ(dir.ReadFile("BBS/Config.1"), "conFI");

  EXPECT_EQ(dos.Open("C:\\BBS\\NODE1", dos::kModeReadWrite).error, dos::kAccessDenied);
  EXPECT_EQ(dos.Open("C:\\BBS\\NOFILE", dos::kModeReadWrite).error, dos::kFileNotFound);
  EXPECT_EQ(dos.Open("C:\\NODIR\\NOFILE", dos::kModeReadWrite).error, dos::kPathNotFound);
  EXPECT_EQ(dos.Open("Z:\\NOFILE", dos::kModeReadWrite).error, dos::kInvalidDrive);

  // Create truncates the existing file of another spelling rather than adding a second one.
  auto c = dos.Create("c:\\bbs\\node1\\kvdoor.1");
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(dos.Write(c.value, "x", 1).value, 1u);
  EXPECT_EQ(dos.Close(c.value), 0);
  EXPECT_EQ(dir.List("BBS/Node1"), "KVDOOR.1");
  EXPECT_EQ(dir.ReadFile("BBS/Node1/KVDOOR.1"), "x");
}

TEST_F(DosFilesFixture, ReplaceFileKeepsSpellingAndPermissionsAndLeavesNoTemporary) {
  ASSERT_EQ(chmod(dir.Host("BBS/Node1/KVDOOR.1").c_str(), 0640), 0);
  EXPECT_EQ(dos.ReplaceFile("c:\\bbs\\node1\\kvdoor.1", "new image", 9), 0);
  EXPECT_EQ(dir.ReadFile("BBS/Node1/KVDOOR.1"), "new image");
  EXPECT_EQ(dir.List("BBS/Node1"), "KVDOOR.1");
  struct stat st {};
  ASSERT_EQ(stat(dir.Host("BBS/Node1/KVDOOR.1").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  EXPECT_EQ(dos.ReplaceFile("C:\\BBS\\NODE1\\KVDOOR.2", "two", 3), 0);
  EXPECT_EQ(dir.ReadFile("BBS/Node1/KVDOOR.2"), "two");
  EXPECT_EQ(dos.ReplaceFile("C:\\NOPE\\KVDOOR.2", "two", 3), dos::kPathNotFound);
  EXPECT_EQ(dos.ReplaceFile("C:\\BBS\\NODE1", "two", 3), dos::kAccessDenied);
}

TEST_F(DosFilesFixture, AFullDiskLeavesTheOldFileAsItWas) {
  // A file size limit makes every write past it fail as a full disk does.
  const std::string old_image(1453, 'o');
  dir.WriteFile("BBS/Node1/KVDOOR.1", old_image);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 100;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const std::string new_image(1453, 'n');
  const std::uint16_t error = dos.ReplaceFile("C:\\BBS\\NODE1\\KVDOOR.1", new_image.data(), 1453);
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, old_handler);
  EXPECT_EQ(error, dos::kDiskWrite);
  EXPECT_EQ(dir.ReadFile("BBS/Node1/KVDOOR.1"), old_image);
  EXPECT_EQ(dir.List("BBS/Node1"), "KVDOOR.1");
}

TEST_F(DosFilesFixture, ADirectoryWithoutRoomForATemporaryGetsTheFileOverwritten) {
  // The directory may not be added to, the file may be written. Root may always add, so as
  // root the replace runs in a child that has become an ordinary user.
  dir.WriteFile("locked/KVDOOR.1", std::string(20, 'o'));
  ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(dir.Host("locked/KVDOOR.1").c_str(), 0666), 0);
  ASSERT_EQ(chmod(dir.Host("locked").c_str(), 0555), 0);
  auto replace = [&] { return dos.ReplaceFile("C:\\LOCKED\\kvdoor.1", "new", 3); };
  if (geteuid() == 0) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(99);
      _exit(replace());
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  } else {
    EXPECT_EQ(replace(), 0);
  }
  chmod(dir.Host("locked").c_str(), 0755);
  EXPECT_EQ(dir.ReadFile("locked/KVDOOR.1"), "new");
  EXPECT_EQ(dir.List("locked"), "KVDOOR.1");
}

TEST(DosErrors, FromErrno) {
  struct Case {
    int err;
    std::uint16_t dos;
  };
  const Case cases[] = {{0, 0},      {ENOENT, 2},  {ENOTDIR, 3}, {EMFILE, 4}, {ENFILE, 4},
                        {EACCES, 5}, {EPERM, 5},   {EROFS, 5},   {EISDIR, 5}, {EBADF, 6},
                        {ENOMEM, 8}, {ENOSPC, 29}, {EIO, 29},    {EXDEV, 31}};
  for (const Case& c : cases) EXPECT_EQ(DosFiles::ErrnoToDos(c.err), c.dos) << c.err;
}

TEST(DosErrors, FromErrnoForExecKeepToExecsCodes) {
  struct Case {
    int err;
    std::uint16_t dos;
  };
  const Case cases[] = {{ENOENT, 2}, {ENOTDIR, 2}, {ENOMEM, 8}, {EAGAIN, 8},
                        {EACCES, 5}, {ENOSPC, 5},  {EBADF, 5},  {EXDEV, 5}};
  for (const Case& c : cases)
    EXPECT_EQ(DosFiles::ErrnoToDos(c.err, dos::ErrnoUse::Exec), c.dos) << c.err;
}

TEST_F(DosFilesFixture, SharedOpensDoNotExcludeEachOther) {
  dos.FileMode = dos::kModeShared;
  auto a = dos.Open("C:\\BBS\\CONFIG.1", dos.FileMode);
  auto b = dos.Open("D:\\CONFIG.1", dos.FileMode);
  ASSERT_TRUE(a.ok());
  ASSERT_TRUE(b.ok());
  EXPECT_NE(a.value, b.value);
  EXPECT_EQ(dos.Close(a.value), 0);
  EXPECT_EQ(dos.Close(b.value), 0);
  EXPECT_EQ(dos.Close(b.value), dos::kInvalidHandle);
}

TEST_F(DosFilesFixture, AFileModeScopePutsBackWhatWasSetBeforeIt) {
  dos.FileMode = 0x40;  // a mode of the caller's own, neither of the two the door sets
  {
    const FileModeScope shared(dos, dos::kModeShared);
    EXPECT_EQ(dos.FileMode, dos::kModeShared);
    {
      const FileModeScope plain(dos, dos::kModeReadWrite);
      EXPECT_EQ(dos.FileMode, dos::kModeReadWrite);
    }
    EXPECT_EQ(dos.FileMode, dos::kModeShared);
  }
  EXPECT_EQ(dos.FileMode, 0x40);
}

}  // namespace

// Runs fn as an ordinary user (nobody) in a child when the tests run as root, else here, and
// gives its result. Root may write any file, so what an ordinary door user meets is tried so.
template <class F>
int AsOrdinaryUser(F fn) {
  if (geteuid() != 0) return fn();
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(99);
    _exit(fn());
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST_F(DosFilesFixture, AReadOnlyDropFileIsAccessDeniedAndStaysAsItWas) {
  // Mode 0444 is the read-only attribute: no one, root included, replaces the file; the
  // directory may be one the door can add to (rename) or not (in place).
  struct Case {
    const char* dir;
    mode_t dirMode;
  };
  const Case cases[] = {{"open", 0777}, {"locked", 0555}};
  ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir);
    const std::string rel = std::string(c.dir) + "/KVDOOR.1";
    dir.WriteFile(rel, "old image");
    ASSERT_EQ(chmod(dir.Host(rel).c_str(), 0444), 0);
    ASSERT_EQ(chmod(dir.Host(c.dir).c_str(), c.dirMode), 0);
    const ShortStr path = ShortStr("C:\\") + c.dir + "\\kvdoor.1";
    EXPECT_EQ(dos.ReplaceFile(path, "new", 3), dos::kAccessDenied);
    EXPECT_EQ(AsOrdinaryUser([&] { return dos.ReplaceFile(path, "new", 3); }), dos::kAccessDenied);
    chmod(dir.Host(c.dir).c_str(), 0755);
    EXPECT_EQ(dir.ReadFile(rel), "old image");
    EXPECT_EQ(dir.List(c.dir), "KVDOOR.1");
    struct stat st {};
    ASSERT_EQ(stat(dir.Host(rel).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u);
  }
}

TEST_F(DosFilesFixture, ADropFileTheDoorUserMayNotWriteIsNotReplacedThroughItsDirectory) {
  if (geteuid() != 0) GTEST_SKIP() << "needs a file of another owner: run as root";
  // Root's file, readable by all, in a directory anyone may add to.
  ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
  dir.WriteFile("shared/KVDOOR.1", "root's image");
  ASSERT_EQ(chmod(dir.Host("shared/KVDOOR.1").c_str(), 0644), 0);
  ASSERT_EQ(chmod(dir.Host("shared").c_str(), 0777), 0);
  EXPECT_EQ(AsOrdinaryUser([&] { return dos.ReplaceFile("C:\\SHARED\\KVDOOR.1", "new", 3); }),
            dos::kAccessDenied);
  EXPECT_EQ(dir.ReadFile("shared/KVDOOR.1"), "root's image");
  EXPECT_EQ(dir.List("shared"), "KVDOOR.1");
}

TEST_F(DosFilesFixture, AReplacedFileKeepsItsOwnerAndGroupWhereTheDoorMaySetThem) {
  if (geteuid() != 0) GTEST_SKIP() << "needs a file of another owner: run as root";
  ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
  dir.WriteFile("board/KVDOOR.1", "old");
  const std::string host = dir.Host("board/KVDOOR.1");
  ASSERT_EQ(chown(host.c_str(), 65534, 65534), 0);
  ASSERT_EQ(chmod(host.c_str(), 0660), 0);
  ASSERT_EQ(chmod(dir.Host("board").c_str(), 0777), 0);
  // Root may give the file to its old owner.
  EXPECT_EQ(dos.ReplaceFile("C:\\BOARD\\KVDOOR.1", "by root", 7), 0);
  struct stat st {};
  ASSERT_EQ(stat(host.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
  EXPECT_EQ(st.st_mode & 07777, 0660u);
  EXPECT_EQ(dir.ReadFile("board/KVDOOR.1"), "by root");
  // An ordinary user may not give away a file it made: root's writable file still gets the
  // new image, now the door user's.
  ASSERT_EQ(chown(host.c_str(), 0, 0), 0);
  ASSERT_EQ(chmod(host.c_str(), 0666), 0);
  EXPECT_EQ(AsOrdinaryUser([&] { return dos.ReplaceFile("C:\\BOARD\\KVDOOR.1", "by nobody", 9); }),
            0);
  EXPECT_EQ(dir.ReadFile("board/KVDOOR.1"), "by nobody");
  EXPECT_EQ(dir.List("board"), "KVDOOR.1");
  ASSERT_EQ(stat(host.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0666u);
}

TEST_F(DosFilesFixture, AFileSizeLimitIsTheDiskWriteErrorNotTheEndOfTheProgram) {
  // No handler of the test's own: the file services keep SIGXFSZ from ending the program. In a
  // child, so that the signal would end the child and not the test.
  const std::string old_image(1453, 'o');
  dir.WriteFile("BBS/Node1/KVDOOR.1", old_image);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    signal(SIGXFSZ, SIG_DFL);
    DosFiles files{process};
    rlimit small{};
    getrlimit(RLIMIT_FSIZE, &small);
    small.rlim_cur = 1000;
    if (setrlimit(RLIMIT_FSIZE, &small) != 0) _exit(98);
    const std::string new_image(1453, 'n');
    _exit(files.ReplaceFile("C:\\BBS\\NODE1\\KVDOOR.1", new_image.data(), 1453));
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), dos::kDiskWrite);
  EXPECT_EQ(dir.ReadFile("BBS/Node1/KVDOOR.1"), old_image);
  EXPECT_EQ(dir.List("BBS/Node1"), "KVDOOR.1") << "no temporary is left";
}

TEST_F(DosFilesFixture, ATemporaryLeftByAKilledDoorIsTakenOverAndOldOnesGo) {
  // What a door killed before its rename left: the one temporary of this build, and those of
  // earlier builds with random names. Another file's temporaries are not this file's to remove.
  dir.WriteFile("BBS/Node1/.KVDOOR.1.tmp", "half an ima");
  dir.WriteFile("BBS/Node1/.KVDOOR.1.a8Xq2Z", "old");
  dir.WriteFile("BBS/Node1/.KVDOOR.1.Zz0099", "old");
  dir.WriteFile("BBS/Node1/.KVDOOR.2.a8Xq2Z", "another file's");
  dir.WriteFile("BBS/Node1/.KVDOOR.1.notours", "not the pattern");
  for (int round = 0; round < 3; ++round)
    ASSERT_EQ(dos.ReplaceFile("C:\\BBS\\NODE1\\KVDOOR.1", "image", 5), 0);
  EXPECT_EQ(dir.ReadFile("BBS/Node1/KVDOOR.1"), "image");
  EXPECT_EQ(dir.List("BBS/Node1"), ".KVDOOR.1.notours .KVDOOR.2.a8Xq2Z KVDOOR.1");
}

TEST_F(DosFilesFixture, WhatStandsAtTheTemporarysNameIsNeverWrittenThrough) {
  // A symbolic link or a hard link at the temporary's name would let a replace write another
  // file: it is removed and a temporary of our own made.
  dir.WriteFile("other/victim", "keep me");
  ASSERT_EQ(symlink(dir.Host("other/victim").c_str(), dir.Host("BBS/Node1/.KVDOOR.1.tmp").c_str()),
            0);
  ASSERT_EQ(dos.ReplaceFile("C:\\BBS\\NODE1\\KVDOOR.1", "image", 5), 0);
  EXPECT_EQ(dir.ReadFile("other/victim"), "keep me");
  ASSERT_EQ(link(dir.Host("other/victim").c_str(), dir.Host("BBS/Node1/.KVDOOR.1.tmp").c_str()), 0);
  ASSERT_EQ(dos.ReplaceFile("C:\\BBS\\NODE1\\KVDOOR.1", "image2", 6), 0);
  EXPECT_EQ(dir.ReadFile("other/victim"), "keep me");
  EXPECT_EQ(dir.ReadFile("BBS/Node1/KVDOOR.1"), "image2");
  EXPECT_EQ(dir.List("BBS/Node1"), "KVDOOR.1");
}

namespace {

TEST_F(DosFilesFixture, ALockIsHeldForTheObjectsLifeAndRefusesASecondHolder) {
  // Any spelling of the file is the same file; a file the door may only read can be locked.
  ::chmod(dir.Host("BBS/Config.1").c_str(), 0444);
  const Status held = dos.HoldLock("C:\\bbs\\CONFIG.1");
  ASSERT_TRUE(held.ok()) << held.error().message;
  {
    DosFiles other(process);
    bool busy = false;
    EXPECT_FALSE(other.HoldLock(ShortStr(dir.Host("BBS/Config.1")), &busy).ok());
    EXPECT_TRUE(busy);
  }
  auto second = std::make_unique<DosFiles>(process);
  bool busy = false;
  const Status refused = second->HoldLock("D:\\config.1", &busy);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(busy);
  const std::string& why = refused.error().message;
  EXPECT_NE(why.find("host path \"" + dir.Host("BBS/Config.1") + "\""), std::string::npos) << why;
  EXPECT_NE(why.find("another process holds its lock"), std::string::npos) << why;

  // A child process (a door started next) is refused as well; a missing file is no lock.
  pid_t pid = ::fork();
  if (pid == 0) {
    DosFiles child(process);
    bool childBusy = false;
    ::_exit(!child.HoldLock("D:\\config.1", &childBusy).ok() && childBusy ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const Status missing = second->HoldLock("D:\\nothing.1", &busy);
  ASSERT_FALSE(missing.ok());
  EXPECT_FALSE(busy);
  EXPECT_NE(missing.error().message.find("nothing.1"), std::string::npos)
      << missing.error().message;
}

TEST_F(DosFilesFixture, ALockIsFreeAgainWhenItsHolderGoes) {
  {
    DosFiles first(process);
    const Status held = first.HoldLock("D:\\config.1");
    ASSERT_TRUE(held.ok()) << held.error().message;
  }
  const Status again = dos.HoldLock("D:\\config.1");
  EXPECT_TRUE(again.ok()) << again.error().message;
}

TEST_F(DosFilesFixture, AMissingFileIsNamedWithWhereItsNameLed) {
  struct Case {
    const char* name;
    std::string hostPath, reason;
  } cases[] = {
      {"D:\\node1\\KVDOOR.7", dir.Host("BBS/Node1/KVDOOR.7"), "No such file or directory"},
      {"D:\\nodir\\KVDOOR.1", dir.Host("BBS/nodir/KVDOOR.1"), "No such file or directory"},
      {"Q:\\KVDOOR.1", "", "JOINDOOR_DRIVE_Q is not set"},
      {"D:\\node1", dir.Host("BBS/Node1"), "not a file"},
  };
  for (const Case& c : cases) {
    const std::string note = dos.MissingNote(c.name);
    EXPECT_EQ(note.rfind(std::string("DOS name \"") + c.name + "\"", 0), 0u) << note;
    if (!c.hostPath.empty()) {
      EXPECT_NE(note.find("host path \"" + c.hostPath + "\""), std::string::npos) << note;
    }
    EXPECT_NE(note.find(c.reason), std::string::npos) << note;
  }
}

}  // namespace

// AsOrdinaryUser for a check that gives back text: what fn returns in the child comes back
// through a pipe.
template <class F>
std::string AsOrdinaryUserText(F fn) {
  if (geteuid() != 0) return fn();
  int out[2];
  if (pipe(out) != 0) return "no pipe";
  pid_t pid = fork();
  if (pid < 0) return "no fork";
  if (pid == 0) {
    close(out[0]);
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(99);
    const std::string text = fn();
    const bool whole = write(out[1], text.data(), text.size()) == ssize_t(text.size());
    _exit(whole ? 0 : 98);
  }
  close(out[1]);
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, std::size_t(n));
  close(out[0]);
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return "the child failed";
  return text;
}

TEST_F(DosFilesFixture, AWriteCheckFindsWhatWouldStopTheDoorsUserAndSaysHowToMendIt) {
  // Tried as an ordinary user: as root, on root's files in the child that became nobody, whose
  // mend is to be given the board; otherwise on the user's own files, whose write permission
  // wants to come back.
  const bool asRoot = geteuid() == 0;
  ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
  struct Case {
    const char* name;
    const char* file;  // the file checked, under the test directory
    mode_t fileMode;   // 0: not there
    mode_t dirMode;
    DosFiles::WriteUse use;
    const char* stopper;  // what stops the write ("" when nothing does): the file or its directory
    const char* reason;
    bool chmodStopper;  // the mend also gives the stopper its owner's write permission back
  };
  using U = DosFiles::WriteUse;
  const Case cases[] = {
      {"read-only drop file", "ro/KVDOOR.1", 0444, 0777, U::Replace, "ro/KVDOOR.1", "read-only",
       true},
      {"node directory that takes no entry", "nodir/KVDOOR.1", 0666, 0555, U::Replace, "nodir",
       "cannot be replaced", true},
      {"capture directory that takes no file", "capdir/KVCAP1.CAP", 0, 0555, U::Extend, "capdir",
       "takes no new file", true},
      {"capture file to append to in a closed directory", "capfile/KVCAP1.CAP", 0666, 0555,
       U::Extend, "", "", false},
      {"all fine", "fine/KVDOOR.1", 0666, 0777, U::Replace, "", "", false},
      // A board root made and kept: only its owner may write, and the door runs as another user.
      {"board of another owner", "owned/KVDOOR.1", 0644, 0755, U::Replace,
       asRoot ? "owned/KVDOOR.1" : "", "Permission denied", false},
      {"a new capture file where all is fine", "newcap/KVCAP1.CAP", 0, 0777, U::Extend, "", "",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = c.file;
    const std::string sub = file.substr(0, file.find('/'));
    dir.MakeDir(sub);
    if (c.fileMode != 0) {
      dir.WriteFile(file, "image");
      ASSERT_EQ(chmod(dir.Host(file).c_str(), c.fileMode), 0);
    }
    ASSERT_EQ(chmod(dir.Host(sub).c_str(), c.dirMode), 0);
    const ShortStr path = ShortStr("C:\\") + file;
    const std::string got = AsOrdinaryUserText([&] {
      const DosFiles::WriteCheck check = dos.CheckWrite(path, c.use, "C:\\");
      return check.ok ? std::string("ok") : check.hostPath + "|" + check.reason + "|" + check.fix;
    });
    chmod(dir.Host(sub).c_str(), 0755);
    if (*c.stopper == '\0') {
      EXPECT_EQ(got, "ok");
      continue;
    }
    const std::string stopper = dir.Host(c.stopper);
    const std::string user = asRoot ? "nobody" : DosFiles::UserName();
    EXPECT_EQ(got.substr(0, got.find('|')), stopper) << got;
    EXPECT_NE(got.find("user " + user + " may not write " + stopper), std::string::npos) << got;
    EXPECT_NE(got.find(c.reason), std::string::npos) << got;
    const std::string fix = got.substr(got.rfind('|') + 1);
    if (asRoot) {
      EXPECT_EQ(fix, "chown -R nobody: " + dir.Path() +
                         (c.chmodStopper ? " && chmod u+w " + stopper : std::string()));
    } else {
      EXPECT_EQ(fix, "chmod u+w " + stopper);
    }
    // Nothing was written or left by looking.
    if (c.fileMode != 0) {
      EXPECT_EQ(dir.ReadFile(file), "image");
    }
    EXPECT_EQ(dir.List(sub), c.fileMode != 0 ? file.substr(sub.size() + 1) : "");
  }
}

TEST_F(DosFilesFixture, AWriteCheckOfAMissingDirectoryNamesItAndTheMkdir) {
  const DosFiles::WriteCheck check =
      dos.CheckWrite("C:\\BBS\\GONE\\KVCAP1.CAP", DosFiles::WriteUse::Extend, "C:\\BBS");
  EXPECT_FALSE(check.ok);
  EXPECT_EQ(check.hostPath, dir.Host("BBS/GONE/KVCAP1.CAP"));
  EXPECT_NE(check.reason.find("No such file or directory"), std::string::npos) << check.reason;
  EXPECT_EQ(check.fix, "mkdir -p " + dir.Host("BBS/GONE"));
}
