#pragma once
// Files private to the user: the view directory the doors publish in, and a secret kept in it.
#include <string>
#include <string_view>

#include "base/result.h"

// Makes the directory and any missing parents, each private to the user (0700); a directory that
// is there already keeps its mode (the sysop may have chosen one). Fails with why.
Status EnsurePrivateDirectory(const std::string& dir);

// Writes `text` to `path` readable and writable by the user alone (0600), from the first byte on:
// the file is written beside it and renamed over it, so a reader sees the old text or the new.
// Fails with why.
Status WritePrivateFile(const std::string& path, std::string_view text);
