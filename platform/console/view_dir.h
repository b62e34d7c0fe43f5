#pragma once
// Where doors publish their local screens (view_publisher.h) and where viewers look for them.
// The door, joindoor-view and any other viewer resolve the place through this module alone, so
// that they agree on it.
//
// JOINDOOR_VIEW_DIR names the directory outright (the setting), and `off` publishes nothing.
// Without it each user has a views root, the first of these that applies:
//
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
// A door publishes in the first root; a viewer looks in every root that exists (a door started
// by a service may lack the XDG_RUNTIME_DIR of the sysop's login shell).
#include <functional>
#include <string>
#include <vector>

// What the resolution reads of the process and the host. Tests give their own.
struct ViewHost {
  std::function<std::string(const std::string&)> env;  // a variable's value, "" when unset
  unsigned uid = 0;
  std::string runUser = "/run/user";  // where the users' runtime directories are
  std::string tmp = "/tmp";           // TMPDIR, when it is an absolute path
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
// Makes a default choice's root and board directories, private to the user, with the board's
// link. An error names the directory and why it cannot be used; "" when it can.
std::string PrepareViewDir(const ViewDirChoice& choice, const ViewHost& host);

// A directory a viewer looks in for node<N>.sock, and the board it belongs to ("" when unknown).
struct ViewPlace {
  std::string dir;
  std::string board;
};
// Where a viewer looks: the setting's directory; with none, the directory of the board SYSTEM
// names in every root, or, without SYSTEM, every board directory in every root. `error` is set
// (and nothing returned) when publishing is off.
std::vector<ViewPlace> ViewerPlaces(const ViewHost& host, std::string& error);
