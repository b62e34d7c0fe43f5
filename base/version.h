#pragma once
// The programs' version: the project's version and the commit the build came from, as
// "1.0.0 (commit 0123456789ab)" ("-modified" after the commit when the tree had changes, "unknown"
// for a tree without its history). Defined by a source the build makes (cmake/version.cmake), so
// that only the programs link it.
#include <string_view>

std::string_view ProgramVersion();
