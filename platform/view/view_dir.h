#pragma once
// Where doors publish their local screens (view_publisher.h) and where viewers look for them.
// The door, joindoor-view and any other viewer resolve the place through this module alone, so
// that they agree on it.
//
// JOINDOOR_VIEW_DIR names the directory outright (the setting), and `off` publishes nothing.
// Without it each user has a views root, the first of these that applies:
//
//   $RUNTIME_DIRECTORY               when a service manager gave the door a runtime directory
//                                    (the first of a list, when it is an absolute path)
//   $XDG_RUNTIME_DIR/joindoor        when XDG_RUNTIME_DIR is set to an absolute path
//   /run/user/UID/joindoor           when the user has that runtime directory
//   $TMPDIR/joindoor-UID             otherwise (/tmp when TMPDIR is not an absolute path)
//
// and in it one directory per board, since two boards on one machine each have a node 1. A
// board is the BBS directory that SYSTEM names; its directory in the root is named after the
// board's last path component and a hash of its whole path ("bbs-1a2b3c4d"), and holds a
// symbolic link `board` to the board's directory so that a listing can say which board it is.
// The default places are the user's own: a root or board directory that another user owns, that
// others may enter, or that is a symbolic link is not used.
//
// A board's directory goes when its last door ends. The doors of a root agree through the
// root's lock (ViewRootLock): a door makes the board's directory and listens in it while it
// holds the lock, and a door that ends removes its socket, and the directory when no other door
// answers in it, while it holds the lock; so a door that starts never finds its directory gone
// under it.
//
// A door publishes in the first root; a viewer looks in every root that exists (a door started
// by a service may lack the XDG_RUNTIME_DIR of the sysop's login shell), and in the service
// runtime directory (/run/joindoor, or RUNTIME_DIRECTORY when the viewer has one) of a door
// started by the shipped units. Root looks in every user's roots, each place named with its user.
#include <functional>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/core/unique_fd.h"

// What the resolution reads of the process and the host. Tests give their own.
// Where a door started by the shipped service units publishes (their RuntimeDirectory).
inline constexpr char kServiceViewRoot[] = "/run/joindoor";

struct ViewHost {
  std::function<std::string(const std::string&)> env;  // a variable's value, "" when unset
  unsigned uid = 0;
  std::string runUser = "/run/user";       // where the users' runtime directories are
  std::string tmp = "/tmp";                // TMPDIR, when it is an absolute path
  std::string service = kServiceViewRoot;  // a service's runtime directory, for a viewer
  // This process's environment and user.
  static ViewHost FromProcess();
};

struct ViewDirChoice {
  enum class Kind { Off, Setting, Default };
  Kind kind = Kind::Off;
  std::string dir;    // where the door publishes: the setting as given, or the board's directory
  std::string board;  // Default: the board's path (as BoardPath gives it)
};

// The board SYSTEM names, as a host path that is the same for every spelling the door takes for
// one directory: `\` and `/` separate, a leading "X:" stands for JOINDOOR_DRIVE_X, a run of
// separators is one, the directory's real path when it exists. "" when SYSTEM is empty.
std::string BoardPath(const ViewHost& host);
// The name of a board's directory in a views root.
std::string BoardDirName(const std::string& boardPath);
// The views root a door publishes in, and the roots a viewer looks in (those that are there and
// private, the door's first when it is one of them).
std::string DoorViewRoot(const ViewHost& host);
std::vector<std::string> ViewerRoots(const ViewHost& host);

// Where a door publishes (nothing is made yet).
ViewDirChoice ChooseViewDir(const ViewHost& host);
// A views root's lock, held while a door makes its board's directory and listens in it, and
// while a door that ends takes its socket and the directory away. Taken on the root directory
// itself (nothing is left behind for it); waits a short while at most, and Held() says whether
// it was had.
class ViewRootLock {
 public:
  ViewRootLock() = default;
  explicit ViewRootLock(const std::string& root);
  bool Held() const { return fd_.Valid(); }
  static constexpr int kWaitMillis = 3000;

 private:
  UniqueFd fd_;  // closing the last descriptor of the directory lets the lock go
};

// The root a board's directory is in.
std::string ViewRootOf(const std::string& boardDir);

// Makes a default choice's root and board directories, private to the user, with the board's
// link. With `lock`, the root's lock is taken once the root is there and is left held, so that
// the door listens before any door that ends can remove the board's directory. A failure names
// the directory and why it cannot be used.
Status PrepareViewDir(const ViewDirChoice& choice, const ViewHost& host,
                      ViewRootLock* lock = nullptr);

// Removes a board's directory in which no door answers any more: the sockets left by doors that
// are gone and the board's link go with it. Anything else in it keeps it. Run with the root's
// lock held. True when the directory is gone.
bool RemoveUnusedBoardDir(const std::string& dir);

// A directory a viewer looks in for node<N>.sock, the board it belongs to ("" when unknown) and,
// for root, whose it is.
struct ViewPlace {
  std::string dir;
  std::string board;
  std::string user;  // the owner's name (or number), when root looks at every user's places
};
// Where a viewer looks: the setting's directory; with none, the directory of the board SYSTEM
// names in every root, or, without SYSTEM, every board directory in every root. Fails when
// publishing is off.
Result<std::vector<ViewPlace>> ViewerPlaces(const ViewHost& host);

// The roots a viewer of this user would look in (whether they are there or not), for a line
// that says where no door was found.
std::vector<std::string> ViewerCandidateRoots(const ViewHost& host);
// A user's name, or the number when the user has none.
std::string UserName(unsigned uid);
