#pragma once
// Files given to another user: the owner a sysop names (`bbs`, `bbs:bbs`, or numbers), whether
// this process may give files to it, and the change of owner itself.
#include <string>
#include <string_view>

#include "base/result.h"

struct FileOwner {
  unsigned uid = 0;
  unsigned gid = 0;
};

// "USER" or "USER:GROUP", each a name or a number; without a group, the user's own group (a
// bare number with no user behind it has no group, and needs one named). The owner, or one line
// that says what is wrong.
Result<FileOwner> LookUpFileOwner(std::string_view userAndGroup);

// Whether this process may give its files to `owner`: root may give them to anyone, another user
// only to itself and a group it belongs to.
bool MayGiveFilesTo(const FileOwner& owner);

// Gives the file or directory at `path` (not the target of a symbolic link) to `owner`. Fails
// with the reason it could not.
Status GiveFileTo(const std::string& path, const FileOwner& owner);
