/*
 * Exercises the choice of a door's view directory, its making and removal, and a viewer's search
 * for it, on real directories under a TestDir. Most tests play both ends with one FakeHost: its
 * variables are set as a door's, ChooseViewDir, PrepareViewDir and ViewPublisher::Listen run in
 * that order, and the variables are then replaced by a viewer's before ViewerPlaces is asked. The
 * directories made carry over between the two steps, the environment does not. The last test alone
 * reads and changes the environment of the process itself.
 */
#include "platform/view/view_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/test_dir.h"
#include "platform/view/view_publisher.h"

namespace {

// The permission bits without the file type, or -1 when nothing is at the path, so the tests also
// use it to ask whether an entry exists. It uses lstat, so a symbolic link counts as itself even
// when its target is gone.
int ModeOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 07777);
}

// A host of its own: the environment given, the runtime and temporary directories in a test
// directory.
struct FakeHost {
  TestDir dir;
  // Looked up afresh at each call of host.env, so a new map takes effect with the next function
  // that resolves a place.
  std::map<std::string, std::string> vars;
  ViewHost host;
  FakeHost() {
    dir.MakeDir("run/user");
    dir.MakeDir("tmp");
    // The lambda keeps this object's address: a FakeHost has to stay where it was built, since the
    // host of a copy would go on reading the variables of the first.
    host.env = [this](const std::string& name) {
      auto it = vars.find(name);
      return it == vars.end() ? std::string() : it->second;
    };
    // The real user, because CheckPrivate compares this number with the owner of directories that
    // the test process makes.
    host.uid = ::getuid();
    host.runUser = dir.Host("run/user");
    host.tmp = dir.Host("tmp");
    host.service = dir.Host("run/joindoor");  // not there unless a test makes it
  }
};

TEST(ViewDir, TheSettingOffOrTheDefaultPlace) {
  FakeHost f;
  f.dir.MakeDir("bbs");
  f.dir.MakeDir("xdg");
  const std::string board = f.dir.Host("bbs");
  const std::string uid = std::to_string(::getuid());
  const std::string name = BoardDirName(board);

  // The paths also show what is tidied: a setting keeps its trailing slash ("rel/views/"), while
  // XDG_RUNTIME_DIR given as "xdg/" loses it before "/joindoor" is added, so no double slash
  // appears.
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
    // DoorViewRoot looks on the disk for this directory, so each case puts it there or takes it
    // away. The plain rmdir suffices because ChooseViewDir makes nothing in it.
    if (c.runUserDir)
      f.dir.MakeDir("run/user/" + uid);
    else
      ::rmdir(f.dir.Host("run/user/" + uid).c_str());
    ViewDirChoice choice = ChooseViewDir(f.host);
    EXPECT_EQ(choice.kind, c.kind);
    EXPECT_EQ(choice.dir, c.dir);
    if (c.kind == ViewDirChoice::Kind::Default) {
      // BoardPath passes an existing directory through realpath, so this equality needs a test
      // directory whose own path has no symbolic link in it.
      EXPECT_EQ(choice.board, board);
    }
  }
}

TEST(ViewDir, EverySpellingOfABoardIsOneBoardAndTwoBoardsAreTwo) {
  FakeHost f;
  f.dir.MakeDir("x/bbs");
  f.dir.MakeDir("x/other");
  // No rewriting of separators can turn this spelling into the real one; it takes the realpath
  // step of BoardPath, which needs the target to exist.
  ASSERT_EQ(::symlink(f.dir.Host("x/bbs").c_str(), f.dir.Host("link").c_str()), 0);
  const std::string real = f.dir.Host("x/bbs");
  std::string dosForm = real;
  for (char& c : dosForm)
    if (c == '/') c = '\\';
  // The drive form runs through each step: 'c' is raised to 'C', JOINDOOR_DRIVE_C gives ".../x",
  // joining makes ".../x/\bbs", and Collapse turns the backslash into a slash and drops the
  // doubled one, leaving ".../x/bbs".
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
  // rfind with position 0 matches at the start only, so this asks for the prefix "bbs-", the part
  // before the hash.
  EXPECT_EQ(BoardDirName(real).rfind("bbs-", 0), 0u) << BoardDirName(real);
  // A name that would be a hidden entry, or holds what a file name should not, still makes one.
  EXPECT_EQ(BoardDirName("/srv/.hidden dir").find_first_of("/ "), std::string::npos);
  // The space becomes '_' and a stem that starts with a dot gets "board" in front, giving
  // "board.hidden_dir-" and eight hex digits. A leading dot would hide the directory from Entries,
  // and so from a viewer that lists the boards.
  EXPECT_NE(BoardDirName("/srv/.hidden dir")[0], '.');
  f.vars = {};
  EXPECT_EQ(BoardPath(f.host), "");
}

// With neither runtime directory there, the root is tmp/joindoor-UID. Preparing twice works
// because mkdir and symlink take EEXIST as success, though the directories are checked for owner
// and mode again.
TEST(ViewDir, TheDefaultPlaceIsMadePrivateAndNamesItsBoard) {
  FakeHost f;
  f.dir.MakeDir("bbs");
  f.vars = {{"SYSTEM", f.dir.Host("bbs")}};
  ViewDirChoice choice = ChooseViewDir(f.host);
  ASSERT_TRUE(PrepareViewDir(choice, f.host).ok());
  const std::string root = choice.dir.substr(0, choice.dir.find_last_of('/'));
  EXPECT_EQ(ModeOf(root), 0700);
  EXPECT_EQ(ModeOf(choice.dir), 0700);
  // Filled with zeros and read one byte short, since readlink writes no terminator.
  char link[4096] = {};
  ASSERT_GT(::readlink((choice.dir + "/board").c_str(), link, sizeof link - 1), 0);
  EXPECT_EQ(std::string(link), f.dir.Host("bbs"));
  // Made again by the next door: nothing to do.
  EXPECT_TRUE(PrepareViewDir(choice, f.host).ok());
}

TEST(ViewDir, ADefaultPlaceThatIsNotTheUsersAloneIsNotUsed) {
  struct Case {
    const char* what;
    // Gets the host as well as the root, because one case changes the user and not the directory.
    void (*spoil)(FakeHost& f, const std::string& root);
    const char* error;
  } cases[] = {
      {"open to others", [](FakeHost&, const std::string& root) { ::chmod(root.c_str(), 0755); },
       "open to other users"},
      {"a symbolic link",
       [](FakeHost& f, const std::string& root) {
         f.dir.MakeDir("elsewhere");
         ::rmdir(root.c_str());
         // A failed assertion here leaves only the lambda; the test itself goes on to the checks
         // below.
         ASSERT_EQ(::symlink(f.dir.Host("elsewhere").c_str(), root.c_str()), 0);
       },
       "symbolic link"},
      {"another user's", [](FakeHost& f, const std::string&) { f.host.uid += 1; },
       "belongs to another user"},
      {"a file",
       [](FakeHost& f, const std::string& root) {
         ::rmdir(root.c_str());
         // WriteFile is given a path relative to the test directory, so the directory's path and
         // the slash after it are cut off: "tmp/joindoor-UID" remains.
         f.dir.WriteFile(root.substr(f.dir.Path().size() + 1), "x");
       },
       "not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeHost f;  // no runtime directory: the root is in the shared temporary directory
    ::rmdir(f.dir.Host("run/user").c_str());
    // The board need not exist: when realpath fails, BoardPath keeps the path as written.
    f.vars = {{"SYSTEM", "/bbs"}};
    const std::string root = f.dir.Host("tmp") + "/joindoor-" + std::to_string(f.host.uid);
    // Starts as a root that CheckPrivate would accept for this user, so that a refusal comes from
    // what the case does next.
    ASSERT_EQ(::mkdir(root.c_str(), 0700), 0);
    // Runs before the choice, which matters when the user changes: with the uid one higher the
    // choice names joindoor-(UID+1), PrepareViewDir makes that directory itself, and then finds it
    // owned by the real user.
    c.spoil(f, root);
    ViewDirChoice choice = ChooseViewDir(f.host);
    Status prepared = PrepareViewDir(choice, f.host);
    ASSERT_FALSE(prepared.ok());
    const std::string& error = prepared.error().message;
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    // The viewer reports no error here: a root that fails CheckPrivate is left out, and the result
    // is a successful, empty list.
    EXPECT_TRUE(ViewerPlaces(f.host).value().empty()) << "a viewer does not look there either";
  }
}

TEST(ViewDir, AViewerFindsTheDoorsOfItsBoardOrOfEveryBoard) {
  FakeHost f;
  f.dir.MakeDir("one");
  f.dir.MakeDir("two");
  f.dir.MakeDir("xdg");
  // Keeps the listeners alive to the end of the test, since a door that ends takes its socket
  // away.
  std::vector<ViewPublisher::Listener> doors;
  // A door of board one published in XDG_RUNTIME_DIR; one of board two by a service without it.
  for (auto [board, xdg] : {std::pair{"one", true}, std::pair{"two", false}}) {
    // Replaces the whole map, so the second door does not inherit the first one's XDG_RUNTIME_DIR
    // and falls through to tmp/joindoor-UID.
    f.vars = {{"SYSTEM", f.dir.Host(board)}};
    if (xdg) f.vars["XDG_RUNTIME_DIR"] = f.dir.Host("xdg");
    ViewDirChoice choice = ChooseViewDir(f.host);
    ASSERT_TRUE(PrepareViewDir(choice, f.host).ok());
    ViewPublisher::Listened l = ViewPublisher::Listen(choice.dir, 1);
    ASSERT_TRUE(l.ok()) << l.error().message;
    doors.push_back(std::move(*l));
  }
  // The sysop's shell has XDG_RUNTIME_DIR and finds both.
  f.vars = {{"XDG_RUNTIME_DIR", f.dir.Host("xdg")}};
  Result<std::vector<ViewPlace>> found = ViewerPlaces(f.host);
  ASSERT_TRUE(found.ok()) << found.error().message;
  std::vector<ViewPlace> all = *found;
  // The order is fixed too: the root this viewer would publish in itself, xdg/joindoor, is
  // searched first, and the temporary one comes after it.
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].board, f.dir.Host("one"));
  EXPECT_EQ(all[1].board, f.dir.Host("two"));
  for (const ViewPlace& p : all) EXPECT_EQ(ModeOf(ViewPublisher::SocketPath(p.dir, 1)), 0600);

  f.vars["SYSTEM"] = f.dir.Host("two");
  std::vector<ViewPlace> two = ViewerPlaces(f.host).value();
  // Both roots are still searched, but the directory name is now computed from SYSTEM, and only
  // the temporary root holds one of that name.
  ASSERT_EQ(two.size(), 1u);
  EXPECT_EQ(two[0].dir, doors[1].Path().substr(0, doors[1].Path().find_last_of('/')));

  f.vars = {{"JOINDOOR_VIEW_DIR", "/some/where"}};
  std::vector<ViewPlace> set = ViewerPlaces(f.host).value();
  ASSERT_EQ(set.size(), 1u);
  // A setting is handed back without a look at the disk; this directory does not have to exist or
  // be private.
  EXPECT_EQ(set[0].dir, "/some/where");

  f.vars = {{"JOINDOOR_VIEW_DIR", "off"}};
  Result<std::vector<ViewPlace>> off = ViewerPlaces(f.host);
  // Off is an error and not an empty list, so a viewer can tell it from finding no doors.
  ASSERT_FALSE(off.ok());
  EXPECT_NE(off.error().message.find("off"), std::string::npos) << off.error().message;
}

// Where a door publishes without a setting, for every mix of the settings that choose it: the
// setting first, then a service's runtime directory, then the session's, then the user's own
// runtime directory (there in this table).
TEST(ViewDir, TheSettingTheServicesRuntimeDirectoryOrTheSessions) {
  FakeHost f;
  f.dir.MakeDir("bbs");
  const std::string board = f.dir.Host("bbs");
  const std::string name = BoardDirName(board);
  const std::string uid = std::to_string(::getuid());
  f.dir.MakeDir("run/user/" + uid);
  // Neither directory is made: choosing takes both from the variables as text, and only the user's
  // own runtime directory has to be on the disk to be chosen.
  const std::string svc = f.dir.Host("svc"), xdg = f.dir.Host("xdg");
  const std::string own = f.dir.Host("run/user/" + uid) + "/joindoor/" + name;
  using K = ViewDirChoice::Kind;
  struct Case {
    const char* setting;  // nullptr: unset
    // May be a list: "svc/:other" is cut at the first colon and loses its trailing slash, giving
    // "svc". A relative value counts as unset and the next place is tried.
    std::string runtime;  // "": unset
    std::string xdg;
    K kind;
    std::string dir;
  } cases[] = {
      {nullptr, "", "", K::Default, own},
      {nullptr, "", xdg, K::Default, xdg + "/joindoor/" + name},
      {nullptr, svc, "", K::Default, svc + "/" + name},
      {nullptr, svc, xdg, K::Default, svc + "/" + name},
      {nullptr, svc + "/:" + f.dir.Host("other"), xdg, K::Default, svc + "/" + name},
      {nullptr, "relative", "", K::Default, own},
      {nullptr, "relative", xdg, K::Default, xdg + "/joindoor/" + name},
      {"off", "", "", K::Off, ""},
      {"off", svc, "", K::Off, ""},
      {"off", "", xdg, K::Off, ""},
      {"off", svc, xdg, K::Off, ""},
      {"/set/views", "", "", K::Setting, "/set/views"},
      {"/set/views", svc, "", K::Setting, "/set/views"},
      {"/set/views", "", xdg, K::Setting, "/set/views"},
      {"/set/views", svc, xdg, K::Setting, "/set/views"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.setting ? c.setting : "(unset)") + " | " + c.runtime + " | " +
                 c.xdg);
    f.vars = {{"SYSTEM", board}};
    if (c.setting) f.vars["JOINDOOR_VIEW_DIR"] = c.setting;
    if (!c.runtime.empty()) f.vars["RUNTIME_DIRECTORY"] = c.runtime;
    if (!c.xdg.empty()) f.vars["XDG_RUNTIME_DIR"] = c.xdg;
    ViewDirChoice choice = ChooseViewDir(f.host);
    EXPECT_EQ(choice.kind, c.kind);
    EXPECT_EQ(choice.dir, c.dir);
  }
}

// A viewer without RUNTIME_DIRECTORY (the sysop's shell) finds a door the service units started
// in the units' runtime directory; one with it (a unit of its own) looks there instead.
TEST(ViewDir, AViewerFindsADoorInTheServicesRuntimeDirectory) {
  FakeHost f;
  f.dir.MakeDir("bbs");
  // Made with mode 0700 outright, because PrepareViewDir accepts a root that is already there only
  // if group and others have no access.
  ASSERT_EQ(::mkdir(f.host.service.c_str(), 0700), 0);
  f.vars = {{"SYSTEM", f.dir.Host("bbs")}, {"RUNTIME_DIRECTORY", f.host.service}};
  ViewDirChoice choice = ChooseViewDir(f.host);
  // A service's runtime directory is itself the root; no "joindoor" component is added as under
  // XDG_RUNTIME_DIR.
  ASSERT_EQ(choice.dir, f.host.service + "/" + BoardDirName(f.dir.Host("bbs")));
  ASSERT_TRUE(PrepareViewDir(choice, f.host).ok());
  ViewPublisher::Listened door = ViewPublisher::Listen(choice.dir, 1);
  ASSERT_TRUE(door.ok()) << door.error().message;

  f.vars = {};
  Result<std::vector<ViewPlace>> fromShell = ViewerPlaces(f.host);
  ASSERT_TRUE(fromShell.ok()) << fromShell.error().message;
  const std::vector<ViewPlace>& shell = *fromShell;
  ASSERT_EQ(shell.size(), 1u);
  EXPECT_EQ(shell[0].dir, choice.dir);
  // SYSTEM is unset for this viewer, so the board's path can only come from the `board` link that
  // PrepareViewDir left in the directory.
  EXPECT_EQ(shell[0].board, f.dir.Host("bbs"));

  const std::string elsewhere = f.dir.Host("elsewhere");
  ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
  f.vars = {{"RUNTIME_DIRECTORY", elsewhere}};
  EXPECT_TRUE(ViewerPlaces(f.host).value().empty()) << "its own runtime directory, not the units'";
  const std::vector<std::string> looked = ViewerCandidateRoots(f.host);
  // RUNTIME_DIRECTORY heads the candidates because it is also where this process would publish as
  // a door.
  EXPECT_EQ(looked.front(), elsewhere);
}

// A board's directory goes with its last door; one with a door still in it, or with something
// that is not a door's, stays.
TEST(ViewDir, ABoardsDirectoryGoesWithItsLastDoor) {
  FakeHost f;
  f.dir.MakeDir("bbs");
  f.vars = {{"SYSTEM", f.dir.Host("bbs")}, {"XDG_RUNTIME_DIR", f.dir.Host("run")}};
  ViewDirChoice choice = ChooseViewDir(f.host);
  // Starts a door in the order the module needs: the lock is taken inside PrepareViewDir and held
  // until the lambda returns, by when the socket listens. The checks are EXPECT because ASSERT
  // cannot be used in a function that returns a value.
  auto open = [&](int node) {
    ViewRootLock lock;
    EXPECT_TRUE(PrepareViewDir(choice, f.host, &lock).ok());
    EXPECT_TRUE(lock.Held());
    ViewPublisher::Listened l = ViewPublisher::Listen(choice.dir, node);
    EXPECT_TRUE(l.ok()) << l.error().message;
    l->RemoveDirectoryWhenLast();
    return std::move(*l);
  };
  ViewPublisher::Listener one = open(1), two = open(2);
  // A door that crashed left its socket behind; nobody answers on it.
  {
    ViewPublisher::Listened crashed = ViewPublisher::Listen(choice.dir, 3);
    ASSERT_TRUE(crashed.ok());
    // A second name for the same socket outlives the listener. Connecting to it is then refused,
    // which is how SocketAnswers recognises a socket left behind.
    ASSERT_EQ(::link(crashed->Path().c_str(), (choice.dir + "/node4.sock").c_str()), 0);
  }
  ASSERT_NE(ModeOf(choice.dir + "/node4.sock"), -1);
  one = ViewPublisher::Listener();
  // RemoveUnusedBoardDir gives up at the first socket that answers, and it unlinks only after
  // looking at every entry, so a refusal leaves the directory as it was.
  EXPECT_NE(ModeOf(choice.dir), -1) << "node 2's door is still there";
  EXPECT_NE(ModeOf(ViewPublisher::SocketPath(choice.dir, 2)), -1);
  two = ViewPublisher::Listener();
  // For rmdir to succeed, node4.sock and the `board` link must have been removed first.
  EXPECT_EQ(ModeOf(choice.dir), -1) << "the last door took the directory with it";
  EXPECT_NE(ModeOf(ViewRootOf(choice.dir)), -1) << "the root stays";

  // A file of the sysop's in it keeps it.
  ViewPublisher::Listener three = open(3);
  // A plain file is neither the link nor a node socket, so its presence alone stops the removal.
  f.dir.WriteFile(choice.dir.substr(f.dir.Path().size() + 1) + "/notes", "mine");
  three = ViewPublisher::Listener();
  EXPECT_NE(ModeOf(choice.dir + "/notes"), -1);
  // A directory the sysop set is never removed.
  const std::string set = f.dir.Host("set");
  {
    ViewPublisher::Listened l = ViewPublisher::Listen(set, 1);
    ASSERT_TRUE(l.ok()) << l.error().message;
  }
  // This listener was not told RemoveDirectoryWhenLast, so only its socket is its own to take
  // away.
  EXPECT_NE(ModeOf(set), -1);
}

// Doors of one board start and end side by side: every one that starts finds its directory and
// listens in it, every socket stays while its door runs, and when the last has ended the
// directory is gone.
TEST(ViewDir, DoorsThatStartAndEndAtOnceNeverLoseTheirDirectory) {
  FakeHost f;
  f.dir.MakeDir("bbs");
  f.vars = {{"SYSTEM", f.dir.Host("bbs")}, {"XDG_RUNTIME_DIR", f.dir.Host("run")}};
  // Chosen once and shared by the threads, which only read it and the host; PrepareViewDir needs
  // the uid and does not touch the variables.
  const ViewDirChoice choice = ChooseViewDir(f.host);
  constexpr int kDoors = 12, kRounds = 60;
  std::atomic<int> failures{0};
  // One slot for each thread, sized beforehand, so the threads write without a lock of their own.
  std::vector<std::string> errors(kDoors);
  std::vector<std::thread> doors;
  for (int d = 0; d < kDoors; ++d)
    doors.emplace_back([&, d] {
      for (int round = 0; round < kRounds; ++round) {
        // Outlives the inner block on purpose: a door that ends takes the root's lock itself, so
        // the lock held for starting has to be released before this listener is destroyed at the
        // end of the round.
        ViewPublisher::Listener listener;
        {
          // flock belongs to the open descriptor and not to the process. Each lock opens the root
          // anew, so these threads shut each other out just as doors in separate processes do.
          ViewRootLock lock;
          Status prepared = PrepareViewDir(choice, f.host, &lock);
          std::string error = prepared ? "" : prepared.error().message;
          if (prepared) {
            // Node numbers run from 1 to 12, one for each thread, so no two doors compete for the
            // same socket.
            ViewPublisher::Listened l = ViewPublisher::Listen(choice.dir, d + 1);
            if (l)
              listener = std::move(*l);
            else
              error = l.error().message;
          }
          // Covers a failed preparation and a failed listen alike, since the listener stays empty
          // in both; the first failure ends this thread and keeps its message.
          if (!listener.Ok()) {
            errors[d] = error;
            ++failures;
            return;
          }
          listener.RemoveDirectoryWhenLast();
        }
        // Invites other doors to start or end while this one runs without the lock, before it
        // looks whether its socket survived.
        std::this_thread::yield();
        struct stat st {};
        if (::lstat(listener.Path().c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) {
          errors[d] = "the socket went while its door ran";
          ++failures;
          return;
        }
      }
    });
  // The errors may be read only after the joins, and by then each listener is gone, which the
  // check for the removed directory relies on.
  for (std::thread& t : doors) t.join();
  for (const std::string& e : errors) EXPECT_EQ(e, "");
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(ModeOf(choice.dir), -1) << "the last door took the directory with it";
}

// Root sees the doors of every user: each user's places, and the service's, named with the user;
// a place that is not private to the user it is named after is passed over.
TEST(ViewDir, RootSeesEveryUsersDoors) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root, to give directories to other users";
  FakeHost f;
  f.host.uid = 0;
  f.dir.MakeDir("one");
  f.dir.MakeDir("two");
  f.dir.MakeDir("three");
  const unsigned alice = 64101, bob = 64102;
  // Builds by hand what a door of `owner` would leave: a private root, the board's directory and
  // its link. The owner is changed last, once the contents are in place.
  auto place = [&](const std::string& root, unsigned owner, const std::string& board) {
    EXPECT_EQ(::mkdir(root.c_str(), 0700), 0) << root;
    const std::string dir = root + "/" + BoardDirName(f.dir.Host(board));
    EXPECT_EQ(::mkdir(dir.c_str(), 0700), 0) << dir;
    EXPECT_EQ(::symlink(f.dir.Host(board).c_str(), (dir + "/board").c_str()), 0);
    EXPECT_EQ(::chown(dir.c_str(), owner, owner), 0);
    EXPECT_EQ(::chown(root.c_str(), owner, owner), 0);
    return dir;
  };
  // Only the parent that mkdir needs; the viewer checks the owner and mode of the "joindoor"
  // directory in it, not of this one.
  f.dir.MakeDir("run/user/" + std::to_string(alice));
  const std::string inTmp = place(f.host.tmp + "/joindoor-" + std::to_string(alice), alice, "one");
  const std::string inRun =
      place(f.host.runUser + "/" + std::to_string(alice) + "/joindoor", alice, "two");
  // The service's path holds no uid, so root takes the user from the directory's owner, here bob.
  const std::string inService = place(f.host.service, bob, "three");
  // Named after alice, owned by bob: not alice's, so nobody's doors are shown from it.
  place(f.host.tmp + "/joindoor-" + std::to_string(alice + 5), bob, "one");

  Result<std::vector<ViewPlace>> seen = ViewerPlaces(f.host);
  ASSERT_TRUE(seen.ok()) << seen.error().message;
  const std::vector<ViewPlace>& places = *seen;
  // Keyed by directory, so the comparison does not depend on the order in which the roots are
  // searched.
  std::map<std::string, std::pair<std::string, std::string>> found;
  for (const ViewPlace& p : places) found[p.dir] = {p.board, p.user};
  const std::map<std::string, std::pair<std::string, std::string>> expected = {
      {inTmp, {f.dir.Host("one"), UserName(alice)}},
      {inRun, {f.dir.Host("two"), UserName(alice)}},
      {inService, {f.dir.Host("three"), UserName(bob)}},
  };
  EXPECT_EQ(found, expected);
  EXPECT_EQ(UserName(0), "root");

  // Another user sees none of them.
  f.host.uid = alice + 7;
  // For uid 64108 the service's root is still a candidate, but bob owns it and CheckPrivate turns
  // it down.
  for (const ViewPlace& p : ViewerPlaces(f.host).value()) ADD_FAILURE() << p.dir;
}
}  // namespace

namespace {

TEST(ViewDir, ThisProcessesTemporaryDirectoryIsTmpdirWhenItIsAbsolute) {
  const char* before = std::getenv("TMPDIR");
  // A copy, because the setenv calls below may invalidate the pointer that getenv returned;
  // `before` is afterwards only tested for null.
  const std::string saved = before ? before : "";
  struct Case {
    const char* tmpdir;
    const char* tmp;
  } cases[] = {{"/var/tmp/mine", "/var/tmp/mine"}, {"relative", "/tmp"}, {"", "/tmp"}};
  for (const Case& c : cases) {
    ::setenv("TMPDIR", c.tmpdir, 1);
    // Only the first character decides: "relative" and the empty value do not start with '/', so
    // the default "/tmp" stays.
    EXPECT_EQ(ViewHost::FromProcess().tmp, c.tmp) << c.tmpdir;
  }
  // The environment is shared by the whole test process, so TMPDIR is put back, and an unset
  // variable is unset again and not left empty.
  if (before)
    ::setenv("TMPDIR", saved.c_str(), 1);
  else
    ::unsetenv("TMPDIR");
}

}  // namespace
