#pragma once
// CommandLine: what the tools' command lines share (kvrec, joindoor-view, joindoor-web): every
// line they write to standard error starts with the program's name, -h and --help print the
// usage on standard output, --version prints "PROGRAM VERSION", and a command line the program
// cannot take ends it with kBadUsage.
#include <cstdio>
#include <string>
#include <string_view>

#include "base/version.h"

class CommandLine {
 public:
  static constexpr int kFailed = 1;    // the program could not do what it was asked
  static constexpr int kBadUsage = 2;  // the command line asked for nothing it can do

  CommandLine(std::string_view program, std::string_view usage)
      : program_(program), usage_(usage) {}

  // "PROGRAM: LINE" on standard error; returns `code`, the exit code to end with.
  int Fail(std::string_view line, int code = kFailed) const {
    std::fprintf(stderr, "%s: %.*s\n", program_.c_str(), static_cast<int>(line.size()),
                 line.data());
    return code;
  }
  // The usage on standard error; returns kBadUsage.
  int BadUsage() const {
    std::fputs(usage_.c_str(), stderr);
    return kBadUsage;
  }
  // The usage on standard output; returns 0.
  int Help() const {
    std::fputs(usage_.c_str(), stdout);
    return 0;
  }
  // "PROGRAM VERSION" on standard output; returns 0.
  int Version() const {
    std::printf("%s %s\n", program_.c_str(), std::string(ProgramVersion()).c_str());
    return 0;
  }
  // Whether `arg` asks for the help or the version: then it has been answered, and the program
  // ends with 0.
  bool AnswersAsked(std::string_view arg) const {
    if (arg == "-h" || arg == "--help") return Help() == 0;
    if (arg == "--version") return Version() == 0;
    return false;
  }

 private:
  std::string program_;
  std::string usage_;
};
