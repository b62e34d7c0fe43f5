#pragma once
// Where the running program's own executable is, so that a program finds the files installed
// beside it (its share directory) wherever the tree was installed.
#include <string>

#include "base/result.h"

// The executable's absolute path; fails when the host cannot tell.
Result<std::string> OwnProgramPath();
