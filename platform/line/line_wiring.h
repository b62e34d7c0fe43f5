#pragma once
// LineSpec: what a JOINDOOR_COMn value says, parsed. The forms are
//   stdio | fd:N | connect:HOST:PORT | listen:HOST:PORT | tty:PATH | pty:PATH
// with options ",telnet", ",utf8", ",charset=auto", ",base=2F8", ",irq=3",
// ",uart=16550A|16550|16450|8250". The kinds and option names are taken in any letter case; HOST
// may be an IPv6 address in brackets; a PATH cannot hold a comma (the options start at the first
// one). Parsing opens nothing.
#include <cstdint>
#include <optional>
#include <string>

#include "base/result.h"

struct LineOptions {
  bool telnet = false;
  bool utf8 = false;  // the caller's terminal speaks UTF-8, not code page 437
  // The terminal is asked whether it speaks UTF-8 or code page 437 (charset_probe_line.h).
  bool charsetAuto = false;
  std::optional<std::uint16_t> base;
  std::optional<std::uint8_t> irq;
  std::string uart = "16550A";
};

struct LineSpec {
  enum class Kind { Stdio, Fd, Connect, Listen, Tty, Pty } kind = Kind::Stdio;
  int fd = -1;
  std::string host, path;
  std::uint16_t port = 0;
  LineOptions options;
};

// Parses a JOINDOOR_COMn value; a failure says what is wrong in one clear line.
Result<LineSpec> ParseLineSpec(const std::string& text);
