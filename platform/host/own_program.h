#pragma once
// Where the running program's own executable is, so that a program finds the files installed
// beside it (its share directory) wherever the tree was installed.
#include <string>

// The executable's absolute path; empty when the host cannot tell.
std::string OwnProgramPath();
