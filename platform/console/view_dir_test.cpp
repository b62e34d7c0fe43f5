/*
 * Tests the choice of view directories against real directories under a test directory, with the
 * environment, runtime directory and temporary directory replaced through ViewHost. The cases
 * follow a door from choosing a place to preparing it, then look for it as a viewer with a
 * different environment would. Only the last test reads and changes this process's own
 * environment, and it puts TMPDIR back.
 */
#include "platform/console/view_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>

#include "platform/console/view_publisher.h"
#include "platform/testing/test_dir.h"

namespace {

// A missing path gives -1, which equals no mode. A link is not followed, so its own mode is
// returned.
int ModeOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 07777);
}

// A host of its own: the environment given, the runtime and temporary directories in a test
// directory.
struct FakeHost {
  TestDir dir;
  std::map<std::string, std::string> vars;
  ViewHost host;
  FakeHost() {
    dir.MakeDir("run/user");
    dir.MakeDir("tmp");
    // The lambda holds `this`, so a FakeHost must stay where it was built: a copy's `env` would
    // still read the first one's `vars`. Because it looks up at each call, tests can assign `vars`
    // anew between steps.
    host.env = [this](const std::string& name) {
      auto it = vars.find(name);
      return it == vars.end() ? std::string() : it->second;
    };
    // The real user id, since the ownership checks compare it with directories this process makes.
    host.uid = ::getuid();
    host.runUser = dir.Host("run/user");
    host.tmp = dir.Host("tmp");
  }
};

TEST(ViewDir, TheSettingOffOrTheDefaultPlace) {
  FakeHost f;
  f.dir.MakeDir("bbs");
  f.dir.MakeDir("xdg");
  const std::string board = f.dir.Host("bbs");
  const std::string uid = std::to_string(::getuid());
  const std::string name = BoardDirName(board);

  struct Case {
    const char* what;
    std::map<std::string, std::string> vars;
    bool runUserDir;
    ViewDirChoice::Kind kind;
    std::string dir;
  } cases[] = {
      {"off",
       {{"JOINDOOR_VIEW_DIR", "off"}, {"SYSTEM", board}},
       true,
       ViewDirChoice::Kind::Off,
       ""},
      {"a setting, as given",
       {{"JOINDOOR_VIEW_DIR", "rel/views/"}},
       true,
       ViewDirChoice::Kind::Setting,
       "rel/views/"},
      {"XDG_RUNTIME_DIR first",
       {{"XDG_RUNTIME_DIR", f.dir.Host("xdg") + "/"}, {"SYSTEM", board}},
       true,
       ViewDirChoice::Kind::Default,
       f.dir.Host("xdg") + "/joindoor/" + name},
      {"a relative XDG_RUNTIME_DIR is not used",
       {{"XDG_RUNTIME_DIR", "xdg"}, {"SYSTEM", board}},
       true,
       ViewDirChoice::Kind::Default,
       f.dir.Host("run/user/" + uid) + "/joindoor/" + name},
      {"the user's runtime directory without XDG_RUNTIME_DIR",
       {{"SYSTEM", board}},
       true,
       ViewDirChoice::Kind::Default,
       f.dir.Host("run/user/" + uid) + "/joindoor/" + name},
      {"the temporary directory without either",
       {{"SYSTEM", board}},
       false,
       ViewDirChoice::Kind::Default,
       f.dir.Host("tmp") + "/joindoor-" + uid + "/" + name},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    f.vars = c.vars;
    // The cases share one FakeHost, so each sets the runtime directory's presence for itself. The
    // rmdir works because ChooseViewDir makes nothing and the directory is still empty.
    if (c.runUserDir)
      f.dir.MakeDir("run/user/" + uid);
    else
      ::rmdir(f.dir.Host("run/user/" + uid).c_str());
    ViewDirChoice choice = ChooseViewDir(f.host);
    EXPECT_EQ(choice.kind, c.kind);
    EXPECT_EQ(choice.dir, c.dir);
    // For Off and Setting, ChooseViewDir returns before it works out a board.
    if (c.kind == ViewDirChoice::Kind::Default) {
      EXPECT_EQ(choice.board, board);
    }
  }
}

TEST(ViewDir, EverySpellingOfABoardIsOneBoardAndTwoBoardsAreTwo) {
  FakeHost f;
  f.dir.MakeDir("x/bbs");
  f.dir.MakeDir("x/other");
  ASSERT_EQ(::symlink(f.dir.Host("x/bbs").c_str(), f.dir.Host("link").c_str()), 0);
  // BoardPath gives the resolved path, so the comparisons need `real` to hold no symbolic link
  // itself.
  const std::string real = f.dir.Host("x/bbs");
  std::string dosForm = real;
  for (char& c : dosForm)
    if (c == '/') c = '\\';
  // In turn: the plain path, doubled and trailing slashes, backslashes, a lower-case drive letter
  // that finds JOINDOOR_DRIVE_C, and a link that only realpath can resolve.
  const std::map<std::string, std::string> spellings[] = {
      {{"SYSTEM", real}},
      {{"SYSTEM", f.dir.Host("x") + "//bbs/"}},
      {{"SYSTEM", dosForm + "\\"}},
      {{"SYSTEM", "c:\\bbs"}, {"JOINDOOR_DRIVE_C", f.dir.Host("x")}},
      {{"SYSTEM", f.dir.Host("link")}},
  };
  for (const auto& vars : spellings) {
    f.vars = vars;
    SCOPED_TRACE(vars.at("SYSTEM"));
    EXPECT_EQ(BoardPath(f.host), real);
  }
  EXPECT_NE(BoardDirName(real), BoardDirName(f.dir.Host("x/other")));
  // rfind from position 0 returns 0 only when the name starts with `bbs-`.
  EXPECT_EQ(BoardDirName(real).rfind("bbs-", 0), 0u) << BoardDirName(real);
  // A name that would be a hidden entry, or holds what a file name should not, still makes one.
  EXPECT_EQ(BoardDirName("/srv/.hidden dir").find_first_of("/ "), std::string::npos);
  EXPECT_NE(BoardDirName("/srv/.hidden dir")[0], '.');
  f.vars = {};
  EXPECT_EQ(BoardPath(f.host), "");
}

TEST(ViewDir, TheDefaultPlaceIsMadePrivateAndNamesItsBoard) {
  FakeHost f;
  f.dir.MakeDir("bbs");
  f.vars = {{"SYSTEM", f.dir.Host("bbs")}};
  // No runtime directory was made for this user and XDG_RUNTIME_DIR is unset, so the root is
  // joindoor-UID in the temporary directory and PrepareViewDir has to make both levels.
  ViewDirChoice choice = ChooseViewDir(f.host);
  ASSERT_EQ(PrepareViewDir(choice, f.host), "");
  const std::string root = choice.dir.substr(0, choice.dir.find_last_of('/'));
  EXPECT_EQ(ModeOf(root), 0700);
  EXPECT_EQ(ModeOf(choice.dir), 0700);
  char link[4096] = {};
  // readlink adds no terminating zero; the zeroed buffer, with one byte held back, supplies it.
  ASSERT_GT(::readlink((choice.dir + "/board").c_str(), link, sizeof link - 1), 0);
  EXPECT_EQ(std::string(link), f.dir.Host("bbs"));
  // Made again by the next door: nothing to do.
  EXPECT_EQ(PrepareViewDir(choice, f.host), "");
}

// Each case starts from a root that would pass and spoils one property, so the error can be tied
// to that property. The door's side has to name the reason, while the viewer's side passes over
// the place and returns nothing.
TEST(ViewDir, ADefaultPlaceThatIsNotTheUsersAloneIsNotUsed) {
  struct Case {
    const char* what;
    void (*spoil)(FakeHost& f, const std::string& root);
    const char* error;
  } cases[] = {
      {"open to others", [](FakeHost&, const std::string& root) { ::chmod(root.c_str(), 0755); },
       "open to other users"},
      {"a symbolic link",
       [](FakeHost& f, const std::string& root) {
         f.dir.MakeDir("elsewhere");
         ::rmdir(root.c_str());
         // ASSERT_EQ returns from the lambda alone, which it can do because the lambda returns
         // void.
         ASSERT_EQ(::symlink(f.dir.Host("elsewhere").c_str(), root.c_str()), 0);
       },
       "symbolic link"},
      {"another user's", [](FakeHost& f, const std::string&) { f.host.uid += 1; },
       "belongs to another user"},
      {"a file",
       [](FakeHost& f, const std::string& root) {
         ::rmdir(root.c_str());
         // WriteFile is given the path relative to the test directory, so that directory and the
         // slash after it are cut off.
         f.dir.WriteFile(root.substr(f.dir.Path().size() + 1), "x");
       },
       "not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeHost f;  // no runtime directory: the root is in the shared temporary directory
    ::rmdir(f.dir.Host("run/user").c_str());
    // This board need not exist: BoardPath then keeps the text as it is, and only the root matters
    // here.
    f.vars = {{"SYSTEM", "/bbs"}};
    const std::string root = f.dir.Host("tmp") + "/joindoor-" + std::to_string(f.host.uid);
    ASSERT_EQ(::mkdir(root.c_str(), 0700), 0);
    // Raising the uid also changes the root's name, to joindoor-(UID+1). PrepareViewDir makes that
    // directory itself and then finds it owned by the real user, not by the host's uid.
    c.spoil(f, root);
    ViewDirChoice choice = ChooseViewDir(f.host);
    std::string error = PrepareViewDir(choice, f.host);
    // The message starts with the path, so only the reason is looked for.
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    std::string none;
    EXPECT_TRUE(ViewerPlaces(f.host, none).empty()) << "a viewer does not look there either";
  }
}

TEST(ViewDir, AViewerFindsTheDoorsOfItsBoardOrOfEveryBoard) {
  FakeHost f;
  f.dir.MakeDir("one");
  f.dir.MakeDir("two");
  f.dir.MakeDir("xdg");
  std::vector<ViewPublisher::Listener> doors;
  // A door of board one published in XDG_RUNTIME_DIR; one of board two by a service without it.
  for (auto [board, xdg] : {std::pair{"one", true}, std::pair{"two", false}}) {
    f.vars = {{"SYSTEM", f.dir.Host(board)}};
    // Board two gets no XDG_RUNTIME_DIR, and no runtime directory exists for the user, so its door
    // lands in the temporary directory while board one's is under xdg/joindoor.
    if (xdg) f.vars["XDG_RUNTIME_DIR"] = f.dir.Host("xdg");
    ViewDirChoice choice = ChooseViewDir(f.host);
    ASSERT_EQ(PrepareViewDir(choice, f.host), "");
    ViewPublisher::Listened l = ViewPublisher::Listen(choice.dir, 1);
    ASSERT_TRUE(l.listener.Ok()) << l.error;
    doors.push_back(std::move(l.listener));
  }
  // The sysop's shell has XDG_RUNTIME_DIR and finds both.
  f.vars = {{"XDG_RUNTIME_DIR", f.dir.Host("xdg")}};
  std::string error;
  std::vector<ViewPlace> all = ViewerPlaces(f.host, error);
  ASSERT_EQ(error, "");
  ASSERT_EQ(all.size(), 2u);
  // Places follow the order of the roots, XDG_RUNTIME_DIR before the temporary directory, so board
  // one is first. The board names come from the `board` links, as SYSTEM is unset here.
  EXPECT_EQ(all[0].board, f.dir.Host("one"));
  EXPECT_EQ(all[1].board, f.dir.Host("two"));
  for (const ViewPlace& p : all) EXPECT_EQ(ModeOf(ViewPublisher::SocketPath(p.dir, 1)), 0600);

  // With SYSTEM set, the directory's name is computed rather than listed. The first root has none
  // for board two, so one place remains.
  f.vars["SYSTEM"] = f.dir.Host("two");
  std::vector<ViewPlace> two = ViewerPlaces(f.host, error);
  ASSERT_EQ(two.size(), 1u);
  EXPECT_EQ(two[0].dir, doors[1].Path().substr(0, doors[1].Path().find_last_of('/')));

  // The setting is returned as it stands, without a look at the disk, so the directory need not
  // exist.
  f.vars = {{"JOINDOOR_VIEW_DIR", "/some/where"}};
  std::vector<ViewPlace> set = ViewerPlaces(f.host, error);
  ASSERT_EQ(set.size(), 1u);
  EXPECT_EQ(set[0].dir, "/some/where");

  f.vars = {{"JOINDOOR_VIEW_DIR", "off"}};
  EXPECT_TRUE(ViewerPlaces(f.host, error).empty());
  EXPECT_NE(error.find("off"), std::string::npos) << error;
}

}  // namespace

namespace {

TEST(ViewDir, ThisProcessesTemporaryDirectoryIsTmpdirWhenItIsAbsolute) {
  const char* before = std::getenv("TMPDIR");
  // A copy, because setenv may invalidate what getenv returned. `before` is later used only to
  // tell whether the variable was set.
  const std::string saved = before ? before : "";
  struct Case {
    const char* tmpdir;
    const char* tmp;
  } cases[] = {{"/var/tmp/mine", "/var/tmp/mine"}, {"relative", "/tmp"}, {"", "/tmp"}};
  // A relative or empty value leaves the default /tmp from ViewHost. The checks do not stop the
  // test on failure, so TMPDIR is still restored below.
  for (const Case& c : cases) {
    ::setenv("TMPDIR", c.tmpdir, 1);
    EXPECT_EQ(ViewHost::FromProcess().tmp, c.tmp) << c.tmpdir;
  }
  if (before)
    ::setenv("TMPDIR", saved.c_str(), 1);
  else
    ::unsetenv("TMPDIR");
}

}  // namespace
