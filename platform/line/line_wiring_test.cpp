/*
 * Pins down what ParseLineSpec accepts and how it refuses, using text alone: no descriptor, socket
 * or device is opened. Two tables drive most of it, one of good settings with the fields they must
 * yield and one of bad settings with a piece of the error they must cause. The tests between them
 * cover the options that the first table has no columns for.
 */
#include "platform/line/line_wiring.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ParseLineSpec, AcceptsEveryForm) {
  using K = LineSpec::Kind;
  // The fields follow the order of the rows' initializers. utf8 comes last with a default, so only
  // the rows that set it need to name it.
  struct Case {
    const char* text;
    K kind;
    int fd;
    const char* host;
    std::uint16_t port;
    const char* path;
    bool telnet;
    bool utf8 = false;
  };
  // Fields that a form does not use are expected at their LineSpec defaults, such as fd -1 and
  // port 0. The bracketed address must come out without its brackets, port 0 is good for listen
  // only, and the last path shows that only the first colon separates kind from path.
  const Case cases[] = {
      {"stdio", K::Stdio, -1, "", 0, "", false},
      {"STDIO,telnet", K::Stdio, -1, "", 0, "", true},
      {"fd:5", K::Fd, 5, "", 0, "", false},
      {"fd:0,telnet", K::Fd, 0, "", 0, "", true},
      {"connect:127.0.0.1:2323", K::Connect, -1, "127.0.0.1", 2323, "", false},
      {"connect:bbs.example.org:23,telnet", K::Connect, -1, "bbs.example.org", 23, "", true},
      {"connect:[::1]:65535", K::Connect, -1, "::1", 65535, "", false},
      {"listen:127.0.0.1:2323,telnet", K::Listen, -1, "127.0.0.1", 2323, "", true},
      {"listen:127.0.0.1:0", K::Listen, -1, "127.0.0.1", 0, "", false},
      {"listen:127.0.0.1:2323,telnet,UTF8", K::Listen, -1, "127.0.0.1", 2323, "", true, true},
      {"stdio,utf8", K::Stdio, -1, "", 0, "", false, true},
      {"tty:/dev/ttyS0", K::Tty, -1, "", 0, "/dev/ttyS0", false},
      {"pty:/tmp/door-com1", K::Pty, -1, "", 0, "/tmp/door-com1", false},
      {"pty:relative/name:with-colon", K::Pty, -1, "", 0, "relative/name:with-colon", false},
  };
  for (const auto& c : cases) {
    auto wiring = ParseLineSpec(c.text);
    // Stops here on a failed parse, because the checks below read the parsed value. The text is
    // added to each message to tell which row failed.
    ASSERT_TRUE(wiring.ok()) << c.text << ": " << wiring.error().message;
    EXPECT_EQ(wiring->kind, c.kind) << c.text;
    EXPECT_EQ(wiring->fd, c.fd) << c.text;
    EXPECT_EQ(wiring->host, c.host) << c.text;
    EXPECT_EQ(wiring->port, c.port) << c.text;
    EXPECT_EQ(wiring->path, c.path) << c.text;
    EXPECT_EQ(wiring->options.telnet, c.telnet) << c.text;
    EXPECT_EQ(wiring->options.utf8, c.utf8) << c.text;
  }
}

// Covers both hexadecimal spellings, bare and with 0x, and the uart name, which is stored as
// 16550A even when typed in lower case. Options left out must stay unset rather than become 0, as
// 0 is a valid irq.
TEST(ParseLineSpec, UartOptions) {
  auto wiring = ParseLineSpec("tty:/dev/ttyS1,base=2F8,irq=3,uart=16450");
  ASSERT_TRUE(wiring) << wiring.error().message;
  EXPECT_EQ(wiring->options.base, 0x2F8);
  EXPECT_EQ(wiring->options.irq, 3);
  EXPECT_EQ(wiring->options.uart, "16450");

  wiring = ParseLineSpec("connect:h:1,uart=16550a,base=0x3e8");
  ASSERT_TRUE(wiring) << wiring.error().message;
  EXPECT_EQ(wiring->options.base, 0x3E8);
  EXPECT_FALSE(wiring->options.irq.has_value());
  EXPECT_EQ(wiring->options.uart, "16550A");

  wiring = ParseLineSpec("stdio");
  ASSERT_TRUE(wiring) << wiring.error().message;
  EXPECT_FALSE(wiring->options.base.has_value());
  EXPECT_EQ(wiring->options.uart, "16550A");
}

// The two charset options must not set each other, in either direction, and both the name and the
// value are taken in any letter case.
TEST(ParseLineSpec, CharsetAutoAsksAndIsApartFromUtf8) {
  for (const char* text : {"listen:0.0.0.0:2323,telnet,charset=auto", "fd:3,telnet,CHARSET=Auto"}) {
    auto wiring = ParseLineSpec(text);
    ASSERT_TRUE(wiring) << text << ": " << wiring.error().message;
    EXPECT_TRUE(wiring->options.charsetAuto) << text;
    EXPECT_FALSE(wiring->options.utf8) << text;
    EXPECT_TRUE(wiring->options.telnet) << text;
  }
  auto plain = ParseLineSpec("stdio,utf8");
  ASSERT_TRUE(plain) << plain.error().message;
  EXPECT_FALSE(plain->options.charsetAuto);
}

TEST(ParseLineSpec, MalformedValuesGiveOneClearLine) {
  struct Case {
    const char* text;
    const char* mentions;  // part of the error that says what is wrong
  };
  // Several rows sit just past a limit: port 65536, irq 16, and base 10000, which is hexadecimal
  // and so one above FFFF. Others are cut short, such as "fd:" with no number and "stdio," with an
  // empty option after the comma.
  const Case cases[] = {
      {"", "expected stdio"},
      {"serial:/dev/ttyS0", "not a line"},
      {"stdio:0", "no argument"},
      {"fd:", "fd:N"},
      {"fd:-1", "fd:N"},
      {"fd:three", "fd:N"},
      {"connect:localhost", "HOST:PORT"},
      {"connect::23", "HOST is empty"},
      {"connect:h:0", "PORT"},
      {"connect:h:65536", "PORT"},
      {"connect:h:", "PORT"},
      {"listen:[::1:23", "[ADDRESS]:PORT"},
      {"listen:h:2x", "PORT"},
      {"tty:", "PATH is empty"},
      {"pty:,telnet", "PATH is empty"},
      {"stdio,", "unknown option"},
      {"stdio,bogus", "unknown option \"bogus\""},
      {"stdio,telnet=yes", "unknown option"},
      {"tty:/dev/x,base=", "base="},
      {"tty:/dev/x,base=XYZ", "base="},
      {"tty:/dev/x,base=10000", "base="},
      {"tty:/dev/x,irq=16", "irq="},
      {"tty:/dev/x,irq", "unknown option"},
      {"tty:/dev/x,uart=16551", "uart="},
      {"stdio,charset=utf8", "charset= takes auto"},
      {"stdio,charset", "unknown option"},
      {"stdio,utf8,charset=auto", "cannot both be set"},
  };
  for (const auto& c : cases) {
    auto wiring = ParseLineSpec(c.text);
    ASSERT_FALSE(wiring.ok()) << c.text;
    const std::string& error = wiring.error().message;
    EXPECT_NE(error.find(c.mentions), std::string::npos) << c.text << " -> " << error;
    // The message has to stay on one line, so a list of accepted forms added to it must not bring
    // a line break.
    EXPECT_EQ(error.find('\n'), std::string::npos) << c.text;
    // The empty setting is left out because its error says "empty value" and has no text to quote.
    if (*c.text) {
      EXPECT_NE(error.find(std::string("\"") + c.text + "\""), std::string::npos) << error;
    }
  }
}

}  // namespace
