/*
 * Turns the text of one line setting into a LineSpec without touching the host. The text is cut at
 * its first comma: the head picks the kind and fills in its descriptor, address or path, then the
 * tail is walked option by option. The number readers and the address splitter only report
 * failure; the parser turns that into an error that quotes the whole setting, so a half-filled
 * LineSpec is never returned.
 */
#include "platform/line/line_wiring.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace {

constexpr const char* kForms =
    "expected stdio, fd:N, connect:HOST:PORT, listen:HOST:PORT, tty:PATH or pty:PATH";
constexpr const char* kOptionForms =
    "options are telnet, utf8, charset=auto, base=HEX, irq=N, uart=16550A|16550|16450|8250";

// The cast to unsigned char matters: tolower is undefined for a negative char, which a byte above
// 7F can be.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Takes digits only, so a sign, a space or an empty string fails. Ten digits at most keep the sum
// within a 64-bit long until it is compared with max. After a failure value may hold part of a
// number, so use it only on true.
bool Decimal(std::string_view s, long max, long& value) {
  if (s.empty() || s.size() > 10) return false;
  value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return value <= max;
}

// Takes 0x3E8, 3E8h and 3E8 alike: the marks come off first, then 3*256 + 14*16 + 8 gives 1000. A
// lone 0x keeps its prefix and fails at the x; a lone h fails as empty.
bool Hex(std::string_view s, long max, long& value) {
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s.remove_prefix(2);
  if (!s.empty() && (s.back() == 'h' || s.back() == 'H')) s.remove_suffix(1);
  if (s.empty() || s.size() > 8) return false;
  value = 0;
  for (char c : s) {
    int d = std::isdigit(static_cast<unsigned char>(c))
                ? c - '0'
                : (std::isxdigit(static_cast<unsigned char>(c))
                       ? std::tolower(static_cast<unsigned char>(c)) - 'a' + 10
                       : -1);
    if (d < 0) return false;
    value = value * 16 + d;
  }
  return value <= max;
}

// HOST:PORT, with HOST possibly an IPv6 address in brackets. Port 0 only where `anyPort` (a
// listening socket, which then takes a free port the kernel picks).
Status HostPort(std::string_view s, std::string& host, std::uint16_t& port, bool anyPort) {
  std::string_view h, p;
  // In [::1]:65535 the bracket closes at index 4, so the host is the three characters ::1 and the
  // port starts at index 6.
  if (!s.empty() && s[0] == '[') {
    auto close = s.find(']');
    if (close == std::string_view::npos || close + 1 >= s.size() || s[close + 1] != ':')
      return Error{"expected [ADDRESS]:PORT"};
    h = s.substr(1, close - 1);
    p = s.substr(close + 2);
  } else {
    auto colon = s.rfind(':');
    if (colon == std::string_view::npos) return Error{"expected HOST:PORT"};
    h = s.substr(0, colon);
    p = s.substr(colon + 1);
  }
  if (h.empty()) return Error{"HOST is empty"};
  long n = 0;
  if (!Decimal(p, 65535, n) || (n == 0 && !anyPort))
    return Error{anyPort ? "PORT must be a number from 0 (any free port) to 65535"
                         : "PORT must be a number from 1 to 65535"};
  // Written only after both halves have passed, so a failure leaves the caller's host and port
  // untouched.
  host = std::string(h);
  port = static_cast<std::uint16_t>(n);
  return Ok();
}

std::string Quoted(std::string_view s) {
  return "\"" + std::string(s) + "\"";
}

}  // namespace

Result<LineSpec> ParseLineSpec(const std::string& text) {
  if (text.empty()) return Error{std::string("empty value; ") + kForms};
  // The line itself, then comma-separated options.
  std::string_view all(text);
  std::string_view head = all.substr(0, all.find(','));
  LineSpec wiring;
  auto fail = [&](const std::string& why) { return Error{Quoted(text) + ": " + why}; };

  const auto colon = head.find(':');
  // Only the kind is lowered; what follows the first colon keeps its letter case, which matters in
  // a path.
  const std::string kind = Lower(head.substr(0, colon));
  const std::string_view rest =
      colon == std::string_view::npos ? std::string_view{} : head.substr(colon + 1);
  // Tells "stdio" from "stdio:", since rest is empty for both.
  const bool hasRest = colon != std::string_view::npos;
  if (kind == "stdio") {
    if (hasRest) return fail("stdio takes no argument");
    wiring.kind = LineSpec::Kind::Stdio;
  } else if (kind == "fd") {
    long n = 0;
    if (!Decimal(rest, 1 << 20, n)) return fail("expected fd:N with N a descriptor number");
    wiring.kind = LineSpec::Kind::Fd;
    wiring.fd = static_cast<int>(n);
  } else if (kind == "connect" || kind == "listen") {
    if (Status hostPort = HostPort(rest, wiring.host, wiring.port, kind == "listen"); !hostPort)
      return fail(kind + ": " + hostPort.error().message);
    wiring.kind = kind == "connect" ? LineSpec::Kind::Connect : LineSpec::Kind::Listen;
  } else if (kind == "tty" || kind == "pty") {
    if (rest.empty()) return fail(kind + ": PATH is empty");
    wiring.kind = kind == "tty" ? LineSpec::Kind::Tty : LineSpec::Kind::Pty;
    wiring.path = std::string(rest);
  } else {
    return fail(std::string("not a line; ") + kForms);
  }

  // Here pos is at a comma or at the end. For "stdio,telnet" it goes from 5 to 6, the option runs
  // to 12 and the loop ends. A trailing comma still gives one empty option, which is refused as
  // unknown.
  std::size_t pos = head.size();
  while (pos < all.size()) {
    ++pos;  // the comma
    std::size_t end = std::min(all.find(',', pos), all.size());
    std::string_view option = all.substr(pos, end - pos);
    pos = end;
    const auto eq = option.find('=');
    const std::string name = Lower(option.substr(0, eq));
    const std::string_view value =
        eq == std::string_view::npos ? std::string_view{} : option.substr(eq + 1);
    long n = 0;
    // Whether an equals sign is present is part of the match, so "telnet=yes" and a bare "irq"
    // both fall through to the unknown option error.
    if (name == "telnet" && eq == std::string_view::npos) {
      wiring.options.telnet = true;
    } else if (name == "utf8" && eq == std::string_view::npos) {
      wiring.options.utf8 = true;
    } else if (name == "charset" && eq != std::string_view::npos) {
      if (Lower(value) != "auto")
        return fail("charset= takes auto (or leave it out for code page 437, or use utf8)");
      wiring.options.charsetAuto = true;
    } else if (name == "base" && eq != std::string_view::npos) {
      if (!Hex(value, 0xFFFF, n) || n == 0)
        return fail("base= takes a hexadecimal port address from 1 to FFFF");
      wiring.options.base = static_cast<std::uint16_t>(n);
    } else if (name == "irq" && eq != std::string_view::npos) {
      if (!Decimal(value, 15, n)) return fail("irq= takes a number from 0 to 15");
      wiring.options.irq = static_cast<std::uint8_t>(n);
    } else if (name == "uart" && eq != std::string_view::npos) {
      const std::string u = Lower(value);
      if (u == "16550a")
        wiring.options.uart = "16550A";
      else if (u == "16550" || u == "16450" || u == "8250")
        wiring.options.uart = u;
      else
        return fail("uart= is one of 16550A, 16550, 16450, 8250");
    } else {
      return fail("unknown option " + Quoted(option) + "; " + kOptionForms);
    }
  }
  // Checked after the loop, so the order in which the two were given does not matter.
  if (wiring.options.utf8 && wiring.options.charsetAuto)
    return fail("utf8 and charset=auto cannot both be set: utf8 says what charset=auto asks");
  return wiring;
}
